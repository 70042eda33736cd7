#pragma once

#include <functional>
#include <string>

#include "platform/FileOps.h"

namespace flashweld {

// The program directory is a value that each session holds (the window's run, a merge, a unit
// of a batch): nothing here keeps one for the process.

// dir with its trailing separator, as a program directory is spelled.
std::string AsProgramDirectory(std::string dir);

// The running executable's own directory, with its trailing separator.
std::string ExecutableDirectory();

// The folder an installed copy works in instead of its own, read-only one:
// $XDG_DATA_HOME/flashweld/, or ~/.local/share/flashweld/ when that is unset or not absolute
// (the home folder from HOME, else from the user database); on Windows
// %LOCALAPPDATA%\Flashweld\. Raises IoError when no home folder is known.
std::string PerUserProgramDirectory();

// The companion programs and configurations that a program directory must hold.
inline constexpr const char* kCompanionPrograms[] = {"stillconv", "imgpack"};
inline constexpr const char* kCompanionConfigs[] = {"image.cfg", "default.cfg", "key.cfg"};

// The file that an installation puts beside the programs: it names the folder they were
// installed in (UTF-8, or UTF-16 after its byte-order mark, as the Windows installer writes it).
inline constexpr const char* kInstalledMarkerName = "flashweld.installed";

// What the marker beside the copy in dir says: installed when it names dir itself. A build tree
// has no marker; an installation unpacked or moved elsewhere has one that names another folder.
// A marker that is there but cannot be read counts as installed, and warning then names it and
// says why: only who may write the installation can put a marker there, while whoever may read
// it could make a read fail, and "not installed" would then send an administrator's runs into
// the installation folder.
struct InstalledMarker {
  bool installed = false;
  std::string warning;
};
InstalledMarker ReadInstalledMarker(const std::string& dir);
bool IsInstalledCopy(const std::string& dir);

// The warning about the running copy's own marker, or "": for the start-up of the window and of
// the command line to show once.
std::string InstalledMarkerWarning();

// Which folder a run of the copy in exe_dir works in. An installed copy works in user_dir,
// whoever runs it: one who may write the installation (an administrator, root) would otherwise
// fill it with outputs and working files. Any other copy works in exe_dir when may_write says
// so, else in user_dir.
std::string ChooseProgramDirectory(
    const std::string& exe_dir, const std::string& user_dir,
    const std::function<bool(const std::string&)>& may_write = MayWriteInDirectory);

// Makes user_dir a program directory for the copy installed in installed_dir: creates it, links
// each companion program to the installed one (so an update reaches it; on Windows a copy
// renewed when the installed one changes) and copies each
// configuration that is not there yet (so the user's edits of one stay). Raises IoError naming
// the file that could not be made.
void PreparePerUserDirectory(const std::string& installed_dir, const std::string& user_dir);

// Chooses the program directory for the window and the command line and prepares it when it is
// the per-user folder; returns it.
std::string UseProgramDirectory();

// The folder UseProgramDirectory would take, without making anything.
std::string ProgramDirectoryInUse();

// The folder that a run which writes nothing there reads the configurations from: the one
// in use once it has been prepared (so a user's edited image.cfg counts), else the installed
// one. Nothing is made.
std::string ProgramDirectoryToRead(const std::string& installed_dir, const std::string& user_dir);
std::string ProgramDirectoryToRead();

}  // namespace flashweld
