#pragma once

namespace flashweld {

class MainWindowPort;
struct WorkState;

enum class BlockKind { Default, Key };

// The Default and Key command: the user chooses a raw block of the exact size or a container of
// the kind's partition count, which is converted; the block file is then recorded as pending for
// Start. A refused choice leaves an earlier accepted one pending.
void SelectBlockFile(WorkState& state, MainWindowPort& window, BlockKind kind);

}  // namespace flashweld
