// verify's judgement, over reports read from images and containers built here, and unpack's
// choice of a container's mode.
#include <gtest/gtest.h>

#include "ImageBuilder.h"
#include "dld/DldWriter.h"
#include "dld/KeyCompression.h"
#include "parts/HeldImage.h"
#include "parts/ImageReport.h"

namespace flashweld {
namespace {

using test::Bytes;

// One checked partition of each outcome and one unchecked; block 0x1E is erased so that its
// CRC (0x8D812A84, that of 64 KiB of 0xFF) holds.
Bytes JudgedImage() {
  test::EditImageBuilder image;
  image.Entries({{"anchor", Bytes(100, 1)}})
      .Partitions({
          {1, 0x401E0000, 0x10000, 1, 0x8D812A84},  // holds its CRC
          {2, 0x40020000, 0x10000, 1, 0x12345678},  // stale
          {3, 0x40030000, 0x10000, 0, 0},           // not checked
          {4, 0x40200000, 0x10000, 1, 0},           // past the image
      });
  Bytes bytes = image.Edit();
  std::fill_n(bytes.begin() + 0x1E0000, 0x10000, 0xFF);
  return bytes;
}

ImageVerdict Judged(const Bytes& image) {
  test::TempProgramDir dir;
  test::WriteFile(dir.File("image.bin"), image);
  const ImageReport report = InspectImage(dir.File("image.bin"));
  EXPECT_EQ(report.problem, "");
  return JudgeImage(report);
}

TEST(JudgeImage, NamesEveryCheckedPartitionThatFailsAndABrokenKeyBlock) {
  const ImageVerdict verdict = Judged(JudgedImage());
  EXPECT_EQ(verdict.checked, 3) << "only partitions marked for checking count";
  std::vector<int> failed;
  for (const PartitionReport& p : verdict.failed) failed.push_back(p.index);
  EXPECT_EQ(failed, (std::vector<int>{1, 3})) << "a stale CRC and a block outside the file fail";
  EXPECT_FALSE(verdict.key_block_failed) << "a raw key block is not judged";
  EXPECT_EQ(verdict.problems(), 2);

  Bytes keyed = JudgedImage();
  Bytes key = *CompressKeyBlock(Bytes(0x10000, 0x5A));
  std::copy(key.begin(), key.end(), keyed.begin() + 0x180000);
  EXPECT_FALSE(Judged(keyed).key_block_failed) << "a compressed key block that decompresses";
  keyed[0x180000 + 84] -= 1;  // the stream now ends a byte early
  const ImageVerdict broken = Judged(keyed);
  EXPECT_TRUE(broken.key_block_failed) << "a compressed key block that does not decompress";
  EXPECT_EQ(broken.problems(), 3);
}

TEST(JudgeContainer, GivesTheModeOrTheFirstThingWrong) {
  const Bytes a(0x10000, 0x11);
  const Bytes b(0x8000, 0x22);
  const Bytes good =
      BuildDldContainer(test::SampleManufacturerBlock(0), {{"d0", 0, a}, {"d1", 0x10000, b}});
  Bytes bad_record = good;
  bad_record.back() ^= 1;
  const Bytes three = BuildDldContainer(test::SampleManufacturerBlock(0),
                                        {{"d0", 0, a}, {"d1", 0x10000, b}, {"d2", 0, b}});
  const struct {
    const char* what;
    Bytes container;
    std::string problem;  // empty: judged good
  } cases[] = {
      {"every record good", good, ""},
      {"a count of no kind", three, "partition count 3 names no container kind (70, 2 or 1)"},
      {"a bad checksum", bad_record, "checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempProgramDir dir;
    test::WriteFile(dir.File("c.dld"), c.container);
    const Checked<ConversionMode> mode = JudgeContainer(InspectContainer(dir.File("c.dld")));
    if (c.problem.empty()) {
      ASSERT_TRUE(mode) << mode.problem();
      EXPECT_EQ(*mode, cmDefault);
    } else {
      ASSERT_FALSE(mode);
      EXPECT_NE(mode.problem().find(c.problem), std::string::npos) << mode.problem();
    }
  }
}

// The declared count chooses the mode unless one is asked for; either way the count must be the
// mode's (70, 2 or 1 partitions).
TEST(UnpackMode, FollowsTheDeclaredCountAndRefusesAnotherKinds) {
  const struct {
    int count;
    std::optional<ConversionMode> asked;
    std::optional<ConversionMode> mode;
    std::string problem;
  } cases[] = {
      {70, std::nullopt, cmFullImage, ""},
      {2, std::nullopt, cmDefault, ""},
      {1, cmKey, cmKey, ""},
      {3, std::nullopt, std::nullopt, "partition count 3 names no container kind"},
      {2, cmKey, std::nullopt, "it declares 2 partitions, not the 1 of a key container"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const Checked<ConversionMode> mode = UnpackMode(c.count, c.asked);
    EXPECT_EQ(mode.problem(), c.problem);
    if (c.mode) {
      EXPECT_EQ(*mode, *c.mode);
    }
  }
}

}  // namespace
}  // namespace flashweld
