#include "logo/LogoImport.h"

#include <optional>

#include "image/ByteOrder.h"
#include "logo/Bitmap.h"
#include "logo/JpegImage.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "shell/DefineConst.h"
#include "shell/DefineConstruction.h"

namespace flashweld {

namespace {

constexpr std::uint64_t kBitsPerPixelOffset = 28;
constexpr int kHeightThreshold = 528;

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

namespace {

constexpr PictureRegion kLogoPictureRegions[] = {
    {.min_width = kThumbnailWidth, .min_height = kThumbnailHeight},
    {.columns = kLogoWidth, .rows = kLogoHeightPal},
};

LogoPicture AsLogoPicture(std::vector<Bitmap> parts) {
  return {std::move(parts[0]), std::move(parts[1])};
}

}  // namespace

LogoPicture LoadLogoPicture(const std::string& path, bool is_jpeg) {
  return AsLogoPicture(is_jpeg ? LoadJpegRegions(path, kLogoPictureRegions)
                               : Bitmap::LoadRegions(path, kLogoPictureRegions));
}

LogoPicture DecodeLogoPicture(std::span<const std::uint8_t> bytes, const std::string& name,
                              bool is_jpeg) {
  return AsLogoPicture(is_jpeg ? DecodeJpegRegions(bytes, name, kLogoPictureRegions)
                               : Bitmap::DecodeRegions(bytes, name, kLogoPictureRegions));
}

void NormaliseLogoCanvas(Bitmap& bitmap) {
  if (bitmap.Width() != kLogoWidth) bitmap.SetWidth(kLogoWidth);
  bitmap.SetHeight(bitmap.Height() > kHeightThreshold ? kLogoHeightPal : kLogoHeightNtsc);
}

bool CheckLogoBitmap(Bitmap& bitmap, const std::string& bitmap_path) {
  std::uint8_t depth[2] = {};
  try {
    ByteFile file = ByteFile::Open(bitmap_path);
    if (file.ReadAt(kBitsPerPixelOffset, depth) != sizeof depth) return false;
  } catch (const IoError&) {
    return false;
  }
  if (ReadU16Le(depth, 0) != 24) return false;
  NormaliseLogoCanvas(bitmap);
  return true;
}

void ImportLogo(WorkState& state, MainWindowPort& window, LogoKind kind) {
  const std::optional<std::string> chosen = window.ChooseFile(kOpenLogoFilter, kOpenLogoTitle);
  if (!chosen) return;
  const LogoRow& row = RowOf(kind);
  const std::string bitmap_path = ProgramDirectory() + row.bitmap_file;

  const bool jpeg = ExtensionEqualsIgnoringCase(*chosen, ".jpg");
  if (!jpeg && !ExtensionEqualsIgnoringCase(*chosen, ".bmp")) {
    window.ShowErrorBox(kMsgFileTypeWrong);
    return;
  }
  LogoPicture picture = LoadLogoPicture(*chosen, jpeg);
  window.SetThumbnail(kind, picture.thumbnail);
  Bitmap& bitmap = picture.canvas_part;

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

}  // namespace flashweld
