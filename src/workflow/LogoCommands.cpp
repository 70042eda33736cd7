#include "workflow/LogoCommands.h"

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

// The accepted size, or nothing when this poll does not accept the file. fresh tells whether
// the file at path is one that the converter wrote.
std::optional<std::int32_t> Poll(const std::string& path, const std::function<bool()>& fresh,
                                 const Pause& pause) {
  if (!fresh()) return std::nullopt;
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
  return FinishLogoConversion(state, window, StartLogoConversion(state, parameters, result_path),
                              pause);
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
                          const StartedConversion& started, const Pause& pause) {
  const Pause wait = pause ? pause : Pause(SleepMilliseconds);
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
  // Why no result was accepted, from what became of the converter.
  const auto not_delivered = [&] {
    if (!converter.process) return "the converter did not start: " + converter.failure;
    if (!converter.process->Finished()) {
      return std::string("the converter did not finish in the waiting time and was ended");
    }
    const std::string ending = converter.process->Describe();
    const std::string outcome = FileExists(result_path) && fresh()
                                    ? "the converter's result stayed empty"
                                    : "the converter wrote no result";
    return ending.empty() ? outcome : outcome + "; " + ending;
  };

  for (int poll = 0; poll < WaitingRule::kPolls; ++poll) {
    // While the converter runs its result is not looked at: a steady size then may only be a
    // pause in a slow write, and on Windows a look (an open) can keep the converter from
    // renaming its result into place. Such a poll costs what one that finds no file costs, so
    // a hung converter is ended after the rule's polls, seconds, not minutes, later.
    if (converter.process && !converter.process->Finished()) {
      wait(WaitingRule::kPauseAfterPollMs);
      continue;
    }
    // It has ended (or never started) and writes nothing more: once this poll does not accept
    // the file, no later one would.
    const auto size = Poll(result_path, fresh, wait);
    if (!size) break;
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
  return finish(false, kMsgTimeOut, not_delivered());
}

}  // namespace flashweld
