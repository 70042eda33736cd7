#include "workflow/LogoCommands.h"

#include <algorithm>
#include <optional>

#include "image/FileDirectory.h"
#include "logo/Bitmap.h"
#include "logo/LogoImport.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "workflow/Inputs.h"
#include "workflow/Refusals.h"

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

}  // namespace

const LogoRow& RowOf(LogoKind kind) {
  static const LogoRow kRows[] = {
      {LogoKind::Boot, EditField::Boot, "Boot Logo", "boot.bmp", "/c stillconv.exe -c boot.bmp",
       "boot.m2v", &WorkState::BootLogoPending, &WorkState::BootLogoSource,
       &WorkState::BootConvertCommand, &WorkState::BootLogoFraming},
      {LogoKind::Menu, EditField::Menu, "Menu Logo", "menu.bmp", "/c stillconv.exe -c menu.bmp",
       "menu.m2v", &WorkState::MenuLogoPending, &WorkState::MenuLogoSource,
       &WorkState::MenuConvertCommand, &WorkState::MenuLogoFraming},
      {LogoKind::Radio, EditField::Radio, "Radio Logo", "radio.bmp",
       "/c stillconv.exe -c Radio.bmp", "radio.m2v", &WorkState::RadioLogoPending,
       &WorkState::RadioLogoSource, &WorkState::RadioConvertCommand, &WorkState::RadioLogoFraming},
  };
  return kRows[static_cast<int>(kind)];
}

LogoRowView ShownLogoRow(const WorkState& state, LogoKind kind) {
  const LogoRow& row = RowOf(kind);
  return {state.*row.source, state.*row.framing, state.LogoThumbnails[int(kind)]};
}

void ShowLogoRow(WorkState& state, MainWindowPort& window, LogoKind kind, LogoRowView view) {
  const LogoRow& row = RowOf(kind);
  window.SetEditText(row.edit, view.source);
  window.SetThumbnail(kind, view.thumbnail);
  window.SetThumbnailNote(kind, view.framing);
  state.*row.source = std::move(view.source);
  state.*row.framing = std::move(view.framing);
  state.LogoThumbnails[int(kind)] = std::move(view.thumbnail);
}

void WithdrawLogo(WorkState& state, MainWindowPort& window, LogoKind kind) {
  state.*RowOf(kind).pending = false;
  ShowLogoRow(state, window, kind, std::move(state.LogoRowsBeforePick[int(kind)]));
  state.LogoRowsBeforePick[int(kind)] = {};
}

void ImportLogo(WorkState& state, MainWindowPort& window, LogoKind kind) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenLogoFilter, kOpenLogoTitle);
  if (!chosen) return;
  const LogoRow& row = RowOf(kind);
  const std::string bitmap_path = state.ProgramDir + row.bitmap_file;
  if (IsWorkingFile(state, *chosen)) {
    window.ShowErrorBox(WithReason(kMsgNameReserved, WorkingFileReason(*chosen)));
    return;
  }

  // The picture is tried beside the logo's bitmap file, which it replaces only once accepted:
  // a refused pick leaves an accepted one, its file and its row as they were.
  Checked<AcceptedLogo> accepted = AcceptLogoFile(*chosen, bitmap_path);
  if (!accepted) {
    window.ShowErrorBox(accepted.problem());
    return;
  }
  LogoPicture& picture = accepted->picture;
  const Bitmap& bitmap = picture.canvas_part;
  bitmap.Save(bitmap_path);
  NoteWrittenFile(state, bitmap_path);
  // The row as the image holds it, for a conversion that fails; a pick over a pending one keeps
  // what was there before both.
  if (!(state.*row.pending)) state.LogoRowsBeforePick[int(kind)] = ShownLogoRow(state, kind);
  state.*row.pending = true;
  state.*row.command = row.convert_params;
  ShowLogoRow(state, window, kind, {*chosen, accepted->framing, std::move(picture.thumbnail)});
}

std::string LogoFramingLine(LogoKind kind, const std::string& file, const std::string& framing) {
  static const char* const kNames[] = {"Boot logo", "Menu logo", "Radio logo"};
  return std::string(kNames[int(kind)]) + " \"" + file + "\": " + framing;
}

namespace {

// The second line of a conversion's box: the result file, whose logo and picture it is, and why.
std::string ConversionReason(const WorkState& state, const std::string& result_path,
                             const std::string& why) {
  std::string whose;
  for (LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) {
    const LogoRow& row = RowOf(kind);
    if (FileNamePart(result_path) == row.result_file) {
      const std::string& source = state.*row.source;
      whose = std::string(" (") + row.caption +
              (source.empty() ? std::string() : ", from \"" + source + "\"") + ")";
    }
  }
  return "\"" + result_path + "\"" + whose + ": " + why;
}

}  // namespace

bool ConvertAndStoreLogo(WorkState& state, MainWindowPort& window, const std::string& parameters,
                         const std::string& result_path, const Pause& pause) {
  bool result = false;
  ConvertAndStoreLogos(
      state, window, {{parameters, result_path}}, 1,
      [&result](std::size_t, bool stored) { result = stored; }, pause);
  return result;
}

namespace {

// One conversion's way through the waiting rule. Each round of the schedule is one poll of
// every conversion still waiting; a round that took a size sample ends with the sample's pause,
// any other with the poll's.
struct Waiter {
  StartedConversion started;
  bool begun = false;
  int polls = 0;
  std::optional<std::int32_t> samples[WaitingRule::kSamplesPerPoll];
  int sampled = 0;
  enum class Outcome { Waiting, Accepted, NotAccepted } outcome = Outcome::Waiting;
  std::int32_t size = 0;

  bool Fresh() const {
    return FileExists(started.result_path) && StampOf(started.result_path) != started.stale;
  }
  bool Running() const {
    return started.converter.process && !started.converter.process->Finished();
  }
  // One poll; true when it took a size sample.
  bool Poll() {
    if (++polls > WaitingRule::kPolls) {
      outcome = Outcome::NotAccepted;
      return false;
    }
    // While the converter runs its result is not looked at: a steady size then may only be a
    // pause in a slow write, and on Windows a look (an open) can keep the converter from
    // renaming its result into place. Such a poll costs what one that finds no file costs, so
    // a hung converter is ended after the rule's polls, seconds, not minutes, later.
    if (sampled == 0 && Running()) return false;
    // It has ended (or never started) and writes nothing more: once its poll does not accept
    // the file, no later one would.
    if (sampled == 0 && !Fresh()) {
      outcome = Outcome::NotAccepted;
      return false;
    }
    if (sampled == WaitingRule::kSamplesPerPoll) {
      // The second sample plays no part.
      const auto& first = samples[0];
      const auto& last = samples[WaitingRule::kSamplesPerPoll - 1];
      if (first && last && *first == *last && *first >= WaitingRule::kSmallestResult) {
        outcome = Outcome::Accepted;
        size = *first;
      } else {
        outcome = Outcome::NotAccepted;
      }
      return false;
    }
    samples[sampled++] = SampleSize(started.result_path);
    --polls;  // the samples of one poll count once
    return true;
  }
};

}  // namespace

void ConvertAndStoreLogos(WorkState& state, MainWindowPort& window,
                          const std::vector<LogoConversion>& conversions, std::size_t at_once,
                          const std::function<void(std::size_t index, bool stored)>& stored,
                          const Pause& pause) {
  const Pause wait = pause ? pause : Pause(SleepMilliseconds);
  std::vector<Waiter> waiters(conversions.size());
  // Converters still running when this ends, by a refusal or a raised error, are ended.
  struct EndRunning {
    std::vector<Waiter>& waiters;
    ~EndRunning() {
      for (const Waiter& w : waiters) {
        if (w.Running()) w.started.converter.process->Kill();
      }
    }
  } end_running{waiters};

  // The converters start in order, at most at_once running, and all are waited for on one
  // schedule: their size samples and pauses overlap, and a converter starts as soon as one
  // before it has ended.
  for (;;) {
    std::size_t running = 0;
    for (const Waiter& w : waiters) running += w.begun && w.Running();
    bool sampled = false;
    bool waiting = false;
    for (std::size_t i = 0; i < waiters.size(); ++i) {
      Waiter& w = waiters[i];
      if (!w.begun) {
        if (running >= std::max<std::size_t>(at_once, 1)) continue;
        w.started =
            StartLogoConversion(state, conversions[i].parameters, conversions[i].result_path);
        w.begun = true;
        running += w.Running();
      }
      if (w.outcome != Waiter::Outcome::Waiting) continue;
      sampled |= w.Poll();
      waiting |= w.outcome == Waiter::Outcome::Waiting;
    }
    const bool unstarted =
        std::any_of(waiters.begin(), waiters.end(), [](const Waiter& w) { return !w.begun; });
    if (!waiting && !unstarted) break;
    wait(sampled ? WaitingRule::kPauseAfterSampleMs : WaitingRule::kPauseAfterPollMs);
  }

  // The results are stored, and the boxes shown, in the order given: as one conversion after
  // another would store them.
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    const Waiter& w = waiters[i];
    stored(i, FinishLogoConversion(state, window, w.started,
                                   w.outcome == Waiter::Outcome::Accepted
                                       ? std::optional<std::int32_t>(w.size)
                                       : std::nullopt));
  }
}

StartedConversion StartLogoConversion(WorkState& state, const std::string& parameters,
                                      const std::string& result_path) {
  // Only what this converter writes is stored: an earlier result of this run is removed first;
  // a file of that name that this run did not write is left alone, and only once it has been
  // replaced or written to does it count as the result.
  std::optional<FileStamp> stale = StampOf(result_path);
  if (const auto written = state.WrittenFiles.find(result_path);
      stale && written != state.WrittenFiles.end() && written->second == *stale) {
    if (!DeleteFileAt(result_path)) {
      throw IoError("Cannot remove the old converter result \"" + result_path + "\"");
    }
    state.WrittenFiles.erase(written);
    stale.reset();
  }
  return {RunHiddenCommand(state.ProgramDir, parameters), result_path, stale};
}

bool FinishLogoConversion(WorkState& state, MainWindowPort& window,
                          const StartedConversion& started, std::optional<std::int32_t> size) {
  const std::string& result_path = started.result_path;
  const std::optional<FileStamp>& stale = started.stale;
  const HiddenCommand& converter = started.converter;
  const auto fresh = [&] { return FileExists(result_path) && StampOf(result_path) != stale; };
  // Whatever the converter left is this run's working file, and it is not left running.
  const auto finish = [&](bool stored, const char* message, const std::string& why) {
    if (converter.process && !converter.process->Finished()) converter.process->Kill();
    if (fresh()) NoteWrittenFile(state, result_path);
    if (message != nullptr) {
      window.ShowErrorBox(WithReason(message, ConversionReason(state, result_path, why)));
    }
    return stored;
  };
  if (!size) {
    // Why no result was accepted, from what became of the converter.
    std::string why;
    if (!converter.process) {
      why = "the converter did not start: " + converter.failure;
    } else if (!converter.process->Finished()) {
      why = "the converter did not finish in the waiting time and was ended";
    } else {
      const std::string ending = converter.process->Describe();
      why = FileExists(result_path) && fresh() ? "the converter's result stayed empty"
                                               : "the converter wrote no result";
      if (!ending.empty()) why += "; " + ending;
    }
    return finish(false, kMsgTimeOut, why);
  }
  if (*size > WaitingRule::kLargestResult) {
    return finish(false, kMsgLogoSizeWrong,
                  "the converter's still has " + std::to_string(*size) +
                      " bytes; a logo may have at most " +
                      std::to_string(WaitingRule::kLargestResult));
  }
  ByteFile result = ByteFile::OpenForReading(result_path);
  if (StoreFileInDirectory(state, result, *size, FileNamePart(result_path),
                           [&window] { window.ShowErrorBox(kMsgFileOverflow); })) {
    return finish(true, nullptr, {});
  }
  return finish(false, kMsgNewFileOverflow,
                state.EntryCount >= kDirectoryEntryCount
                    ? "the still of " + std::to_string(*size) +
                          " bytes needs an entry, and all 60 of the directory are in use"
                    : "the still of " + std::to_string(*size) +
                          " bytes does not fit in the image's free space of " +
                          std::to_string(FreeSpace(state)) + " bytes");
}

}  // namespace flashweld
