#pragma once

#include <string>

namespace flashweld {

// The directory of the running executable with its trailing separator, where every working
// file lies. Tests and the command line may set another one.
std::string ProgramDirectory();
// Sets the directory that ProgramDirectory returns; a separator is appended when missing.
// An empty dir returns to the executable's own directory.
void SetProgramDirectory(const std::string& dir);

}  // namespace flashweld
