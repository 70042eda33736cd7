#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flashweld {

class ByteFile;

// What a container is converted into: the whole edit image, the default block or the key block.
enum ConversionMode { cmFullImage = 0, cmDefault = 1, cmKey = 2 };
// The containers' kinds by conversion mode, as reports, manifests and messages name them.
inline constexpr const char* kModeNames[] = {"image", "default", "key"};

inline constexpr std::uint8_t kHeaderTag = 0x11;
inline constexpr std::uint8_t kDescriptorTag = 0x22;
inline constexpr std::uint8_t kDataTag = 0x33;
inline constexpr int kHeaderLengthWidth = 2;
inline constexpr int kDescriptorLengthWidth = 1;
inline constexpr int kDataLengthWidth = 3;
inline constexpr std::uint32_t kChecksumSize = 4;
inline constexpr std::uint32_t kMaxRecordPayload = 0x20000;
// The largest container read: 255 partitions of the largest records, with room to spare.
inline constexpr std::uint64_t kMaxContainerSize = 64ull << 20;
// The partition count is byte 49 of the header payload, behind the tag and 2-byte length.
inline constexpr std::uint64_t kPartitionCountFileOffset = 52;

// One record as stored: tag, length (payload + checksum), payload, checksum over the payload.
struct DldRecord {
  std::uint8_t tag = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> payload;
  std::uint32_t checksum = 0;
};

// The partition pairs a mode reads, and the 0xFF blocks its output starts with.
int PartitionsOf(ConversionMode mode);
int PrefillBlocksOf(ConversionMode mode);
// The mode whose partition count is count, if any.
std::optional<ConversionMode> ModeForPartitionCount(int count);

// The declared partition count at file offset 52, or -1 when the file is too short. Raises
// IoError, naming the file and the reason, when it cannot be read at all.
int ReadPartitionCount(const std::string& path);

// Where partition p of a container lands in the output of mode.
std::uint32_t PartitionOffset(ConversionMode mode, std::uint8_t partition);

// Reads and checks the record at offset: expected tag, length of width bytes, payload inside the
// file and no longer than 0x20000 bytes, checksum. A data record with partition >= 0 is then
// decompressed and written to output at its place. Returns the next record's offset, or -1.
std::int32_t ReadDldRecord(ByteFile& container, ByteFile* output, std::uint8_t tag,
                           std::int64_t offset, int width, int partition, ConversionMode mode);

// Decompresses one partition's stream into at most one block and writes it at the partition's
// place in output. False, with nothing written, when the stream does not decompress cleanly.
bool UnpackPartition(ByteFile& output, int partition, std::span<const std::uint8_t> payload,
                     ConversionMode mode);

// Converts the container at path into output_path in the mode's layout. The output appears only
// when every record the mode needs was read and checked and every data record written; on
// failure an existing output file keeps what it held.
bool ConvertDldToBin(const std::string& path, ConversionMode mode, const std::string& output_path);
// The same conversion, saying why it failed: empty when it succeeded, else the bad record or the
// input/output error, naming the file.
std::string ConvertDldToBinReporting(const std::string& path, ConversionMode mode,
                                     const std::string& output_path);

// A container read record by record, for reports: what each record and partition holds, and
// where and why reading stopped.
struct DldRecordReport {
  std::int64_t offset = 0;
  std::uint8_t tag = 0;
  std::uint32_t length = 0;
  bool crc_ok = false;
  std::uint64_t size = 0;  // as stored: tag, length field, payload and checksum
};
struct DldPartitionReport {
  int index = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  std::optional<std::uint32_t> offset;  // placement in the mode's output, when there is a mode
};
struct DldScan {
  std::vector<DldRecordReport> records;
  std::vector<DldPartitionReport> partitions;
  std::string error;  // empty when every record was good
};
// What a scan hands on of each good record: the record, the partition it belongs to (-1 for the
// header) and, for a data record, the bytes it decompresses to (empty for the others).
using DldRecordSink = std::function<void(const DldRecord& record, int partition,
                                         std::span<const std::uint8_t> decompressed)>;
// Reads the header and partition_count descriptor and data pairs; decompresses every data
// record and, with an output, writes it at its place for mode. sink, when given, sees every
// good record in file order.
DldScan ScanDld(ByteFile& container, int partition_count, std::optional<ConversionMode> mode,
                ByteFile* output = nullptr, const DldRecordSink& sink = {});

// The conversion into an open output: the mode's 0xFF blocks, then every partition at its place.
// The scan's error is empty when every record the mode needs was good.
DldScan ConvertDld(ByteFile& container, ConversionMode mode, ByteFile& output,
                   const DldRecordSink& sink = {});

}  // namespace flashweld
