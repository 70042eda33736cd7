#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ChildShared.h"
#include "platform/PathText.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/WinText_win.h"

namespace flashweld {

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void ChildProcess::Kill() {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->finished) {
      const BOOL ended = shared_->job != nullptr ? ::TerminateJobObject(shared_->job, 1)
                                                 : ::TerminateProcess(shared_->process, 1);
      if (ended) shared_->killed = true;
    }
  }
  WaitFor(10000);
}

namespace {

// Takes whatever the pipe holds now, without waiting for more.
bool DrainPipe(HANDLE pipe, std::string& tail) {
  while (true) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) ||
        n == 0) {
      return false;
    }
    KeepErrorTail(tail, buffer, n);
  }
}

// Reads the child's standard error while it runs, a look every 20 ms, and records its ending.
// A descendant that keeps the pipe open is not waited for.
void WatchChild(HANDLE error_pipe, const std::shared_ptr<ChildProcess::Shared>& shared) {
  std::string tail;
  bool pipe_open = true;
  while (::WaitForSingleObject(shared->process, 20) == WAIT_TIMEOUT) {
    if (pipe_open) pipe_open = DrainPipe(error_pipe, tail);
  }
  if (pipe_open) DrainPipe(error_pipe, tail);
  ::CloseHandle(error_pipe);

  std::lock_guard lock(shared->mutex);
  DWORD code = 0;
  shared->exit_code = ::GetExitCodeProcess(shared->process, &code) ? int(code) : -1;
  ForgetRunningChild(
      reinterpret_cast<std::intptr_t>(shared->job != nullptr ? shared->job : shared->process));
  // What it started ends with it: a descendant left running could still write into the program
  // directory after its result was taken.
  if (shared->job != nullptr) {
    ::TerminateJobObject(shared->job, 1);
    ::CloseHandle(shared->job);
    shared->job = nullptr;
  }
  ::CloseHandle(shared->process);
  shared->process = nullptr;
  shared->error_tail = tail;
  shared->finished = true;
  shared->ended.notify_all();
}

}  // namespace

std::shared_ptr<ChildProcess> StartHidden(const std::vector<std::string>& argv,
                                          const std::string& dir, std::string* error) {
  const auto fail = [&](DWORD code) -> std::shared_ptr<ChildProcess> {
    if (error != nullptr) *error = win::ReasonText(code);
    return nullptr;
  };
  if (argv.empty()) return fail(ERROR_INVALID_PARAMETER);

  // The program is named apart from the line, so nothing searches for it; the program's own
  // name on the line is only quoted (the runtime reads the first word without escapes).
  std::string line = "\"" + argv[0] + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) line += " " + QuoteForCommandLine(argv[i]);
  std::wstring wide_line = win::Widen(line);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
  win::Handle null_out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!null_in.Valid() || !null_out.Valid() || !::CreatePipe(&read_end, &write_end, &inherit, 0)) {
    return fail(::GetLastError());
  }
  win::Handle error_read(read_end);
  win::Handle error_write(write_end);
  ::SetHandleInformation(error_read.Get(), HANDLE_FLAG_INHERIT, 0);

  // Only these three handles reach the child, whatever else this process has open meanwhile.
  HANDLE inherited[] = {null_in.Get(), null_out.Get(), error_write.Get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return fail(::GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = null_in.Get();
  startup.StartupInfo.hStdOutput = null_out.Get();
  startup.StartupInfo.hStdError = error_write.Get();
  startup.lpAttributeList = list;
  // A job object of its own, so that ending it ends what it started too; one that dies with
  // its handle, so that nothing of it outlives this process either. Its handle is not inherited.
  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.Valid() && !::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation,
                                                &limits, sizeof limits)) {
    job.Reset();
  }

  PROCESS_INFORMATION started{};
  // No console at all rather than a hidden one: the child's standard handles are the ones above,
  // and no console host is left behind holding this process's own handles when it is ended.
  // Suspended until it is in its job, so that nothing it starts escapes the job.
  const std::wstring wide_dir = win::Widen(dir);
  const BOOL created = ::CreateProcessW(
      win::Widen(argv[0]).c_str(), wide_line.data(), nullptr, nullptr, TRUE,
      DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
          CREATE_SUSPENDED,
      nullptr, dir.empty() ? nullptr : wide_dir.c_str(), &startup.StartupInfo, &started);
  const DWORD create_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!created) return fail(create_error);
  // Where the system takes no job within the one this process runs in (before Windows 8, or a
  // job that forbids it), the companion still runs, ended alone as it was before jobs.
  if (job.Valid() && !::AssignProcessToJobObject(job.Get(), started.hProcess)) job.Reset();
  if (::ResumeThread(started.hThread) == DWORD(-1)) {
    const DWORD resume_error = ::GetLastError();
    ::TerminateProcess(started.hProcess, 1);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return fail(resume_error);
  }
  ::CloseHandle(started.hThread);

  auto child = std::make_shared<ChildProcess>(int(started.dwProcessId));
  child->shared_ = std::make_shared<ChildProcess::Shared>();
  child->shared_->process = started.hProcess;
  child->shared_->job = job.Valid() ? job.Release() : nullptr;
  NoteRunningChild(reinterpret_cast<std::intptr_t>(
      child->shared_->job != nullptr ? child->shared_->job : started.hProcess));
  std::thread(WatchChild, error_read.Release(), child->shared_).detach();
  return child;
}

}  // namespace flashweld
