// Fuzz entry for the edit image loader: the input becomes the image's directory block (from the
// directory on, up to the key block) and, past that, the start of the file data area, in an
// otherwise erased 2 MiB image. It is then opened as Open does: checked whole, loaded, its
// ModeID read, and written back with an edited ModeID and fresh checksums.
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

}  // namespace

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  // The images and tables are set aside once and reused: a run costs copies, not allocations.
  static std::vector<std::uint8_t> erased(kEditImageSize, 0xFF);
  static std::vector<std::uint8_t> edit_bytes = erased;
  static std::vector<std::uint8_t> work_bytes(kWorkImageSize);
  static const auto tables = std::make_unique<ImageTables>();
  std::copy(erased.begin(), erased.end(), edit_bytes.begin());
  const std::size_t directory = std::min(size, kDirectoryBlockSize);
  std::copy_n(data, directory, edit_bytes.begin() + kDirectoryEntries.edit_offset);
  const std::size_t payloads = std::min(size - directory, std::size_t{kFileDataArea.size});
  std::copy_n(data + directory, payloads, edit_bytes.begin() + kFileDataArea.edit_offset);
  std::copy(edit_bytes.begin() + kFlashBlockSize, edit_bytes.end(), work_bytes.begin());

  // Both images are held in memory, as the readers hold a file read whole: the loader's checks
  // and the writer's layout are what is fuzzed, not the disk.
  ByteFile edit = ByteFile::InMemory(std::move(edit_bytes), "edit.bin");
  ByteFile work = ByteFile::InMemory(std::move(work_bytes), "work.bin");
  if (ReadDirectoryTable(edit, {}, ImageKind::Edit) && ReadPartitionData(edit, ImageKind::Edit) &&
      LoadDirectory(*tables, edit, {}) && LoadSlots(*tables, edit, {}) &&
      ReadPartitionTable(*tables, edit)) {
    ReadModelId(*tables, edit);
    FreeSpace(*tables);
    const std::optional<std::string> modeid =
        HasWritableModelId(*tables) ? std::optional<std::string>("EDITED") : std::nullopt;
    if (WriteDirectory(*tables, work, modeid)) RefreshPartitionTable(*tables, work);
  }
  edit_bytes = edit.Release();
  work_bytes = work.Release();
  return 0;
}
