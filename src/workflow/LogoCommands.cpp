#include "workflow/LogoCommands.h"

#include <optional>

#include "image/FileDirectory.h"
#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "logo/LogoImport.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/DefineConstruction.h"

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

const LogoRow& RowOf(LogoKind kind) {
  static const LogoRow kRows[] = {
      {LogoKind::Boot, EditField::Boot, "Boot Logo", "boot.bmp", "/c stillconv.exe -c boot.bmp",
       "boot.m2v", &WorkState::BootLogoPending, &WorkState::BootLogoSource,
       &WorkState::BootConvertCommand},
      {LogoKind::Menu, EditField::Menu, "Menu Logo", "menu.bmp", "/c stillconv.exe -c menu.bmp",
       "menu.m2v", &WorkState::MenuLogoPending, &WorkState::MenuLogoSource,
       &WorkState::MenuConvertCommand},
      {LogoKind::Radio, EditField::Radio, "Radio Logo", "radio.bmp",
       "/c stillconv.exe -c Radio.bmp", "radio.m2v", &WorkState::RadioLogoPending,
       &WorkState::RadioLogoSource, &WorkState::RadioConvertCommand},
  };
  return kRows[static_cast<int>(kind)];
}

void ImportLogo(WorkState& state, MainWindowPort& window, LogoKind kind) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenLogoFilter, kOpenLogoTitle);
  if (!chosen) return;
  const LogoRow& row = RowOf(kind);
  const std::string bitmap_path = ProgramDirectory() + row.bitmap_file;

  Bitmap bitmap;
  if (ExtensionEqualsIgnoringCase(*chosen, ".jpg")) {
    bitmap = LoadJpeg(*chosen);
  } else if (ExtensionEqualsIgnoringCase(*chosen, ".bmp")) {
    bitmap = Bitmap::Load(*chosen);
  } else {
    window.ShowErrorBox(kMsgFileTypeWrong);
    return;
  }
  window.SetThumbnail(kind, bitmap);

  // The new picture is saved and checked beside the logo's bitmap file, which it replaces only
  // once accepted: a refused pick leaves an accepted one intact.
  const std::string trial_path = bitmap_path + ".tmp";
  try {
    bitmap.Save(trial_path);
    if (!CheckLogoBitmap(bitmap, trial_path)) {
      DeleteFileAt(trial_path);
      window.ShowErrorBox(kMsgPixelWrong);
      return;
    }
    bitmap.Save(trial_path);
    ReplaceFile(trial_path, bitmap_path);
  } catch (...) {
    DeleteFileAt(trial_path);
    throw;
  }
  state.*row.pending = true;
  state.*row.command = row.convert_params;
  window.SetEditText(row.edit, *chosen);
  state.*row.source = *chosen;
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
      ByteFile result = ByteFile::OpenForReading(result_path);
      if (StoreFileInDirectory(state, result, *size, FileNamePart(result_path),
                               [&window] { window.ShowErrorBox(kMsgFileOverflow); })) {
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
