// Fuzz entry for the edit image loader: the input becomes the image's directory block (from the
// directory on, up to the key block) and, past that, the start of the file data area, in an
// otherwise erased 2 MiB image. It is then opened as Open does: checked whole, loaded, its
// ModeID read, and written back with an edited ModeID and fresh checksums.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/ImageTables.h"
#include "image/PartitionTable.h"
#include "platform/ByteFile.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

using namespace flashweld;

constexpr std::size_t kDirectoryBlockSize = kKeyBlock.edit_offset - kDirectoryEntries.edit_offset;

std::string ScratchPath(const char* suffix) {
  return "/tmp/flashweld-fuzz-" + std::to_string(::getpid()) + suffix;
}

}  // namespace

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  static const std::string edit_path = ScratchPath("-edit.bin");
  static const std::string work_path = ScratchPath("-work.bin");
  std::vector<std::uint8_t> image(kEditImageSize, 0xFF);
  const std::size_t directory = std::min(size, kDirectoryBlockSize);
  std::copy_n(data, directory, image.begin() + kDirectoryEntries.edit_offset);
  const std::size_t payloads = std::min(size - directory, std::size_t{kFileDataArea.size});
  std::copy_n(data + directory, payloads, image.begin() + kFileDataArea.edit_offset);
  // The same two scratch files serve every run, overwritten in place: new files for each of
  // thousands of runs would keep the disk busy.
  static const bool created = [] {
    for (const std::string& path : {edit_path, work_path}) {
      ByteFile::CreateNew(path).Close();
    }
    return true;
  }();
  (void)created;
  ByteFile::Open(edit_path).WriteAt(0, image);
  ByteFile::Open(work_path).WriteAt(0, std::span(image).subspan(kFlashBlockSize));

  ByteFile edit = ByteFile::OpenForReading(edit_path);
  if (!ReadDirectoryTable(edit, {}, ImageKind::Edit) || !ReadPartitionData(edit, ImageKind::Edit)) {
    return 0;
  }
  auto tables = std::make_unique<ImageTables>();
  if (!LoadDirectory(*tables, edit, {}) || !LoadSlots(*tables, edit, {}) ||
      !ReadPartitionTable(*tables, edit)) {
    return 0;
  }
  ReadModelId(*tables, edit);
  FreeSpace(*tables);
  ByteFile work = ByteFile::Open(work_path);
  if (WriteDirectory(*tables, work,
                     HasWritableModelId(*tables) ? "EDITED" : std::optional<std::string>())) {
    RefreshPartitionTable(*tables, work);
  }
  return 0;
}
