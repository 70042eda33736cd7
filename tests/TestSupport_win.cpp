/*
 * Gives the tests their Windows helpers: scratch folders, a check whether a process still runs,
 * read-only files, and a way to run a program to its end and collect its exit code and output.
 * RunProgram points the child's stdout and stderr at two files in the temporary folder, waits up
 * to a deadline, then reads the files back and deletes them. With files in place of pipes, a child
 * that prints a lot cannot block on a full pipe while the parent waits.
 */
#include <filesystem>
#include <random>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/WinText_win.h"

namespace flashweld::test {

namespace fs = std::filesystem;

namespace {

using win::Widen;

// The generator is seeded once per process, with the process id mixed in so that test programs
// running side by side draw different sequences. The name is not checked against what already
// exists.
std::string RandomName(const std::string& stem) {
  static std::mt19937_64 random(std::random_device{}() ^ ::GetCurrentProcessId());
  return stem + std::to_string(random() % 1000000000);
}

HANDLE OpenForChild(const std::wstring& path, DWORD access, DWORD disposition) {
  // The TRUE marks the handle inheritable; without it the handles put in STARTUPINFOW would mean
  // nothing in the child.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string MakeTempDirectory() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = fs::temp_directory_path() / RandomName("flashweld-test-");
    std::error_code error;
    // An existing folder makes create_directory return false, so a taken name just leads to the
    // next draw. The trailing backslash lets callers append a file name directly.
    if (fs::create_directory(path, error)) return FromFsPath(path) + "\\";
  }
  throw std::runtime_error("cannot make a temporary directory");
}

bool ProcessIsRunning(long id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
  if (process == nullptr) return false;
  // A process handle becomes signalled when the process ends, so a wait of zero milliseconds that
  // times out means it is still running.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd) {
  const std::string base = FromFsPath(fs::temp_directory_path() / RandomName("flashweld-run-"));
  const std::string out_path = base + ".out";
  const std::string err_path = base + ".err";
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + QuoteForCommandLine(arg);
  std::wstring wide_line = Widen(line);

  HANDLE in = OpenForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = OpenForChild(Widen(out_path), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = OpenForChild(Widen(err_path), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  const std::wstring wide_cwd = Widen(cwd);
  const BOOL created = ::CreateProcessW(
      Widen(program).c_str(), wide_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
      cwd.empty() ? nullptr : wide_cwd.c_str(), &startup, &started);
  // Read before the handles are closed, since a later system call may replace the error code.
  const DWORD create_error = ::GetLastError();
  for (HANDLE handle : {in, out, err}) ::CloseHandle(handle);
  if (!created) {
    throw std::runtime_error("cannot start " + program + ": system error " +
                             std::to_string(create_error));
  }
  const bool ended_by_deadline =
      ::WaitForSingleObject(started.hProcess, kProgramDeadlineMs) == WAIT_TIMEOUT;
  if (ended_by_deadline) {
    ::TerminateProcess(started.hProcess, 1);
    ::WaitForSingleObject(started.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  ::CloseHandle(started.hThread);

  ProgramResult result;
  // -1 stands for a run ended by the deadline, whatever code TerminateProcess left.
  result.exit_code = ended_by_deadline ? -1 : int(code);
  const Bytes out_bytes = ReadFile(out_path);
  const Bytes err_bytes = ReadFile(err_path);
  // The programs write text in the console's way; the tests read it as on POSIX.
  for (char c : out_bytes)
    if (c != '\r') result.out += c;
  for (char c : err_bytes)
    if (c != '\r') result.err += c;
  // The child's copies of the handles may outlive it for a moment; the files go in any case.
  for (const std::string& path : {out_path, err_path}) {
    std::error_code error;
    // Ends when the file is removed or already gone; otherwise it tries for about half a second,
    // 50 times 10 ms.
    for (int attempt = 0; attempt < 50 && !fs::remove(path, error) && error; ++attempt) {
      ::Sleep(10);
    }
  }
  if (ended_by_deadline) result.err += "(ended: it ran past the test's deadline)\n";
  return result;
}

}  // namespace flashweld::test
