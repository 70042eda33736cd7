/*
 * Walks a container's checksummed records and turns its compressed data records into a flash
 * image. ReadRecord validates one record and yields the offset of the next, and ScanDld chains
 * these calls: the header, then a descriptor and a data record for each partition. Unpack
 * decompresses each data record and, in a conversion, writes it where PartitionOffset says.
 * ConvertDld lays down the 0xFF blocks before it starts the scan, so that partitions overwrite the
 * fill. Bad records are reported as text in the results, while an IoError passes through until
 * ConvertDldToBinReporting turns it into text.
 */
#include "dld/DldReader.h"

#include <memory>
#include <sstream>

#include "checksum/Crc32Mpeg2.h"
#include "dld/Lzo.h"
#include "image/ImageLayout.h"
#include "platform/ByteFile.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"

namespace flashweld {

namespace {

// The wide parameter makes a tag byte print as a number; streamed as uint8_t it would come out as
// a character. 31 gives "0x1F".
std::string Hex(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

// One record read at an offset: where the next begins (-1 when this one is bad), the record,
// what could be seen of it for reports, and why it is bad.
struct RecordRead {
  // The payload span may point into record.payload. Moving the struct keeps it valid, because a
  // moved vector hands over its buffer.
  std::int64_t next = -1;
  DldRecord record;
  // The payload: a view into a file held in memory, or the record's own copy.
  std::span<const std::uint8_t> payload;
  DldRecordReport report;
  bool head_read = false;  // the tag matched and the length field was whole
  std::string error;
};

// Checks go from the first byte onward, and each one makes the next read meaningful. For example,
// a descriptor at offset 100 with width 1 and length 20 has its payload at 102, 16 bytes long, its
// checksum at 118 and the next record at 122. On failure the report keeps whatever was learned up
// to that point.
RecordRead ReadRecord(ByteFile& container, std::int64_t offset, std::uint8_t tag, int width) {
  RecordRead read;
  read.report = DldRecordReport{offset, 0, 0, false};
  const auto fail = [&](const std::string& what) {
    read.error = "record at offset " + Hex(std::uint64_t(offset)) + ": " + what;
    read.next = -1;
    return read;
  };
  // The head buffer holds four bytes: the tag and a length field of at most three.
  if (width < 1 || width > 3) return fail("a length field of " + std::to_string(width) + " bytes");
  const std::uint64_t file_size = container.Size();
  std::uint8_t head[4] = {};
  const std::size_t head_size = std::size_t(1 + width);
  const std::size_t got = container.ReadAt(std::uint64_t(offset), std::span(head, head_size));
  if (got == 0) return fail("the file ends where a record with tag " + Hex(tag) + " is expected");
  read.report.tag = head[0];
  // The tag is compared before the short-read check, so a wrong tag is named even when the file
  // ends right behind it.
  if (head[0] != tag) return fail("tag " + Hex(head[0]) + " where " + Hex(tag) + " is expected");
  if (got < head_size) return fail("the file ends inside the length field");
  read.head_read = true;
  const std::uint32_t length =
      byte_order_detail::ReadLe(std::span(head + 1, std::size_t(width)), 0, std::size_t(width));
  read.report.length = length;
  read.report.size = head_size + std::uint64_t{length};
  // Needed before the subtraction below: a length of 3 minus 4 would wrap to 4294967295.
  if (length < kChecksumSize) return fail("length " + std::to_string(length) + " is below 4");
  const std::uint32_t payload_size = length - kChecksumSize;
  if (payload_size > kMaxRecordPayload) {
    return fail("a payload of " + std::to_string(payload_size) + " bytes exceeds 131072");
  }
  // The sums are 64-bit, so a large offset plus length does not wrap around and pass the bounds
  // checks.
  const std::uint64_t payload_offset = std::uint64_t(offset) + head_size;
  // Checked before anything is set aside for the payload.
  if (payload_offset + payload_size > file_size) return fail("the file ends inside the payload");
  if (payload_offset + length > file_size) return fail("the file ends inside the checksum");

  DldRecord& record = read.record;
  record.tag = head[0];
  record.length = length;
  std::uint8_t stored[kChecksumSize] = {};
  // With the file in memory the payload is not copied. The subspan relies on the bounds checks
  // above.
  if (const auto view = container.View()) {
    read.payload = view->subspan(payload_offset, payload_size);
  } else {
    record.payload.resize(payload_size);
    if (container.ReadAt(payload_offset, record.payload) != payload_size) {
      return fail("the file ends inside the record");
    }
    read.payload = record.payload;
  }
  if (container.ReadAt(payload_offset + payload_size, stored) != kChecksumSize) {
    return fail("the file ends inside the record");
  }
  record.checksum = ReadU32Le(stored, 0);
  // The checksum covers the payload alone, not the tag or the length field.
  const std::uint32_t computed = Crc32Mpeg2(read.payload);
  read.report.crc_ok = computed == record.checksum;
  if (!read.report.crc_ok) {
    return fail("checksum " + Hex(record.checksum) + " stored, " + Hex(computed) + " computed");
  }
  read.next = std::int64_t(payload_offset + length);
  return read;
}

// One data payload decompressed into block and, with an output, written at its partition's
// place.
struct Unpacked {
  bool ok = false;
  std::size_t size = 0;
  std::string error;
};

// Decompression finishes before anything is written, so a broken stream leaves output untouched.
// Only the bytes produced are written: a partition of 40000 bytes leaves the remaining 25536 of
// its block as they were.
Unpacked Unpack(ByteFile* output, int partition, std::span<const std::uint8_t> payload,
                ConversionMode mode, std::span<std::uint8_t, kFlashBlockSize> block) {
  const LzoDecompressed result = DecompressLzo1x(payload, block);
  if (result.status != LzoStatus::Ok) return {false, 0, Describe(result.status)};
  if (output != nullptr) {
    output->WriteAt(PartitionOffset(mode, std::uint8_t(partition)), block.first(result.size));
  }
  return {true, result.size, {}};
}

}  // namespace

// A value outside the enum gives 0, with which a scan reads the header only.
int PartitionsOf(ConversionMode mode) {
  switch (mode) {
    case cmFullImage: return 70;
    case cmDefault: return 2;
    case cmKey: return 1;
  }
  return 0;
}

// For the full image, 31 blocks of 64 KiB end at 0x1F0000, exactly where partition 30 begins. The
// other two modes start with 128 KiB of 0xFF.
int PrefillBlocksOf(ConversionMode mode) {
  return mode == cmFullImage ? 31 : 2;
}

std::optional<ConversionMode> ModeForPartitionCount(int count) {
  for (ConversionMode mode : {cmFullImage, cmDefault, cmKey}) {
    if (PartitionsOf(mode) == count) return mode;
  }
  return std::nullopt;
}

// Takes the byte as it stands: neither the header's tag nor its checksum is looked at here.
int ReadPartitionCount(const std::string& path) {
  ByteFile file = ByteFile::OpenForReading(path);
  std::uint8_t count = 0;
  if (file.ReadAt(kPartitionCountFileOffset, std::span(&count, 1)) != 1) return -1;
  return count;
}

// In the full image, partition 0 lands at 0x10000, so the first block receives no partition and
// keeps its 0xFF fill. Partition 29 lands at 0x1E0000 and partition 30 at 0x1F0000.
std::uint32_t PartitionOffset(ConversionMode mode, std::uint8_t partition) {
  switch (mode) {
    case cmFullImage:
      // Partitions 30 to 33 share the image's last block.
      if (partition == 31) return 0x1F8000;
      if (partition == 32) return 0x1FA000;
      if (partition == 33) return 0x1FC000;
      return (std::uint32_t{partition} + 1) * kFlashBlockSize;
    case cmDefault: return partition == 1 ? kFlashBlockSize : 0;
    case cmKey: return 0;
  }
  return 0;
}

bool UnpackPartition(ByteFile& output, int partition, std::span<const std::uint8_t> payload,
                     ConversionMode mode) {
  // The buffer starts uninitialized, which is fine because only the decompressed bytes are taken
  // from it.
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kFlashBlockSize);
  return Unpack(&output, partition, payload, mode,
                std::span<std::uint8_t, kFlashBlockSize>(block.get(), kFlashBlockSize))
      .ok;
}

std::int32_t ReadDldRecord(ByteFile& container, ByteFile* output, std::uint8_t tag,
                           std::int64_t offset, int width, int partition, ConversionMode mode) {
  const RecordRead read = ReadRecord(container, offset, tag, width);
  // The return type is 32-bit, so a next offset beyond INT32_MAX is refused before anything is
  // written.
  if (read.next < 0 || read.next > INT32_MAX) return -1;
  if (partition >= 0 && output != nullptr &&
      !UnpackPartition(*output, partition, read.payload, mode)) {
    return -1;
  }
  return std::int32_t(read.next);
}

// Stops at the first bad record and keeps the reports gathered so far. When the head of the bad
// record was readable, that record is the last entry in records, next to the reason in error. A
// partition is listed only after its stream decompressed.
DldScan ScanDld(ByteFile& container, int partition_count, std::optional<ConversionMode> mode,
                ByteFile* output, const DldRecordSink& sink) {
  DldScan scan;
  RecordRead read;
  // One block for every partition's decompression.
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kFlashBlockSize);
  // Each call replaces read, and with it the payload that earlier spans refer to, so a record must
  // be used up before the next is fetched.
  const auto next = [&](std::int64_t offset, std::uint8_t tag, int width) {
    read = ReadRecord(container, offset, tag, width);
    if (read.head_read) scan.records.push_back(read.report);
    if (read.next < 0) scan.error = read.error;
    return read.next;
  };
  // The record as a sink sees it, its payload its own even when it was viewed in place.
  const auto whole_record = [&]() -> const DldRecord& {
    // A viewed payload leaves the record's own vector empty, so the sizes differ and the bytes are
    // copied. A payload that was read into the vector already matches.
    if (read.record.payload.size() != read.payload.size()) {
      read.record.payload.assign(read.payload.begin(), read.payload.end());
    }
    return read.record;
  };

  std::int64_t offset = next(0, kHeaderTag, kHeaderLengthWidth);
  if (offset >= 0 && sink) sink(whole_record(), -1, {});
  for (int p = 0; offset >= 0 && p < partition_count; ++p) {
    offset = next(offset, kDescriptorTag, kDescriptorLengthWidth);
    if (offset < 0) break;
    if (sink) sink(whole_record(), p, {});
    // Kept because offset moves past the data record, while a decompression error has to name
    // where that record starts.
    const std::int64_t data_offset = offset;
    offset = next(offset, kDataTag, kDataLengthWidth);
    if (offset < 0) break;
    // Only a conversion writes; a report decompresses to learn each partition's size.
    const Unpacked unpacked =
        Unpack(mode ? output : nullptr, p, read.payload, mode.value_or(cmFullImage),
               std::span<std::uint8_t, kFlashBlockSize>(block.get(), kFlashBlockSize));
    if (!unpacked.ok) {
      scan.error = "record at offset " + Hex(std::uint64_t(data_offset)) + " (partition " +
                   std::to_string(p) + "): " + unpacked.error;
      break;
    }
    DldPartitionReport partition{p, std::uint32_t(read.payload.size()),
                                 std::uint32_t(unpacked.size), std::nullopt};
    if (mode) partition.offset = PartitionOffset(*mode, std::uint8_t(p));
    scan.partitions.push_back(partition);
    // The decompressed span points into the shared block, which the next partition overwrites. A
    // sink that needs the bytes later must copy them.
    if (sink) sink(whole_record(), p, std::span<const std::uint8_t>(block.get(), unpacked.size));
  }
  return scan;
}

DldScan ConvertDld(ByteFile& container, ConversionMode mode, ByteFile& output,
                   const DldRecordSink& sink) {
  const std::vector<std::uint8_t> erased(kFlashBlockSize, 0xFF);
  // Must come before the scan, or the fill would erase partitions already written. It also
  // supplies the 0xFF behind partitions shorter than a block.
  for (int i = 0; i < PrefillBlocksOf(mode); ++i) {
    output.WriteAt(std::uint64_t(i) * kFlashBlockSize, erased);
  }
  return ScanDld(container, PartitionsOf(mode), mode, &output, sink);
}

std::string ConvertDldToBinReporting(const std::string& path, ConversionMode mode,
                                     const std::string& output_path) {
  try {
    // Read whole once and walked in memory. The output goes block by block into its temporary
    // file, which takes the target's name only when the whole container converted: one reused
    // block stays in the cache, where a 2 MiB image built first in memory cost twice the time.
    ByteFile container = ByteFile::ReadWhole(path, kMaxContainerSize);
    std::string error;
    // The callback's false result reports a bad record to WriteFileInOneStep, so that the target
    // is not replaced; error carries the reason out of the lambda.
    WriteFileInOneStep(output_path, [&](ByteFile& file) {
      error = ConvertDld(container, mode, file).error;
      return error.empty();
    });
    if (!error.empty()) return "\"" + path + "\": " + error;
    return {};
  } catch (const IoError& error) {
    return error.what();
  }
}

bool ConvertDldToBin(const std::string& path, ConversionMode mode, const std::string& output_path) {
  return ConvertDldToBinReporting(path, mode, output_path).empty();
}

}  // namespace flashweld
