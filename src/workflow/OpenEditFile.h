#pragma once

namespace flashweld {

class MainWindowPort;
struct WorkState;

// The Open command: the user chooses a raw 2 MiB image or a 70-partition container; it becomes
// the edit image, the work image is built from it, and the directory, payloads, ModeID,
// manufacturer data and partition table are loaded. Only a complete Open enables the image
// buttons; every refusal shows its message and stops.
void OpenEditFile(WorkState& state, MainWindowPort& window);

}  // namespace flashweld
