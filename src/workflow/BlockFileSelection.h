#pragma once

#include "workflow/Inputs.h"

namespace flashweld {

class MainWindowPort;
struct WorkState;

// The Default and Key command: the user chooses a raw block of the exact size or a container of
// the kind's partition count, which is converted; the block file is then recorded as pending for
// Start and its edit shows the choice. A refused choice changes nothing: the edit and the
// pending choice stay what they were, and so does the file an earlier container became.
void SelectBlockFile(WorkState& state, MainWindowPort& window, BlockKind kind);

}  // namespace flashweld
