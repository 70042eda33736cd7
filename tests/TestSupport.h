#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flashweld {
struct WorkState;
}

namespace flashweld::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory that is removed with everything in it when the test ends: a program
// directory, or a plain folder for the user's own files.
class TempProgramDir {
 public:
  TempProgramDir();
  ~TempProgramDir();
  TempProgramDir(const TempProgramDir&) = delete;
  TempProgramDir& operator=(const TempProgramDir&) = delete;

  // The directory with its trailing separator, as the program directory is spelled.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A fresh work state whose program directory is dir.
std::unique_ptr<WorkState> NewWorkState(const TempProgramDir& dir);

// Copies the real converter, packer and image.cfg from the build's program folder (with its
// trailing separator) into dir, as a program directory holds them.
void CopyCompanions(const std::string& built_programs, const TempProgramDir& dir);

// A new empty directory under the system's temporary folder, with its trailing separator.
std::string MakeTempDirectory();

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeReadOnly(const std::string& path);

// Puts the fake companion program into dir as name (with the system's program suffix), to do
// steps (see tests/fakes/FakeCompanion.cpp); replaces an earlier one of that name.
void InstallFake(const std::string& dir, const std::string& name, const std::string& steps);

// What a program run printed and how it ended.
struct ProgramResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};
// Sets an environment variable (nullptr: removes it) for one test, the programs it runs
// included, and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// How long RunProgram waits for a program before it ends it: a hung program fails its test
// instead of holding the whole run.
inline constexpr unsigned kProgramDeadlineMs = 120000;
// Runs program with args (no shell) in directory cwd (empty: the current one) and waits for it,
// at most kProgramDeadlineMs; one that runs longer is ended, with exit_code -1 and a line saying
// so at the end of err.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = {});

// True while the process of that id runs.
bool ProcessIsRunning(long id);
#ifndef _WIN32
// True once the process of that id is gone or only waits to be reaped (an orphan's reaper may
// be slow, or none, in a container).
bool ProcessEnded(long id);
#endif

// Where two byte strings first differ: "same", or the offset and both sizes, for readable
// failures on large files.
std::string FirstDifference(const Bytes& a, const Bytes& b);

// count blocks of 0x10000 bytes, block n filled with the byte n.
Bytes BlockNumbered(std::uint32_t count);

}  // namespace flashweld::test
