/*
 * Reads, changes and writes the file directory of a flash image, together with the payloads its
 * entries point to. LoadDirectory checks and takes over the entries, LoadSlots then fills the slot
 * buffers, and ReplacePayload and StoreFileInDirectory change them in memory until WriteDirectory
 * lays everything out anew in the work image. Entry j keeps its payload in slot buffer j - 1;
 * entry 0 has no buffer, and its payload is neither checked at load nor rewritten.
 */
#include "image/FileDirectory.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "image/ImageTables.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"
#include "platform/PathText.h"

namespace flashweld {

namespace {

// Field offsets within a stored entry.
constexpr std::size_t kOffsetField = 0;
// The four numbers are 4-byte little-endian values filling bytes 0 to 15; decoding and encoding
// share these offsets.
constexpr std::size_t kKindField = 4;
constexpr std::size_t kAltSizeField = 8;
constexpr std::size_t kSizeField = 12;
constexpr std::size_t kNameField = 16;
constexpr std::size_t kReservedField = 32;

// Directory entries store work image offsets; in the edit image the payload lies a block higher.
std::int64_t PayloadFileOffset(ImageKind kind, std::int32_t offset) {
  // Widened before the addition, so that a large stored offset cannot overflow 32 bits.
  return std::int64_t{offset} + (kind == ImageKind::Edit ? kFlashBlockSize : 0);
}

std::string Describe(int index, const DirectoryEntry& entry, const std::string& what) {
  return "directory entry " + std::to_string(index) + " (\"" + EntryName(entry) + "\"): " + what;
}

void SetProblem(std::string* problem, std::string text) {
  if (problem != nullptr) *problem = std::move(text);
}

}  // namespace

// bytes must hold a whole stored entry. Nothing is judged here: lengths and offsets may come out
// negative, and ReadDirectoryTable checks them.
DirectoryEntry DecodeDirectoryEntry(std::span<const std::uint8_t> bytes) {
  DirectoryEntry entry;
  entry.Offset = ReadI32Le(bytes, kOffsetField);
  entry.Kind = ReadI32Le(bytes, kKindField);
  entry.AltSize = ReadI32Le(bytes, kAltSizeField);
  entry.Size = ReadI32Le(bytes, kSizeField);
  const auto name = bytes.subspan(kNameField, kEntryNameSize);
  std::copy(name.begin(), name.end(), entry.Name.begin());
  const auto reserved = bytes.subspan(kReservedField, entry.Reserved.size());
  std::copy(reserved.begin(), reserved.end(), entry.Reserved.begin());
  return entry;
}

void EncodeDirectoryEntry(const DirectoryEntry& entry, std::span<std::uint8_t> bytes) {
  WriteI32Le(bytes, kOffsetField, entry.Offset);
  WriteI32Le(bytes, kKindField, entry.Kind);
  WriteI32Le(bytes, kAltSizeField, entry.AltSize);
  WriteI32Le(bytes, kSizeField, entry.Size);
  const auto name = bytes.subspan(kNameField, kEntryNameSize);
  std::transform(entry.Name.begin(), entry.Name.end(), name.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  // The reserved bytes go back as they were read, so rewriting an entry does not lose them.
  std::copy(entry.Reserved.begin(), entry.Reserved.end(),
            bytes.subspan(kReservedField, entry.Reserved.size()).begin());
}

// A name that fills the whole field has no NUL and is returned at full length.
std::string EntryName(const DirectoryEntry& entry) {
  const auto end = std::find(entry.Name.begin(), entry.Name.end(), '\0');
  return std::string(entry.Name.begin(), end);
}

bool NamesEqual(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

// The room an entry takes up in the layout, as opposed to the bytes copied for it. Kind 0 uses
// Size for both and Kind 1 AltSize for both; any other kind reserves AltSize but transfers Size.
std::int32_t SpaceLength(const DirectoryEntry& entry) {
  return entry.Kind == 0 ? entry.Size : entry.AltSize;
}

std::int32_t TransferLength(const DirectoryEntry& entry) {
  return entry.Kind == 1 ? entry.AltSize : entry.Size;
}

// Counts entry 0 too, and rounds each length up to 16, so 100 bytes use 112. The result is
// negative when the entries claim more than the area holds.
std::int64_t FreeSpace(const ImageTables& tables) {
  std::int64_t used = 0;
  for (int j = 0; j < tables.EntryCount; ++j) used += Align16(SpaceLength(tables.FileDirectory[j]));
  return std::int64_t{kFileDataArea.size} - used;
}

// The entry's present room counts as free, because the new payload replaces it. With 16 bytes free
// and an entry of 100, 16 + 112 = 128: a payload of 120 fits, one of 129 needs 144 and does not.
bool WouldOverflow(const ImageTables& tables, int j, std::int64_t length) {
  return FreeSpace(tables) + Align16(SpaceLength(tables.FileDirectory[j])) < Align16(length);
}

// Works on a local table, so a directory that fails a check leaves the caller's tables untouched.
Checked<DirectoryTable> ReadDirectoryTable(ByteFile& image, const Yield& yield, ImageKind kind) {
  DirectoryTable table;
  ::flashweld::FileDirectory& directory = table.entries;
  std::array<std::uint8_t, kDirectoryEntrySize> bytes{};
  for (int i = 0; i < kDirectoryEntryCount; ++i) {
    if (yield) yield();
    // A read that comes up short must leave zeros, not the bytes of the previous entry.
    bytes.fill(0);
    image.ReadAt(FileOffset(kind, kDirectoryEntries.edit_offset) + i * kDirectoryEntrySize, bytes);
    directory[i] = DecodeDirectoryEntry(bytes);
  }
  std::array<std::uint8_t, 4> count_bytes{};
  if (image.ReadAt(FileOffset(kind, kEntryCountField.edit_offset), count_bytes) !=
      count_bytes.size()) {
    return Problem{"the image ends before the directory's entry count"};
  }
  const std::int32_t count = ReadI32Le(count_bytes, 0);
  // Checked before the loop below, which uses count to index the fixed array.
  if (count < 0 || count > kDirectoryEntryCount) {
    return Problem{"entry count " + std::to_string(count) + " is outside 0 to 60"};
  }
  const std::uint64_t image_size = image.Size();
  for (int j = 1; j < count; ++j) {
    const DirectoryEntry& entry = directory[j];
    const std::int32_t length = TransferLength(entry);
    if (length < 0 || length > kMaxPayloadLength) {
      return Problem{Describe(j, entry,
                          "payload length " + std::to_string(length) + " is outside 0 to 65536")};
    }
    const std::int64_t start = PayloadFileOffset(kind, entry.Offset);
    // The sign is tested before the conversion to unsigned, where a negative start would turn into
    // a huge number.
    if (start < 0 || std::uint64_t(start) + std::uint64_t(length) > image_size) {
      return Problem{Describe(j, entry, "payload lies outside the image")};
    }
  }
  table.count = count;
  return table;
}

bool LoadDirectory(ImageTables& tables, ByteFile& image, const Yield& yield, ImageKind kind,
                   std::string* problem) {
  const auto table = ReadDirectoryTable(image, yield, kind);
  SetProblem(problem, table.problem());
  if (!table) return false;
  // Entries and count are taken over together, and only after the whole table has passed.
  tables.FileDirectory = table->entries;
  tables.EntryCount = table->count;
  return true;
}

// Needs the entries that LoadDirectory stored. On failure the buffers before the bad entry have
// already been overwritten, so the slots are then a mixture.
bool LoadSlots(ImageTables& tables, ByteFile& image, const Yield& yield, ImageKind kind,
               std::string* problem) {
  SetProblem(problem, {});
  for (int j = 1; j < tables.EntryCount; ++j) {
    if (yield) yield();
    const DirectoryEntry& entry = tables.FileDirectory[j];
    const std::int32_t length = TransferLength(entry);
    const std::int64_t start = PayloadFileOffset(kind, entry.Offset);
    // The range tests come first because first(length) must not be asked for a negative or
    // oversized length. A short read counts as a failure.
    if (length < 0 || length > kMaxPayloadLength || start < 0 ||
        image.ReadAt(std::uint64_t(start), tables.SlotStore.Buffer(j - 1).first(length)) !=
            std::size_t(length)) {
      SetProblem(problem, Describe(j, entry, "payload cannot be read in full"));
      return false;
    }
  }
  return true;
}

bool HasWritableModelId(const ImageTables& tables) {
  // Starts at 1 because a ModeID in entry 0 can be read but not written back: WriteDirectory does
  // not rewrite that payload.
  for (int j = 1; j < tables.EntryCount; ++j) {
    if (NamesEqual(EntryName(tables.FileDirectory[j]), kModelIdEntryName)) return true;
  }
  return false;
}

// Joins the payloads of all entries with the ModeID name, entry 0 included, in directory order;
// without a match the text is empty. It reads from the image, so an edit still held in the slots
// does not show.
std::string ReadModelId(const ImageTables& tables, ByteFile& image, ImageKind kind) {
  std::string text;
  const std::uint64_t image_size = image.Size();
  for (int j = 0; j < tables.EntryCount; ++j) {
    const DirectoryEntry& entry = tables.FileDirectory[j];
    if (!NamesEqual(EntryName(entry), kModelIdEntryName)) continue;
    const std::int64_t start = PayloadFileOffset(kind, entry.Offset);
    if (start < 0 || entry.Size <= 0 || std::uint64_t(start) >= image_size) continue;
    // Entry 0's payload is never checked at load: read no further than the image goes.
    std::vector<std::uint8_t> bytes(
        std::min<std::uint64_t>(std::uint64_t(entry.Size), image_size - std::uint64_t(start)));
    // Drops the zero bytes left at the end if fewer bytes were read than asked for.
    bytes.resize(image.ReadAt(std::uint64_t(start), bytes));
    text.append(bytes.begin(), bytes.end());
  }
  return text;
}

// Changes the buffer and the length only; the offsets wait for WriteDirectory. A refused payload
// changes nothing.
bool ReplacePayload(ImageTables& tables, int j, std::span<const std::uint8_t> payload) {
  if (j < 1 || j >= tables.EntryCount || payload.size() > std::size_t(kMaxPayloadLength) ||
      WouldOverflow(tables, j, std::int64_t(payload.size()))) {
    return false;
  }
  DirectoryEntry& entry = tables.FileDirectory[j];
  // Bytes beyond a shorter new payload keep their old values; the entry's length decides how much
  // is written.
  std::copy(payload.begin(), payload.end(), tables.SlotStore.Buffer(j - 1).begin());
  (entry.Kind == 1 ? entry.AltSize : entry.Size) = std::int32_t(payload.size());
  return true;
}

bool StoreFileInDirectory(ImageTables& tables, ByteFile& file, std::int32_t length,
                          const std::string& file_name,
                          const std::function<void()>& show_overflow) {
  if (tables.EntryCount <= 0 || length < 0 || length > kMaxPayloadLength) return false;
  // Drops the last four characters, taken to be a dot and three letters: "logo.bin" becomes
  // "logo". A name of four characters or fewer gives an empty one.
  const std::string name =
      file_name.size() > 4 ? file_name.substr(0, file_name.size() - 4) : std::string();

  // Called only once the payload is known to fit. It throws on a short file before an entry or
  // buffer has changed.
  const auto read_payload = [&] {
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
    if (file.ReadAt(0, payload) != payload.size()) {
      throw IoError("File \"" + file.Path() + "\" holds fewer than " + std::to_string(length) +
                    " bytes");
    }
    return payload;
  };

  for (int j = 1; j < tables.EntryCount; ++j) {
    if (!NamesEqual(EntryName(tables.FileDirectory[j]), name)) continue;
    // Replacing an existing entry fails quietly; show_overflow is called only when a new entry
    // finds no room.
    if (WouldOverflow(tables, j, length)) return false;
    return ReplacePayload(tables, j, read_payload());
  }

  const int n = tables.EntryCount;
  // A new entry needs both a free place in the table and room in the data area.
  if (n >= kDirectoryEntryCount || Align16(length) > FreeSpace(tables)) {
    if (show_overflow) show_overflow();
    return false;
  }
  const std::vector<std::uint8_t> payload = read_payload();
  std::copy(payload.begin(), payload.end(), tables.SlotStore.Buffer(n - 1).begin());
  DirectoryEntry& entry = tables.FileDirectory[n];
  // With Kind 0 Size gives both the room and the transfer length, so AltSize plays no part. Offset
  // is assigned by WriteDirectory.
  entry.Kind = 0;
  entry.Size = length;
  // The whole name field is cleared, so that the name is found again by its first NUL.
  entry.Name.fill('\0');
  std::copy_n(name.begin(), std::min(name.size(), kEntryNameSize), entry.Name.begin());
  tables.EntryCount = n + 1;
  return true;
}

// Plans all offsets first, then writes the payloads, the entries and the count. A false return
// comes from the planning and leaves both tables and work unchanged; an error while writing can
// leave them partly updated.
bool WriteDirectory(ImageTables& tables, ByteFile& work,
                    const std::optional<std::string>& edited_modeid) {
  // No value means no edit, while an empty string is an edit that sets the ModeID's Size to 0.
  const bool modeid_edited = edited_modeid.has_value();
  const std::string modeid_text = edited_modeid.value_or("");
  const int count = tables.EntryCount;
  const auto is_edited_modeid = [&](const DirectoryEntry& entry) {
    return modeid_edited && NamesEqual(EntryName(entry), kModelIdEntryName);
  };

  // Lay everything out first and check it, so that a layout that does not fit changes nothing.
  struct Placement {
    std::int64_t offset;
    std::int32_t size;  // Size after the ModeID edit
  };
  // At least one place, because plan[0] is filled even when the count is 0.
  std::vector<Placement> plan(std::size_t(std::max(count, 1)));
  plan[0] = {tables.FileDirectory[0].Offset, tables.FileDirectory[0].Size};
  std::int64_t previous_offset = tables.FileDirectory[0].Offset;
  std::int64_t previous_length = SpaceLength(tables.FileDirectory[0]);
  for (int j = 1; j < count; ++j) {
    const DirectoryEntry& entry = tables.FileDirectory[j];
    Placement& place = plan[j];
    // Each payload follows the one before it at the next multiple of 16: after 100 bytes at offset
    // 0 comes offset 112.
    place.offset = Align16(previous_offset + previous_length);
    place.size = entry.Size;
    std::int64_t extent = TransferLength(entry);
    if (is_edited_modeid(entry)) {
      if (modeid_text.size() > std::size_t(kMaxPayloadLength)) return false;
      // The old length counts as well, because that many bytes are blanked before the text is
      // written. Going from 40 bytes to 10, the check covers 40.
      extent = std::max<std::int64_t>({0, entry.Size, std::int64_t(modeid_text.size())});
      place.size = std::int32_t(modeid_text.size());
    } else if (extent < 0 || extent > kMaxPayloadLength) {
      return false;
    }
    if (place.offset < 0 || place.offset + extent > std::int64_t{kFileDataArea.size}) return false;
    DirectoryEntry laid_out = entry;
    // The next offset must follow from the new Size, so the room is computed on a copy while the
    // real entry stays unchanged.
    laid_out.Size = place.size;
    previous_offset = place.offset;
    previous_length = SpaceLength(laid_out);
  }

  // Ascending order matters: blanking a shortened ModeID can reach into the next payload's new
  // place, and that payload is written afterwards.
  for (int j = 1; j < count; ++j) {
    DirectoryEntry& entry = tables.FileDirectory[j];
    entry.Offset = std::int32_t(plan[j].offset);
    const auto buffer = tables.SlotStore.Buffer(j - 1);
    if (is_edited_modeid(entry)) {
      if (entry.Size > 0) {
        // Uses the old Size, so it must come before Size is updated below; the new text then goes
        // over the start of the 0xFF bytes.
        work.WriteAt(std::uint64_t(entry.Offset),
                     std::vector<std::uint8_t>(std::size_t(entry.Size), 0xFF));
      }
      entry.Size = plan[j].size;
      // Kept in the buffer too, so that a later write without a new edit writes this text.
      std::copy(modeid_text.begin(), modeid_text.end(), buffer.begin());
      work.WriteAt(std::uint64_t(entry.Offset), buffer.first(modeid_text.size()));
    } else {
      work.WriteAt(std::uint64_t(entry.Offset), buffer.first(std::size_t(TransferLength(entry))));
    }
  }

  std::array<std::uint8_t, kDirectoryEntrySize> bytes{};
  // Entry 0 is written back as well, with its offset unchanged. Stored entries past the count are
  // left alone, as the count excludes them.
  for (int i = 0; i < count; ++i) {
    EncodeDirectoryEntry(tables.FileDirectory[i], bytes);
    work.WriteAt(kDirectoryEntries.work_offset() + std::uint64_t(i) * kDirectoryEntrySize, bytes);
  }
  std::array<std::uint8_t, 4> count_bytes{};
  WriteI32Le(count_bytes, 0, count);
  work.WriteAt(kEntryCountField.work_offset(), count_bytes);
  return true;
}

}  // namespace flashweld
