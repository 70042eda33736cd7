#pragma once

// What the platform layer's shared code needs of each system; for the platform layer only.

#include <string>

namespace flashweld {

// dir with a folder separator at its end.
std::string WithSeparator(std::string dir);

// The folder of the running executable, as the system reports it.
std::string RunningExecutableFolder();

// Makes the companion program of that name in to_dir run the one in from_dir (both end in a
// separator). A file of the user's own in its place is kept. Raises IoError naming it when it
// cannot be made.
void PlaceCompanionProgram(const std::string& from_dir, const std::string& to_dir,
                           const char* program);

// ".<8 letters or digits>.tmp", different at every call, for names of temporary files.
std::string UniqueTemporarySuffix();

// Gives the file at copy the permissions of source, where the system has them.
void CopyPermissions(const std::string& source, const std::string& copy);

}  // namespace flashweld
