#pragma once

#include <memory>

#include "logo/LogoConversion.h"

namespace flashweld {

class ChildProcess;
class MainWindowPort;
struct WorkState;

struct StartOutcome {
  bool succeeded = false;                // "Flashweld: Succeed..." was shown
  std::shared_ptr<ChildProcess> packer;  // the packer it started, if any
};

// The Start command: converts and stores the pending logos, writes the pending default and key
// blocks into the work image, rewrites the directory and partition table when a logo or the
// ModeID changed, assembles the merged image for a raw edit image, starts the packer on the
// whole, finished work image and clears what was pending. Ends without a message when nothing
// is pending.
StartOutcome StartMerge(WorkState& state, MainWindowPort& window, const Pause& pause = {});

// Waits, at most timeout_ms, for a packer that an earlier Start left running, letting the
// window paint meanwhile; the working files it reads may be removed afterwards.
void WaitForPacker(const std::shared_ptr<ChildProcess>& packer, MainWindowPort& window,
                   unsigned timeout_ms = 60000);

}  // namespace flashweld
