#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/ImageLayout.h"
#include "platform/Checked.h"

namespace flashweld {

class ByteFile;
struct ImageTables;

// Lets the window handle its pending events between the entries of a load; may be empty.
using Yield = std::function<void()>;

inline constexpr int kDirectoryEntryCount = 60;
inline constexpr std::uint32_t kDirectoryEntrySize = 64;
inline constexpr std::size_t kEntryNameSize = 16;
inline constexpr std::int32_t kMaxPayloadLength = kFlashBlockSize;
inline constexpr const char* kModelIdEntryName = "modelid";

// One entry of the image's file directory, as stored (64 bytes, least significant byte first).
struct DirectoryEntry {
  std::int32_t Offset = 0;  // work image offset of the payload
  std::int32_t Kind = 0;    // picks Size (0) or AltSize (1) as the payload length
  std::int32_t AltSize = 0;
  std::int32_t Size = 0;
  std::array<char, kEntryNameSize> Name{};
  std::array<std::uint8_t, 32> Reserved{};  // not interpreted, written back as loaded
  bool operator==(const DirectoryEntry&) const = default;
};

using FileDirectory = std::array<DirectoryEntry, kDirectoryEntryCount>;

// The payloads of entries 1 to 59 in memory: buffer k holds entry k + 1's payload. Set aside
// once, for the whole run, and not cleared: a buffer's bytes beyond its entry's payload have no
// meaning and are never read, and pages never written cost nothing (clearing the 3.75 MiB took
// half of a command-line run's time).
class SlotStore {
 public:
  static constexpr int kBuffers = kDirectoryEntryCount;
  SlotStore()
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{kBuffers} *
                                                              kFlashBlockSize)) {}
  std::span<std::uint8_t, kFlashBlockSize> Buffer(int k) {
    return std::span<std::uint8_t, kFlashBlockSize>(bytes_.get() + std::size_t(k) * kFlashBlockSize,
                                                    kFlashBlockSize);
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

DirectoryEntry DecodeDirectoryEntry(std::span<const std::uint8_t> bytes);
void EncodeDirectoryEntry(const DirectoryEntry& entry, std::span<std::uint8_t> bytes);

// The name: the bytes up to the first NUL, or all 16.
std::string EntryName(const DirectoryEntry& entry);
// Names compare without regard to the case of the ASCII letters only.
bool NamesEqual(std::string_view a, std::string_view b);

// Two rules choose the payload length field; they differ only for a Kind other than 0 and 1.
// The space rule decides the room an entry takes, the transfer rule how many bytes move.
std::int32_t SpaceLength(const DirectoryEntry& entry);
std::int32_t TransferLength(const DirectoryEntry& entry);

// n rounded up to a multiple of 16, for n >= 0. Computed wide, so no sum of lengths overflows.
constexpr std::int64_t Align16(std::int64_t n) {
  return (n + 15) / 16 * 16;
}

// The file data area less the rounded room of every entry in use; negative when they overrun it.
std::int64_t FreeSpace(const ImageTables& tables);
// True when entry j's payload cannot grow or shrink to length within the free space.
bool WouldOverflow(const ImageTables& tables, int j, std::int64_t length);

// The directory as stored: 60 entries and the count of those in use.
struct DirectoryTable {
  FileDirectory entries{};
  std::int32_t count = 0;
};

// Reads the 60 entries and the count and checks them as LoadDirectory does, without keeping
// them; yield, when given, runs before each entry.
Checked<DirectoryTable> ReadDirectoryTable(ByteFile& image, const Yield& yield, ImageKind kind);

// Reads the 60 entries and the count, yielding before each entry, and checks
// them: a count outside 0 to 60, or an entry in use whose payload is longer than a block,
// negative, or not wholly inside the image, refuses the directory. The state changes only
// when the directory is accepted; problem then stays empty, otherwise it says what is wrong.
bool LoadDirectory(ImageTables& tables, ByteFile& image, const Yield& yield,
                   ImageKind kind = ImageKind::Edit, std::string* problem = nullptr);
// Reads the payloads of entries 1 to EntryCount - 1 into the slot store, yielding before each
// entry. False when one cannot be read in full.
bool LoadSlots(ImageTables& tables, ByteFile& image, const Yield& yield,
               ImageKind kind = ImageKind::Edit, std::string* problem = nullptr);
// True when an entry among 1 to EntryCount - 1 is named "modelid": only such an entry takes an
// edited ModeID text.
bool HasWritableModelId(const ImageTables& tables);
// The texts of every entry named "modelid", one after the other; empty when there is none.
std::string ReadModelId(const ImageTables& tables, ByteFile& image,
                        ImageKind kind = ImageKind::Edit);

// Replaces the payload of entry j (1 to EntryCount - 1) as the store of a file under its name
// does: the length field that its Kind uses takes the new length; Kind, Name and Offset stay.
// False, with nothing changed, when j names no such entry, the payload is longer than a block
// or it does not fit (WouldOverflow).
bool ReplacePayload(ImageTables& tables, int j, std::span<const std::uint8_t> payload);

// Stores length bytes from the start of file as the entry named after file_name less its last
// four characters: replaces the first such entry among 1 to EntryCount - 1, or appends one.
// False, with nothing changed, when it does not fit (an append that does not fit first calls
// show_overflow, which shows "The file is overflow!") or when there is no directory. Raises
// IoError when the file does not hold length bytes.
bool StoreFileInDirectory(ImageTables& tables, ByteFile& file, std::int32_t length,
                          const std::string& file_name, const std::function<void()>& show_overflow);

// Lays the payloads of entries 1 on out again behind entry 0's, each at a multiple of 16, and
// writes them, the edited ModeID text (given only when the ModeID field's changed mark is set)
// and the directory into the work image. False, with nothing written or changed, when the
// laid-out payloads would run into the directory.
bool WriteDirectory(ImageTables& tables, ByteFile& work,
                    const std::optional<std::string>& edited_modeid);

}  // namespace flashweld
