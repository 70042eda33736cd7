#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logo/LogoConversion.h"
#include "logo/LogoKind.h"

namespace flashweld {

class ChildProcess;
class MainWindowPort;
struct WorkState;

// What Start's steps up to the packer did: whether they wrote the work image (false when
// nothing was pending or a step failed and showed its box), which logos were not stored, and
// whether the directory was laid out again and the key compressed.
struct AppliedChanges {
  bool work_image_written = false;
  bool directory_written = false;
  bool key_compressed = false;
  std::vector<LogoKind> stored_logos;
  std::vector<LogoKind> failed_logos;
};

struct StartOutcome {
  bool succeeded = false;                // "Flashweld: Succeed..." was shown
  std::shared_ptr<ChildProcess> packer;  // the packer it started, if any
  std::string container;                 // what the packer is to write
  AppliedChanges applied;                // what the steps before the packer did
};

// Start up to the packer: converts and stores the pending logos and writes the pending blocks,
// the directory and the partition checksums into the work image. Clears nothing; the merge's
// dry run stops here.
AppliedChanges ApplyPendingChanges(WorkState& state, MainWindowPort& window,
                                   const Pause& pause = {});

// What the success box says after its first line: the window names the folder the outputs are
// in (the per-user folder of an installed copy is not where a user would look) and how each logo
// whose picture is not its frame's size was stored; the command line prints each output's path
// and the logos' framing itself.
enum class SucceedBox { Plain, NamingOutputFolder };

// The Start command: converts and stores the pending logos, writes the pending default and key
// blocks into the work image, rewrites the directory when a logo or the ModeID changed and the
// partition checksums whenever the work image changed, assembles the merged image for a raw
// edit image, starts the packer on the whole, finished work image and clears what was pending
// (a logo whose conversion failed was withdrawn at once). Ends without a message when nothing is
// pending.
// A packer that cannot be started is a failure: its error box, and everything stays pending.
StartOutcome StartMerge(WorkState& state, MainWindowPort& window, const Pause& pause = {},
                        SucceedBox box = SucceedBox::Plain);

// Once the packer has ended: nothing when it exited 0 and left its container, else the error
// box's text, which names the container and says what became of the packer.
std::optional<std::string> PackerProblem(const ChildProcess& packer, const std::string& container);

// Waits, at most timeout_ms, for a packer that an earlier Start left running, letting the
// window paint meanwhile, and ends it when it runs longer; the working files it reads may be
// removed afterwards.
void WaitForPacker(const std::shared_ptr<ChildProcess>& packer, MainWindowPort& window,
                   unsigned timeout_ms = 60000);

}  // namespace flashweld
