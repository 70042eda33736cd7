#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "dld/DldReader.h"
#include "image/ImageTables.h"
#include "logo/Bitmap.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"

namespace flashweld {

class MainWindowPort;

// Everything that the commands hand to each other: the loaded image's tables, the pending
// changes and the paths of every file read or written. One per session (the window's run, one
// merge, one unit of a batch), for its whole life. The tables come first, as the base.
// A logo row as the window shows it: the chosen picture (the edit's text), how it is stored in
// its frame (the thumbnail's note) and the thumbnail (no pixels: none).
struct LogoRowView {
  std::string source;
  std::string framing;
  Bitmap thumbnail;
};

struct WorkState : ImageTables {
  // The folder every working file lies in and the companions run in, with its trailing
  // separator. Set once when the session starts; a reset keeps it.
  std::string ProgramDir;

  bool BootLogoPending = false;
  bool MenuLogoPending = false;
  bool RadioLogoPending = false;
  bool DefaultPending = false;
  bool KeyPending = false;
  bool EditImageIsBin = false;

  std::string BootLogoSource;
  std::string BootConvertCommand;
  std::string MenuLogoSource;
  std::string MenuConvertCommand;
  std::string RadioLogoSource;
  std::string RadioConvertCommand;
  // How each accepted logo's picture is stored in its frame (LogoFramingNote), empty when the
  // picture is the frame's size: for the user, who otherwise learns of a crop on the device.
  std::string BootLogoFraming;
  std::string MenuLogoFraming;
  std::string RadioLogoFraming;
  // Each logo row's thumbnail, Boot, Menu and Radio, and what the row showed before the pick
  // that is pending now: a conversion that fails puts the row back, so that the window shows
  // what the image holds and what Start will write.
  Bitmap LogoThumbnails[3];
  LogoRowView LogoRowsBeforePick[3];
  std::string DefaultFilePath;
  std::string DefDldToBinPath;
  std::string KeyFilePath;
  std::string KeyToBinPath;
  std::string DldToBinPath;
  std::string MfgInfoPath;
  std::string CompressedKeyPath;
  std::string EditImagePath;
  std::string WorkImagePath;
  std::string MergedBinPath;

  // The working files that this run wrote, by path, with the identity, size and time each had
  // then: only these are ever deleted, so a user's file under a working name is never lost.
  std::map<std::string, FileStamp> WrittenFiles;
};

// Whether a reset makes the window's program copy: the window does, the command line does not.
enum class ProgramCopy { Make, Skip };

// Clears the flags, the paths and the window's edits and thumbnails, disables the six image
// buttons, lets the ModeID be typed again, sets the mode caption and makes the program copy. The
// loaded tables and every file on disk stay as they are.
void ResetWorkState(WorkState& state, MainWindowPort& window, ProgramCopy copy = ProgramCopy::Make);

// Copies the program file in the program directory to the copy's name beside it, replacing an
// older copy in one step, so that a failed copy leaves no truncated program. Any failure is
// ignored.
void MakeProgramCopy(const std::string& program_dir);

// Sets the seven paths derived from the chosen edit file's name.
void DeriveWorkingPaths(WorkState& state, const std::string& chosen_path);
// The outputs' common start for an edit image: its name less its extension and a final "_all".
std::string OutputBaseName(const std::string& chosen_path);

// Whether DeleteWorkingFiles keeps the files that hold choices still pending (a logo's bitmap, a
// converted default or key block): Open keeps them, since those choices stay pending for the
// image it opens; closing removes everything.
enum class PendingChoices { Keep, Remove };

// Removes the working files of the paths in state (never the merged image, an output that only
// Start replaces or removes) and the six logo files, but only those that this run wrote and that
// are still the files it wrote; never one that is the same file as keep (the file the user has
// just chosen to open) or as one of the user's chosen inputs. Failures are ignored.
void DeleteWorkingFiles(WorkState& state, const std::string& keep = {},
                        PendingChoices pending = PendingChoices::Remove);

// Notes that this run has just written the working file at path.
void NoteWrittenFile(WorkState& state, const std::string& path);

// True when path names the same file as one of the working files (the derived paths and the six
// logo files, and with next_edit_file, the work and merged image that opening it would make):
// such a file may not be chosen as an input.
bool IsWorkingFile(const WorkState& state, const std::string& path,
                   const std::string& next_edit_file = {});

// Takes the program directory for this run, or nothing after setting why to the whole message
// ("Flashweld: Program directory in use..." and a line naming the directory and the reason).
std::unique_ptr<FolderLock> LockProgramDirectory(const std::string& program_dir, std::string& why);

// The container that the packer writes from the work image: its name with ".dld".
std::string PackedContainerPath(const WorkState& state);

// The output file of a mode's conversion at Open and at the default and key choice.
const std::string& ConversionOutputPath(const WorkState& state, ConversionMode mode);

// The size of a file opened for reading and writing; raises IoError when it cannot be opened.
// Sizes beyond the 32-bit range are given as the largest 32-bit value, never wrapped.
std::int32_t FileSizeOf(const std::string& path);
// The whole size, for a message that names it; raises IoError as FileSizeOf does.
std::uint64_t ExactSizeOf(const std::string& path);

}  // namespace flashweld
