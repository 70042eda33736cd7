#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestSupport.h"
#include "dld/DldReader.h"
#include "dld/DldWriter.h"
#include "dld/Lzo.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "session/DefineConstruction.h"

namespace flashweld {
namespace {

using test::Bytes;

// Bytes that compress a little: runs and text-like noise, seeded by n.
Bytes SampleData(std::size_t size, unsigned n) {
  std::mt19937 random(n);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = (i / 64) % 3 == 0 ? std::uint8_t(n) : std::uint8_t('a' + random() % 26);
  }
  return bytes;
}

ManufacturerBlock Header() {
  ManufacturerBlock block{};
  block.fill(0x20);
  return block;
}

// A container of the given partitions, packed by the project's own writer.
Bytes Container(const std::vector<Bytes>& partitions) {
  std::vector<PackPartition> parts;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    parts.push_back({"p" + std::to_string(i), 0, partitions[i]});
  }
  return BuildDldContainer(Header(), parts);
}

// Images that share partitions pack to the same bytes with a cache as without one, and each
// distinct content is compressed once while the cache holds it.
TEST(PackedPartitionCache, GivesTheSameBytesAndCompressesEachContentOnce) {
  const Bytes p0 = SampleData(0x10000, 1);
  const Bytes p1 = SampleData(0x10000, 2);
  Bytes p1_changed = p1;
  p1_changed[0xFFFF] ^= 1;
  const auto image = [](const Bytes& a, const Bytes& b) {
    return std::vector<PackPartition>{{"p0", 0, a}, {"p1", 0x10000, b}};
  };
  PackedPartitionCache cache;
  for (const auto& partitions :
       {image(p0, p1), image(p0, p1_changed), image(p0, p1), image(p1, p0)}) {
    EXPECT_EQ(BuildDldContainer(Header(), partitions, &cache),
              BuildDldContainer(Header(), partitions));
  }
  // The last image has p1 at 0 and p0 at 0x10000: a content at another offset is packed anew.
  EXPECT_EQ(cache.hits(), 3u);
  EXPECT_EQ(cache.misses(), 5u);
}

// A content is found only when its bytes are the same: an equal offset and checksum do not do,
// and only the latest contents of an offset are kept.
TEST(PackedPartitionCache, ComparesTheBytesAndKeepsTheLatestContentsOfAnOffset) {
  PackedPartitionCache cache;
  const Bytes a(100, 1);
  const Bytes b(100, 2);
  const auto stream = [](std::uint8_t n) {
    return std::make_shared<const std::vector<std::uint8_t>>(1, n);
  };
  cache.Keep(0, 7, a, stream(1));
  EXPECT_EQ(cache.Find(0, 7, b), nullptr);
  EXPECT_EQ(cache.Find(1, 7, a), nullptr);
  EXPECT_EQ(cache.Find(0, 8, a), nullptr);
  ASSERT_NE(cache.Find(0, 7, a), nullptr);
  EXPECT_EQ(*cache.Find(0, 7, a), Bytes{1});
  for (std::uint8_t n = 2; n < 2 + PackedPartitionCache::kContentsPerOffset; ++n) {
    cache.Keep(0, n, Bytes(100, n), stream(n));
  }
  EXPECT_EQ(cache.Find(0, 7, a), nullptr);
  EXPECT_NE(cache.Find(0, 2, Bytes(100, 2)), nullptr);
}

class DldReaderTest : public ::testing::Test {
 protected:
  bool Convert(const Bytes& container, ConversionMode mode) {
    test::WriteFile(container_path, container);
    return ConvertDldToBin(container_path, mode, output_path);
  }
  test::TempProgramDir dir;
  std::string container_path = dir.File("in.dld");
  std::string output_path = dir.File("out.bin");
};

TEST_F(DldReaderTest, RoundTripsInEveryMode) {
  // Default: two blocks; key: one block of less than 64 KiB, the rest stays erased.
  const Bytes block0 = SampleData(0x10000, 1);
  const Bytes block1 = SampleData(0x10000, 2);
  ASSERT_TRUE(Convert(Container({block0, block1}), cmDefault));
  Bytes expected = block0;
  expected.insert(expected.end(), block1.begin(), block1.end());
  EXPECT_EQ(test::ReadFile(output_path), expected);

  const Bytes key = SampleData(1000, 3);
  ASSERT_TRUE(Convert(Container({key}), cmKey));
  expected = key;
  expected.resize(0x20000, 0xFF);
  EXPECT_EQ(test::ReadFile(output_path), expected);

  // Full image: 70 partitions, 30 to 33 sharing the last block, 34 on past 2 MiB.
  std::vector<Bytes> parts;
  for (unsigned p = 0; p < 70; ++p) {
    const std::size_t size = p < 30    ? 0x10000
                             : p == 30 ? 0x8000
                             : p < 33  ? 0x2000
                             : p == 33 ? 0x4000
                                       : 16;
    parts.push_back(SampleData(size, p));
  }
  ASSERT_TRUE(Convert(Container(parts), cmFullImage));
  const Bytes out = test::ReadFile(output_path);
  ASSERT_EQ(out.size(), 0x460000u + 16);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 0x10000, [](auto b) { return b == 0xFF; }));
  for (unsigned p = 0; p < 70; ++p) {
    SCOPED_TRACE(p);
    const std::uint32_t at = PartitionOffset(cmFullImage, std::uint8_t(p));
    EXPECT_TRUE(std::equal(parts[p].begin(), parts[p].end(), out.begin() + at));
  }
  // Between the image's end and partition 34 nothing is written: 0x00, not 0xFF.
  EXPECT_EQ(out[0x200000], 0x00);
  EXPECT_EQ(out[0x22FFFF], 0x00);
}

// A scan hands on every good record in file order with what its data decompresses to, and
// the record sizes add up to where the records end; descriptors decode to what was encoded.
TEST_F(DldReaderTest, ScanHandsOnEveryRecordAndDescriptorsRoundTrip) {
  const std::vector<Bytes> parts = {SampleData(0x10000, 1), SampleData(100, 2)};
  const Bytes container = Container(parts);
  test::WriteFile(container_path, container);
  ByteFile file = ByteFile::OpenForReading(container_path);
  std::vector<std::pair<int, std::uint8_t>> seen;
  std::vector<Bytes> decompressed;
  std::vector<DldDescriptor> descriptors;
  const DldScan scan =
      ScanDld(file, 2, cmDefault, nullptr, [&](const DldRecord& record, int partition, auto bytes) {
        seen.emplace_back(partition, record.tag);
        if (record.tag == kDataTag) decompressed.emplace_back(bytes.begin(), bytes.end());
        if (record.tag == kDescriptorTag) {
          descriptors.push_back(*DecodeDescriptor(record.payload));
        }
      });
  ASSERT_EQ(scan.error, "");
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint8_t>>{
                      {-1, 0x11}, {0, 0x22}, {0, 0x33}, {1, 0x22}, {1, 0x33}}));
  EXPECT_EQ(decompressed, parts);
  std::uint64_t end = 0;
  for (const DldRecordReport& record : scan.records) {
    EXPECT_EQ(std::uint64_t(record.offset), end);
    end += record.size;
  }
  EXPECT_EQ(end, container.size());
  ASSERT_EQ(descriptors.size(), 2u);
  EXPECT_EQ(descriptors[1].name, "p1");
  EXPECT_EQ(descriptors[1].length, 100u);
  const DldDescriptor d{7, 0x1234, 99, 0xCAFEF00D, "tail4"};
  const auto back = DecodeDescriptor(EncodeDescriptor(d));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(EncodeDescriptor(*back), EncodeDescriptor(d));
  Bytes longer = EncodeDescriptor(d);
  longer.push_back(0);  // one byte more than the name length says
  EXPECT_FALSE(DecodeDescriptor(longer).has_value());
  EXPECT_FALSE(DecodeDescriptor(Bytes(13, 0)).has_value());
}

TEST_F(DldReaderTest, PlacementOfTheLastBlockAndBeyond) {
  EXPECT_EQ(PartitionOffset(cmFullImage, 0), 0x10000u);
  EXPECT_EQ(PartitionOffset(cmFullImage, 30), 0x1F0000u);
  EXPECT_EQ(PartitionOffset(cmFullImage, 31), 0x1F8000u);
  EXPECT_EQ(PartitionOffset(cmFullImage, 32), 0x1FA000u);
  EXPECT_EQ(PartitionOffset(cmFullImage, 33), 0x1FC000u);
  EXPECT_EQ(PartitionOffset(cmFullImage, 69), 0x460000u);
  EXPECT_EQ(PartitionOffset(cmDefault, 1), 0x10000u);
  EXPECT_EQ(PartitionOffset(cmDefault, 2), 0u);
  EXPECT_EQ(PartitionOffset(cmKey, 5), 0u);

  // Partition 30 fills its whole block; 31 (12 KiB) overwrites it from 0x1F8000 and runs to
  // 0x1FB000, into 32's room, which 32 (one byte) overwrites in turn. 33 is empty.
  std::vector<Bytes> parts(70);
  for (unsigned p = 0; p < 30; ++p) parts[p] = Bytes(0x10000, std::uint8_t(p));
  parts[30] = Bytes(0x10000, 0xAA);
  parts[31] = Bytes(0x3000, 0xBB);
  parts[32] = Bytes(1, 0xCC);
  ASSERT_TRUE(Convert(Container(parts), cmFullImage));
  const Bytes out = test::ReadFile(output_path);
  ASSERT_EQ(out.size(), 0x200000u);  // partition 30 reaches the 2 MiB mark
  EXPECT_EQ(out[0x1F7FFF], 0xAA);
  EXPECT_EQ(out[0x1F8000], 0xBB);
  EXPECT_EQ(out[0x1FA000], 0xCC);
  EXPECT_EQ(out[0x1FA001], 0xBB);
  EXPECT_EQ(out[0x1FAFFF], 0xBB);
  EXPECT_EQ(out[0x1FB000], 0xAA);
}

TEST_F(DldReaderTest, BrokenContainersFailAndKeepTheOldOutput) {
  const Bytes good = Container({SampleData(3000, 1)});  // one key partition
  const std::size_t header_end = 1 + 2 + 64 + 4;
  const std::size_t data_at = header_end + 1 + 1 + (14 + 2) + 4;
  const auto with = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(offset));
    return b;
  };
  const auto data_record = [&](const Bytes& payload) {
    Bytes b(good.begin(), good.begin() + std::ptrdiff_t(data_at));
    AppendDldRecord(b, kDataTag, 3, payload);
    return b;
  };
  const Bytes stream = *CompressLzo1x(SampleData(0x10000, 7));
  Bytes stream_plus_one = stream;
  stream_plus_one.push_back(0);
  Bytes msb_first = good;
  std::reverse(msb_first.begin() + header_end - 4, msb_first.begin() + header_end);

  struct Case {
    const char* what;
    Bytes container;
    ConversionMode mode;
  };
  const Case cases[] = {
      {"wrong header tag", with(0, {0x22}), cmKey},
      {"data record where a descriptor belongs", with(header_end, {0x33}), cmKey},
      {"descriptor length below 4", with(header_end + 1, {3}), cmKey},
      {"payload above 0x20000", with(data_at + 1, {0x05, 0x00, 0x02}), cmKey},
      {"checksum stored most significant byte first", msb_first, cmKey},
      {"empty data payload", data_record({}), cmKey},
      {"stream that decompresses past 64 KiB", data_record(*CompressLzo1x(Bytes(0x10001, 1))),
       cmKey},
      {"one byte after the stream", data_record(stream_plus_one), cmKey},
      {"fewer partition pairs than the mode reads", good, cmDefault},
      {"nothing but a header", Bytes(good.begin(), good.begin() + header_end), cmKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(output_path, Bytes{'o', 'l', 'd'});
    EXPECT_FALSE(Convert(c.container, c.mode));
    EXPECT_EQ(test::ReadFile(output_path), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(test::Exists(output_path + ".tmp"));
  }
  // The good ones around them: exactly 64 KiB, an empty payload with the initial CRC value.
  EXPECT_TRUE(Convert(data_record(stream), cmKey));
  Bytes empty_descriptor(good.begin(), good.begin() + std::ptrdiff_t(header_end));
  AppendDldRecord(empty_descriptor, kDescriptorTag, 1, {});
  EXPECT_EQ(std::vector<std::uint8_t>(empty_descriptor.end() - 4, empty_descriptor.end()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  AppendDldRecord(empty_descriptor, kDataTag, 3, stream);
  EXPECT_TRUE(Convert(empty_descriptor, cmKey));
}

TEST_F(DldReaderTest, EveryTruncationFailsAndExtraPairsAreNotRead) {
  const Bytes good = Container({SampleData(200, 1), SampleData(300, 2)});
  for (std::size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    ASSERT_FALSE(Convert(Bytes(good.begin(), good.begin() + std::ptrdiff_t(size)), cmDefault));
  }
  ASSERT_TRUE(Convert(good, cmDefault));
  // A key conversion reads only the first pair; what follows it may be anything.
  Bytes with_garbage = good;
  with_garbage.push_back(0x99);
  EXPECT_TRUE(Convert(with_garbage, cmKey));
}

TEST_F(DldReaderTest, ReadDldRecordReturnsTheNextOffset) {
  const Bytes good = Container({SampleData(100, 1)});
  test::WriteFile(container_path, good);
  ByteFile container = ByteFile::Open(container_path);
  EXPECT_EQ(ReadDldRecord(container, nullptr, kHeaderTag, 0, 2, -1, cmKey), 71);
  EXPECT_EQ(ReadDldRecord(container, nullptr, kHeaderTag, 71, 2, -1, cmKey), -1);
  EXPECT_EQ(ReadDldRecord(container, nullptr, kDescriptorTag, 71, 1, -1, cmKey), 71 + 2 + 20);
  EXPECT_EQ(ReadDldRecord(container, nullptr, kDataTag, 0, 3, -1, cmKey), -1);
  // Only the three widths that records use are read; another one is refused, not read.
  for (const int width : {-1, 0, 4, 255}) {
    EXPECT_EQ(ReadDldRecord(container, nullptr, kHeaderTag, 0, width, -1, cmKey), -1) << width;
  }
}

TEST(ReadPartitionCount, ReadsOffset52OfAnyFile) {
  test::TempProgramDir dir;
  Bytes bytes(53, 0);
  bytes[52] = 70;
  test::WriteFile(dir.File("a.dld"), bytes);
  test::WriteFile(dir.File("short.dld"), Bytes(52, 70));
  EXPECT_EQ(ReadPartitionCount(dir.File("a.dld")), 70);
  EXPECT_EQ(ReadPartitionCount(dir.File("short.dld")), -1);
  EXPECT_EQ(ReadPartitionCount(dir.File("a.dld")), 70);  // the file was closed again
  // A read-only file is read all the same; one that cannot be read says so.
  test::MakeReadOnly(dir.File("a.dld"));
  EXPECT_EQ(ReadPartitionCount(dir.File("a.dld")), 70);
  EXPECT_THROW(ReadPartitionCount(dir.File("missing.dld")), IoError);
}

TEST(ConversionOutputPath, NamesTheWorkingFileOfEachMode) {
  test::TempProgramDir dir;
  WorkState state;
  state.ProgramDir = dir.Path();
  DeriveWorkingPaths(state, "/x/abc.dld");
  EXPECT_EQ(ConversionOutputPath(state, cmFullImage), dir.File("Test_DldToBin.bin"));
  EXPECT_EQ(ConversionOutputPath(state, cmDefault), dir.File("Test_DefDldToBin.bin"));
  EXPECT_EQ(ConversionOutputPath(state, cmKey), dir.File("Test_KeyToBin.bin"));
}

}  // namespace
}  // namespace flashweld
