#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dld/DldWriter.h"
#include "parts/ImageReport.h"
#include "platform/Checked.h"

namespace flashweld {

// What a file is: a raw image of one of three sizes, or a container of one of three kinds.
enum class HeldKind { Edit, Work, Merged, ImageContainer, DefaultContainer, KeyContainer };
// How what it holds is laid out: a whole image, or the one block a small container carries.
enum class Layout { Image, DefaultBlock, KeyBlock };

Layout LayoutOf(HeldKind kind);
bool IsContainer(HeldKind kind);
// "edit", "work", "merged" or "dld".
const char* SourceKindName(HeldKind kind);
// "image", "default block" or "key block".
const char* LayoutName(Layout layout);

// One region of what a file holds, kept as a file of its own by extract. Offsets are edit image
// offsets for the image layout, block offsets for the block layouts.
struct PartRegion {
  const char* name;
  const char* file;
  Region region;
  // Laid out by pack itself (directory, count, manufacturer block, partition table): the
  // user changes it through the entries' files and the manifest, never directly.
  bool structural;
};
inline constexpr Region kMergedTail{kEditImageSize, kMergedBinSize - kEditImageSize};
// The regions a file of the kind holds, in offset order.
std::vector<PartRegion> RegionsOf(HeldKind kind);

// A container taken apart: the kind, its records as stored, and every partition's descriptor
// and decompressed bytes.
struct ContainerParts {
  ConversionMode mode = cmFullImage;
  std::vector<DldRecordReport> records;  // the header, then a descriptor and a data record each
  std::vector<std::uint32_t> checksums;  // each record's stored checksum
  std::vector<std::vector<std::uint8_t>> descriptor_payloads;
  std::vector<std::vector<std::uint8_t>> partitions;  // decompressed
  std::uint64_t records_end = 0;  // where the bytes that no conversion reads begin
  std::uint64_t converted_size = 0;
};

// A file read whole and taken apart for extract, pack and diff.
struct HeldImage {
  HeldKind kind = HeldKind::Edit;
  std::string path;
  std::vector<std::uint8_t> bytes;  // the file as stored
  std::optional<ContainerParts> container;
  // What it holds: for the image layout the 2 MiB edit image (a work image's first block reads
  // as 0xFF and is not held; a container's first 2 MiB as converted, filled up with 0xFF), else
  // the default block (128 KiB) or the key block (64 KiB).
  std::vector<std::uint8_t> held;
  std::vector<std::uint8_t> merged_tail;  // a merged image's second 2 MiB
  std::optional<ImageReport> report;      // the image layout's directory, tables and checks

  Layout layout() const { return LayoutOf(kind); }
  bool HasFirstBlock() const { return kind == HeldKind::Edit || kind == HeldKind::Merged; }
  std::span<const std::uint8_t> RegionBytes(const Region& region) const;
  // The payload of a directory entry in use, or nothing when it does not lie in the image.
  std::optional<std::span<const std::uint8_t>> Payload(const EntryReport& entry) const;
  // The key block's 64 KiB, or nothing when the layout holds none.
  std::optional<std::span<const std::uint8_t>> KeyBlock() const;
};

// Reads a raw image (by its size: edit, work or merged) or a container (by its name or first
// byte, of a kind by its declared partition count). Raises RefusedInput or IoError, naming the
// file.
HeldImage ReadHeld(const std::string& path);

// What a container of the mode converts to, laid out as HeldImage::held is; the container's
// parts when parts is given. Raises RefusedInput, naming label, when a record the mode needs is
// bad.
std::vector<std::uint8_t> ConvertHeld(std::span<const std::uint8_t> container, ConversionMode mode,
                                      const std::string& label, ContainerParts* parts = nullptr);

// The mode a container of the declared partition count is unpacked by: the one asked for, else
// the one the count names. Refused when the count names none, or is not the asked mode's.
Checked<ConversionMode> UnpackMode(int declared_count, std::optional<ConversionMode> asked);

std::vector<std::uint8_t> ReadAll(ByteFile& file);

// The first offset where a and b differ and how many bytes differ, over the shorter length.
struct ByteDifference {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
std::optional<ByteDifference> CompareBytes(std::span<const std::uint8_t> a,
                                           std::span<const std::uint8_t> b);

}  // namespace flashweld
