#pragma once

#include <string>
#include <vector>

namespace flashweld {

// The arguments the program was started with, argv[0] left out, in UTF-8. Windows hands main()
// its arguments in the local code page, so there they are taken from the UTF-16 command line.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

// Makes a console show the program's UTF-8 output as written, until the program ends. Only a
// Windows console needs it (its code page is another by default).
void UseUtf8Console();

}  // namespace flashweld
