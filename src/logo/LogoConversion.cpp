#include "logo/LogoConversion.h"

#include <optional>

#include "image/FileDirectory.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/DefineConstruction.h"
#include "shell/MainWindowPort.h"

namespace flashweld {

namespace {

// A sample that cannot open the file (the converter may still hold it) counts as no size.
std::optional<std::int32_t> SampleSize(const std::string& path) {
  try {
    return FileSizeOf(path);
  } catch (const IoError&) {
    return std::nullopt;
  }
}

// The accepted size, or nothing when this poll does not accept the file.
std::optional<std::int32_t> Poll(const std::string& path, const Pause& pause) {
  if (!FileExists(path)) return std::nullopt;
  std::optional<std::int32_t> samples[WaitingRule::kSamplesPerPoll];
  for (auto& sample : samples) {
    sample = SampleSize(path);
    pause(WaitingRule::kPauseAfterSampleMs);
  }
  // The second sample plays no part.
  const auto& first = samples[0];
  const auto& last = samples[WaitingRule::kSamplesPerPoll - 1];
  if (first && last && *first == *last && *first >= WaitingRule::kSmallestResult) return first;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<ChildProcess> RunHiddenCommand(const std::string& parameters) {
  const std::string dir = ProgramDirectory();
  SetCurrentDirectory(dir);
  const auto words = ParseCommandText(parameters);
  if (!words) return nullptr;
  const auto program = FindProgram(words->front(), dir);
  if (!program) return nullptr;
  std::vector<std::string> argv = *words;
  argv.front() = *program;
  return StartHidden(argv);
}

bool ConvertAndStoreLogo(WorkState& state, MainWindowPort& window, const std::string& parameters,
                         const std::string& result_path, const Pause& pause) {
  const Pause wait = pause ? pause : Pause(SleepMilliseconds);
  if (FileExists(result_path) && !DeleteFileAt(result_path)) {
    throw IoError("Cannot remove the old converter result \"" + result_path + "\"");
  }
  RunHiddenCommand(parameters);

  for (int poll = 0; poll < WaitingRule::kPolls; ++poll) {
    if (const auto size = Poll(result_path, wait)) {
      if (*size > WaitingRule::kLargestResult) {
        window.ShowErrorBox(kMsgLogoSizeWrong);
        return false;
      }
      ByteFile result = ByteFile::Open(result_path);
      if (StoreFileInDirectory(state, result, *size, FileNamePart(result_path), window)) {
        return true;
      }
      window.ShowErrorBox(kMsgNewFileOverflow);
      return false;
    }
    wait(WaitingRule::kPauseAfterPollMs);
  }
  window.ShowErrorBox(kMsgTimeOut);
  return false;
}

}  // namespace flashweld
