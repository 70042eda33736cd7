#pragma once

// What the program directory's rules need of the system; shared by the platform layer only.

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

}  // namespace flashweld
