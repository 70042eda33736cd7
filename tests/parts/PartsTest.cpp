// The engines of extract, pack and diff, run in-process on files built here and by the sample
// maker: what they take apart, put back, refuse and compare.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ImageBuilder.h"
#include "checksum/Crc32Mpeg2.h"
#include "checksum/Sha256.h"
#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "image/ImageLayout.h"
#include "logo/StillPreviewModule.h"
#include "parts/Diff.h"
#include "parts/Extract.h"
#include "parts/Pack.h"
#include "platform/ByteOrder.h"
#include "platform/IoError.h"
#include "platform/RefusedInput.h"

namespace flashweld {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Json = nlohmann::json;

// Both values come from the build. The directory must end in a separator, because file names are
// appended to it directly.
const std::string kSamples = FLASHWELD_SAMPLES_PATH;
const std::string kBuiltPrograms = PROGRAM_DIR;

// Formats a checksum as diff prints it, with eight upper-case digits: 0x1A becomes 0x0000001A. The
// text takes 10 characters and a NUL, which fit the buffer.
std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Bytes Raw(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A raw key whose first bytes count up, as a key file might.
std::string ReadText(const std::string& path) {
  const Bytes bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Why the call was refused (RefusedInput or IoError); empty when it went through.
std::string Refusal(const std::function<void()>& call) {
  // Other exception types pass through and fail the test. As success gives an empty string,
  // looking for a non-empty message in the result also fails when nothing was refused.
  try {
    call();
    return "";
  } catch (const RefusedInput& refused) {
    return refused.what();
  } catch (const IoError& error) {
    return error.what();
  }
}

// Returns a result that carries both texts, so that a failed EXPECT_TRUE shows the actual message
// beside the wanted one.
testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" does not say \"" << part << "\"";
}

// Stands in for a decoder and answers with a problem. Extraction must still go through, with this
// text recorded in the manifest in place of a picture.
const StillPreviewer NoPreviews = [](std::span<const std::uint8_t>) -> Checked<StillPicture> {
  return Problem{"no previews in these tests"};
};

// A still as far as its headers tell: a sequence header with the low 12 bits of its size, a
// sequence extension with the high 2 bits, and filling.
Bytes StillHead(int width = 720, int height = 576, std::uint8_t fill = 0x11) {
  Bytes still(3000, fill);
  // The first 12 bytes are the sequence header and the next 8 the extension. The size fields in
  // both are overwritten below; the rest stays as given.
  const std::uint8_t headers[] = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00, 0x23, 0xFF, 0xFF,
                                  0xE0, 0x18, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01};
  std::copy(std::begin(headers), std::end(headers), still.begin());
  // Width and height share byte 5, 12 bits each. For 720 x 576, 0x2D0 and 0x240, bytes 4 to 6
  // become 2D 02 40. The casts drop the bits above the low 12, which go into the extension.
  still[4] = std::uint8_t(width >> 4);
  still[5] = std::uint8_t((width & 0x0F) << 4 | (height >> 8 & 0x0F));
  still[6] = std::uint8_t(height);
  // The two high bits of the width lie on either side of a byte boundary: bit 13 ends byte 17 and
  // bit 12 starts byte 18, with the two height bits behind it. A width of 4816 is 4096 + 720, so
  // bytes 4 to 6 look like 720 and only byte 18 changes, to 0x80.
  still[17] |= std::uint8_t(width >> 13 & 1);
  still[18] = std::uint8_t((width >> 12 & 1) << 7 | (height >> 12 & 3) << 5);
  return still;
}

// Gives each test its own temporary directory with freshly made samples, so tests may change or
// remove files freely. The helpers take a source apart, edit the manifest and compare two files
// through the same calls the tests examine.
class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample maker writes the files that the path members below point to. A fatal failure here
    // keeps the test body from running on missing samples.
    ASSERT_EQ(test::RunProgram(kSamples, {kBuiltPrograms + "image.cfg", samples}).exit_code, 0);
    // pack packs an image as a container by the program directory's configuration.
    fs::copy_file(kBuiltPrograms + "image.cfg", dir.File("image.cfg"));
  }
  // Returns the full path, so that a file can be written in the middle of an expression that needs
  // its name.
  std::string File(const std::string& name, const Bytes& bytes) {
    test::WriteFile(dir.File(name), bytes);
    return dir.File(name);
  }
  // Takes source apart into the folder name, as extract does.
  std::string Extract(const std::string& source, const std::string& name,
                      const StillPreviewer& preview = NoPreviews) {
    // Writes straight into the folder, without CheckExtractFolder or RemoveEarlierExtraction;
    // tests call those themselves where they matter. The result ends in a slash because callers
    // append the manifest's relative names to it.
    WriteParts(dir.File(name), ExtractParts(ReadHeld(source), preview));
    return dir.File(name) + "/";
  }
  Json Manifest(const std::string& parts) { return Json::parse(ReadText(parts + "manifest.json")); }
  void SetManifest(const std::string& parts, const Json& manifest) {
    test::WriteFile(parts + "manifest.json", Raw(manifest.dump(2)));
  }
  // The lines of the items that differ.
  std::vector<std::string> DiffLines(const std::string& a, const std::string& b) {
    // Returns the lines of the differences alone. What could not be compared is held elsewhere in
    // the result, so an empty list does not show that both files hold the same parts.
    std::vector<std::string> lines;
    for (const Difference& d : CompareHeld(ReadHeld(a), ReadHeld(b)).items) lines.push_back(d.line);
    return lines;
  }

  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  test::TempProgramDir dir;
  std::string samples = dir.File("samples");
  std::string demo = samples + "/demo.bin";
  std::string demo_dld = samples + "/demo_all.dld";
};

// A logo payload as the converter writes one: a sequence header, then fill.
Bytes Still(std::size_t size, std::uint8_t fill) {
  // The size must be at least 4, since the start code is copied over the first bytes of the fill.
  // That code is what pack looks for in a logo.
  Bytes still(size, fill);
  const std::uint8_t header[] = {0x00, 0x00, 0x01, 0xB3};
  std::copy(std::begin(header), std::end(header), still.begin());
  return still;
}

// Where diff says two payloads first differ.
std::string FirstByteDiffering(const Bytes& a, const Bytes& b) {
  // When one payload is the beginning of the other, the result is the length of the shorter one.
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return std::to_string(at);
}

TEST_F(PartsTest, ExtractThenPackGivesBackEveryKindByteForByte) {
  const std::string work = dir.File("demo_MergeDld.bin");
  // The work image has to exist before the merged image is assembled, because the latter is made
  // from both files.
  BuildWorkImage(demo, work);
  const std::string merged = dir.File("demo_MergeBin.bin");
  AssembleMergedBin(demo, work, merged);
  const Bytes built = test::ImageForParts(StillHead());
  // A work image is the edit image without its first 0x10000 bytes, so its offset 0 is edit offset
  // 0x10000.
  const Bytes built_work(built.begin() + 0x10000, built.end());
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"sample image", demo},
      {"its container", demo_dld},
      {"merged image", merged},
      {"work image", work},
      {"built image", File("built.bin", built)},
      {"built image's container", File("built.dld", test::PackWorkImage(built_work))},
      {"default container", File("default.dld", test::PackBlock(test::BlockNumbered(2), 2))},
      // A key partition shorter than its block, with bytes behind the last record.
      {"key container", File("key.dld",
                             [] {
                               // The partition is 0x8000 bytes, half of a 64 KiB block. The tail
                               // added behind it belongs to no record, and must still come back
                               // when the parts are packed.
                               Bytes container = test::PackBlock(Bytes(0x8000, 0x4B), 1);
                               container.insert(container.end(), {'t', 'a', 'i', 'l'});
                               return container;
                             }())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parts = Extract(c.source, std::string("parts-") + c.what);
    // The empty kind asks for the kind the parts were extracted from. The cases further down name
    // another one.
    const Packed back = PackParts(parts, "", "back", dir.Path());
    // FirstDifference gives the word same for equal inputs and otherwise describes the first
    // mismatch, which is easier to read than two dumps of 2 MiB.
    EXPECT_EQ(test::FirstDifference(back.bytes, test::ReadFile(c.source)), "same");
    EXPECT_TRUE(back.notes.empty()) << testing::PrintToString(back.notes);
    test::WriteFile(dir.File("back"), back.bytes);
    EXPECT_TRUE(CompareHeld(ReadHeld(c.source), ReadHeld(dir.File("back"))).same());
    // Writer and reader agree, and both are deterministic.
    EXPECT_EQ(PackParts(parts, "", "back", dir.Path()).bytes, back.bytes);
    // Extracts a second time in memory and compares with the folder on disk, so an order or a name
    // that varies between runs would show, and so would a fault in writing the files.
    const Parts again = ExtractParts(ReadHeld(c.source), NoPreviews);
    EXPECT_EQ(ManifestText(again.manifest), ReadText(parts + "manifest.json"));
    for (const ExtractedFile& file : again.files) {
      EXPECT_EQ(test::ReadFile(parts + file.name), file.bytes) << file.name;
    }
  }

  // Packed as another kind, the same image: as the window's own routines would write it.
  const std::string parts = Extract(demo, "as");
  const std::string dld_parts = Extract(demo_dld, "as-dld");
  // The expected bytes come from the conversion routine and not from the extract and pack code, so
  // the two are checked against each other.
  ASSERT_TRUE(ConvertDldToBin(demo_dld, cmFullImage, dir.File("converted.bin")));
  Bytes converted = test::ReadFile(dir.File("converted.bin"));
  // Brings the converted file to 2 MiB, the size of an edit image, before it is compared with what
  // pack makes.
  converted.resize(0x200000);
  const struct {
    std::string parts;
    const char* as;
    Bytes expected;
  } conversions[] = {
      {parts, "work", test::ReadFile(work)},
      {parts, "merged", test::ReadFile(merged)},
      {dld_parts, "edit", converted},
  };
  for (const auto& c : conversions) {
    SCOPED_TRACE(c.as);
    EXPECT_EQ(
        test::FirstDifference(PackParts(c.parts, c.as, "as.out", dir.Path()).bytes, c.expected),
        "same");
  }
  // An image packed as a container converts back to its work image.
  test::WriteFile(dir.File("as.dld"), PackParts(parts, "dld", "as.dld", dir.Path()).bytes);
  // Converts the packed container back with the other routine. Its output is compared from 0x10000
  // on, the part that a work image holds.
  ASSERT_TRUE(ConvertDldToBin(dir.File("as.dld"), cmFullImage, dir.File("as.bin")));
  const Bytes back = test::ReadFile(dir.File("as.bin"));
  EXPECT_EQ(test::FirstDifference(Bytes(back.begin() + 0x10000, back.begin() + 0x200000),
                                  test::ReadFile(work)),
            "same");
}

TEST_F(PartsTest, ExtractNamesFilesSafelyAndDescribesThem) {
  const std::string source = File("built.bin", test::ImageForParts(StillHead()));
  // Counts the calls, because the previewer must be asked for the one still in the image and not
  // for the other payloads.
  int previewed = 0;
  const StillPreviewer preview = [&previewed](std::span<const std::uint8_t> stream) {
    ++previewed;
    EXPECT_TRUE(LooksLikeMpegStill(stream));
    // Four bytes are enough as a picture: extraction stores what the previewer returns, and the
    // test looks for these same bytes in the preview file.
    return Checked<StillPicture>(StillPicture{{0x89, 'P', 'N', 'G'}, 720, 576});
  };
  const std::string parts = Extract(source, "parts", preview);
  const Json manifest = Manifest(parts);
  EXPECT_EQ(manifest["flashweld-manifest"], 1);
  EXPECT_EQ(manifest["source"]["kind"], "edit");
  EXPECT_EQ(manifest["source"]["size"], 0x200000);
  EXPECT_EQ(manifest["modeid"], "MODE\u00E9X");
  std::vector<std::string> files;
  // Collected in directory order, so the expected list checks the numbering in escaped names too:
  // entry03 is the entry with index 3.
  for (const Json& entry : manifest["entries"]) files.push_back(entry["file"]);
  // A name is kept where it makes a harmless file name of its own; else it is escaped.
  EXPECT_EQ(files,
            (std::vector<std::string>{"entries/anchor.bin", "entries/modelid.bin",
                                      "entries/boot.m2v", "entries/entry03~%2E%2E%2Fevil.bin",
                                      "entries/entry04~menu.bin", "entries/entry05~MENU.bin",
                                      "entries/entry06~.bin", "entries/entry07~caf%E9.bin"}));
  // The names of entries 4 and 5 differ only in case and would collide on some file systems, so
  // both are escaped. Reading the second one back shows that it was not overwritten by the first.
  EXPECT_EQ(test::ReadFile(parts + "entries/entry05~MENU.bin"), Bytes(20, 5));
  EXPECT_EQ(manifest["entries"][5]["alt_size"], 20);

  // Only the still is shown, and what the previewer makes or says is kept.
  ASSERT_EQ(previewed, 1);
  EXPECT_EQ(manifest["entries"][2]["preview"],
            Json::parse(R"({"file": "previews/boot.png", "width": 720, "height": 576})"));
  EXPECT_EQ(test::ReadFile(parts + "previews/boot.png"), Bytes({0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(manifest["entries"].size(), 8u);
  EXPECT_FALSE(manifest["entries"][3].contains("preview"));
  // Extracts the same image with a previewer that fails. The payload file must be the same, and
  // only the preview record changes.
  const std::string bare = Extract(source, "bare");
  EXPECT_EQ(Manifest(bare)["entries"][2]["preview"],
            Json::parse(R"({"file": null, "problem": "no previews in these tests"})"));
  EXPECT_EQ(test::ReadFile(bare + "entries/boot.m2v"), test::ReadFile(parts + "entries/boot.m2v"));

  // The key block as stored and as it decompresses; the stale checksum as it stands.
  EXPECT_EQ(manifest["key_block"]["compressed"], true);
  // The folder holds the key in both forms; this file is the decompressed one and must equal the
  // key from which the image was built.
  EXPECT_EQ(test::ReadFile(parts + "key.raw"), test::RawKey(0x40));
  // Extraction reports a wrong stored checksum and keeps its value. Correcting it here would make
  // an untouched folder pack into a different image.
  EXPECT_EQ(manifest["partitions"][1]["crc_stored"], 0x12345678);
  EXPECT_EQ(manifest["partitions"][1]["status"], "stale");
  EXPECT_EQ(manifest["partitions"][0]["status"], "ok");
  std::vector<std::string> regions;
  std::uint64_t covered = 0;
  for (const Json& region : manifest["regions"]) {
    regions.push_back(region["file"]);
    // A region's file must be as long as the manifest says, or the sum below would count bytes
    // that no file holds.
    EXPECT_EQ(test::ReadFile(parts + region["file"].get<std::string>()).size(), region["length"]);
    covered += region["length"].get<std::uint64_t>();
  }
  EXPECT_EQ(covered, 0x200000u);  // the regions cover the image, each byte once
  EXPECT_EQ(regions.front(), "first-block.bin");
  EXPECT_EQ(regions.back(), "rest.bin");

  // A folder that holds files is written into only when asked.
  EXPECT_TRUE(
      Contains(Refusal([&] { CheckExtractFolder(parts, false); }), "is not empty: give --force"));
  EXPECT_NO_THROW(CheckExtractFolder(parts, true));
  EXPECT_TRUE(Contains(Refusal([&] { CheckExtractFolder(parts + "manifest.json", true); }),
                       "exists and is no folder"));
  // A folder that does not exist yet is accepted without force, as there is nothing in it to
  // overwrite.
  EXPECT_NO_THROW(CheckExtractFolder(dir.File("not-yet"), false));

  // A container's records are kept as stored, so that its unchanged partitions go back as
  // they were.
  const std::string dld_parts = Extract(demo_dld, "dld-parts");
  const Json dld = Manifest(dld_parts);
  EXPECT_EQ(dld["container"]["mode"], "image");
  // One header and a descriptor and data record for each of the 70 partitions: 1 + 2 * 70 = 141.
  // Record 2 is therefore the data of partition 0.
  ASSERT_EQ(dld["container"]["records"].size(), 141u);
  EXPECT_EQ(dld["container"]["records"][2]["file"], "records/002-data-00.rec");
  EXPECT_EQ(dld["container"]["partitions"][30]["name"], "tail1");
  const Bytes container = test::ReadFile(demo_dld);
  const Bytes record = test::ReadFile(dld_parts + "records/002-data-00.rec");
  const std::size_t at = dld["container"]["records"][2]["offset"];
  // Compares the record's file with the container at the offset that the manifest gives, which
  // checks the offset and the stored bytes together.
  EXPECT_TRUE(std::equal(record.begin(), record.end(), container.begin() + std::ptrdiff_t(at)));
}

// The previewer is asked only for a still whose every sequence header and extension declare a
// size of the device's stills; any other gets the reason instead, and nothing is decoded.
TEST_F(PartsTest, ExtractPreviewsOnlyStillsOfTheDeviceSizes) {
  const std::string device = "; a still of this device is 720 x 576 or 720 x 480";
  // Starts with an acceptable 720 x 576 header and gets a second one at byte 1000, so a check that
  // stops at the first header would let it through.
  Bytes later_header = StillHead();
  // 8191 is 0x1FFF, so all 12 low bits are set and bit 12 comes from the extension. Copying 20
  // bytes takes both headers along.
  const Bytes wide = StillHead(8191, 8191);
  std::copy(wide.begin(), wide.begin() + 20, later_header.begin() + 1000);
  const struct {
    const char* what;
    Bytes still;
    std::string problem;  // empty: previewed
  } cases[] = {
      {"720 x 576", StillHead(720, 576), ""},
      {"720 x 480", StillHead(720, 480), ""},
      {"16000 x 16000", StillHead(16000, 16000), "declares 16000 x 16000" + device},
      {"widened by the extension alone", StillHead(720 + 4096, 576),
       "declares 4816 x 576" + device},
      {"turned on its side", StillHead(576, 720), "declares 576 x 720" + device},
      {"a later sequence header", later_header, "declares 8191 x 8191" + device},
      {"cut inside the header", Bytes{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02},
       "ends inside a sequence header, so the picture's size is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int previewed = 0;
    const StillPreviewer preview = [&previewed](std::span<const std::uint8_t>) {
      ++previewed;
      return Checked<StillPicture>(StillPicture{{0x89, 'P', 'N', 'G'}, 720, 576});
    };
    // Nothing is written to a folder here: the manifest is read from memory, where entry 2 is the
    // still called boot.
    const Parts parts =
        ExtractParts(ReadHeld(File("still.bin", test::ImageForParts(c.still))), preview);
    const Json shown = parts.manifest.document["entries"][2]["preview"];
    if (c.problem.empty()) {
      EXPECT_EQ(previewed, 1);
      EXPECT_EQ(shown["file"], "previews/boot.png");
    } else {
      // The count matters as much as the message: the refusal has to come before the previewer is
      // called.
      EXPECT_EQ(previewed, 0);
      EXPECT_EQ(shown, Json({{"file", nullptr}, {"problem", c.problem}}));
    }
  }
}

// A payload that many entries share is decoded once, and every entry still gets its own preview
// of its own payload, or the same reason why there is none.
TEST_F(PartsTest, ExtractDecodesAPayloadSharedByEntriesOnce) {
  const Bytes pal = StillHead(720, 576);
  const Bytes ntsc = StillHead(720, 480);
  // The same size as the first still but another fill, which the previewer below recognises. It
  // must count as a payload of its own although its headers are equal.
  const Bytes damaged = StillHead(720, 576, 0x22);
  std::vector<test::TestEntry> entries = {{"anchor", Bytes(16, 1)}};
  std::vector<const Bytes*> held;
  for (int i = 0; i < 55; ++i) {
    // Of the 55 entries, 5 take the 480-line still, 5 the damaged one and 45 the third. The
    // reference binds to one of the three objects without a copy, which the address comparisons
    // below depend on.
    const Bytes& payload = i % 11 == 3 ? ntsc : i % 11 == 7 ? damaged : pal;
    // Entries with the same payload get the same offset and so share its bytes in the image. A
    // still takes 3000 bytes, 0xBB8, so the one at 0x100 ends at 0xCB8, before the next at 0x1000.
    const std::int32_t offset = &payload == &pal ? 0x100 : &payload == &ntsc ? 0x1000 : 0x2000;
    char name[8];
    std::snprintf(name, sizeof name, "logo%02d", i);
    entries.push_back({name, payload, 0, 0, offset});
    // Remembers which payload an entry got. The pointers refer to the three locals above, which
    // live until the end of the test.
    held.push_back(&payload);
  }
  test::EditImageBuilder image;
  image.Entries(entries).Manufacturer(test::SampleManufacturerBlock(0));
  std::map<std::string, int> asked;  // by the stream's SHA-256
  const StillPreviewer preview = [&asked](std::span<const std::uint8_t> stream) {
    ++asked[Sha256Hex(stream)];
    // Byte 100 lies in the filling, behind the headers, and is 0x22 only in the damaged still.
    if (stream[100] == 0x22) return Checked<StillPicture>(Problem{"damaged"});
    // Byte 6 of the stream is the low byte of the height: 0x40 for 576 and 0xE0 for 480. Putting
    // it into the picture ties a preview to the payload it was made from.
    return Checked<StillPicture>(
        StillPicture{{0x89, 'P', 'N', 'G', stream[6]}, 720, stream[6] == 0x40 ? 576 : 480});
  };
  const std::string parts = Extract(File("shared.bin", image.Edit()), "shared", preview);
  EXPECT_EQ(asked, (std::map<std::string, int>{
                       {Sha256Hex(pal), 1}, {Sha256Hex(ntsc), 1}, {Sha256Hex(damaged), 1}}));
  const Json manifest = Manifest(parts);
  ASSERT_EQ(manifest["entries"].size(), 56u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    // The anchor is entry 0, so payload i belongs to manifest entry i + 1.
    const Json& shown = manifest["entries"][i + 1]["preview"];
    if (held[i] == &damaged) {
      EXPECT_EQ(shown, Json({{"file", nullptr}, {"problem", "damaged"}}));
      continue;
    }
    const std::string file =
        "previews/" + manifest["entries"][i + 1]["name"].get<std::string>() + ".png";
    EXPECT_EQ(shown,
              Json({{"file", file}, {"width", 720}, {"height", held[i] == &pal ? 576 : 480}}));
    // Each entry has a preview file under its own name even where the decoding was shared, and the
    // last byte shows that it came from the right still.
    EXPECT_EQ(test::ReadFile(parts + file), Bytes({0x89, 'P', 'N', 'G', (*held[i])[6]}));
  }
}

// Each edit is packed and compared with the extracted source: diff names exactly what changed,
// and verify finds every checked partition's checksum fresh.
TEST_F(PartsTest, PackTakesEditsAsStartTakesThemAndDiffNamesThem) {
  const std::string built = File("built.bin", test::ImageForParts(StillHead()));
  struct Case {
    const char* what;
    std::string source;
    std::function<void(const std::string& parts)> edit;
    // Expected lines of diff; one that ends in "..." is a prefix.
    std::vector<std::string> lines;
  };
  const auto replace = [](const std::string& file, Bytes bytes) {
    return [file, bytes](const std::string& parts) { test::WriteFile(parts + file, bytes); };
  };
  // Inverts one byte of an extracted file. XOR with 0xFF changes any value, so the edit cannot
  // turn out to be no edit.
  const auto flip = [](const std::string& file, std::size_t at) {
    return [file, at](const std::string& parts) {
      Bytes bytes = test::ReadFile(parts + file);
      bytes[at] ^= 0xFF;
      test::WriteFile(parts + file, bytes);
    };
  };
  // The logo as the sample stores it: 0x3000 bytes from 0x18010 on, which is the size of 12288
  // that the expected line names.
  const Bytes old_boot = [&] {
    const Bytes image = test::ReadFile(demo);
    return Bytes(image.begin() + 0x18010, image.begin() + 0x1B010);
  }();
  // The new ModeID also changes the entry that stores it: 11 characters become 3, and S against N
  // already differs at byte 0.
  const std::string modelid_line = "entry \"modelid\": size 11 -> 3, crc32 " +
                                   Hex8(Crc32Mpeg2(Raw("ST51XX-DEMO"))) + " -> " +
                                   Hex8(Crc32Mpeg2(Raw("NEW"))) + ", first difference at byte 0";
  // The expected lines stand in the order in which diff reports them, and the comparison below
  // goes by position. Checksums of rewritten blocks are left open by a prefix.
  const Case cases[] = {
      {"ModeID",
       demo,
       [this](const std::string& parts) {
         Json manifest = Manifest(parts);
         manifest["modeid"] = "NEW";
         SetManifest(parts, manifest);
       },
       {"modeid: \"ST51XX-DEMO\" -> \"NEW\"", modelid_line,
        "partition 0 (flash 0x40010000): stored ..."}},
      {"ModeID of a container",
       demo_dld,
       [this](const std::string& parts) {
         Json manifest = Manifest(parts);
         manifest["modeid"] = "NEW";
         SetManifest(parts, manifest);
       },
       {"modeid: \"ST51XX-DEMO\" -> \"NEW\"", modelid_line,
        "partition 0 (flash 0x40010000): stored ..."}},
      {"logo",
       demo,
       replace("entries/boot.bin", Still(20000, 0x5A)),
       {"entry \"boot\": size 12288 -> 20000, crc32 " + Hex8(Crc32Mpeg2(old_boot)) + " -> " +
            Hex8(Crc32Mpeg2(Still(20000, 0x5A))) + ", first difference at byte " +
            FirstByteDiffering(old_boot, Still(20000, 0x5A)),
        "partition 0 (flash 0x40010000): stored ...", "partition 1 (flash 0x40020000): stored ...",
        // The entry behind the logo moved: its offset in the directory changed.
        "directory entries: 4 bytes differ, first at 0x17ECC0"}},
      {"default block",
       demo,
       replace("default.bin", Bytes(0x20000, 0x3C)),
       {"partition 4 (flash 0x40190000): stored ...",
        "default block: 131072 bytes differ, first at byte 0x0000"}},
      {"raw key, compressed on the way",
       demo,
       replace("key.bin", test::RawKey(0)),
       {"partition 3 (flash 0x40180000): stored ...",
        "key block (compared decompressed): 16 bytes differ, first at byte 0x0000"}},
      // Every checked partition is refreshed, the one that was stale included.
      {"decompressed key",
       built,
       replace("key.raw", test::RawKey(0x41)),
       {"partition 1 (flash 0x40020000): stored 0x12345678 -> ...",
        "partition 2 (flash 0x40180000): stored ...",
        "key block (compared decompressed): 16 bytes differ, first at byte 0x0000"}},
      {"rest",
       demo,
       flip("rest.bin", 0x100),
       {"partition 5 (flash 0x401B0000): stored ...",
        "rest: 1 byte differs, first at byte 0x0100"}},
      // No partition covers the first block: the checksums stay as they were.
      {"first block",
       demo,
       flip("first-block.bin", 3),
       {"first block: 1 byte differs, first at byte 0x0003"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parts = Extract(c.source, std::string("parts-") + c.what);
    c.edit(parts);
    // Folder and output file are named after the case. The check of unchanged records behind the
    // loop opens them again by these names, so renaming the container case means changing it there
    // too.
    const std::string out = dir.File(std::string("out-") + c.what);
    test::WriteFile(out, PackParts(parts, "", out, dir.Path()).bytes);
    const std::vector<std::string> lines = DiffLines(c.source, out);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& expected = c.lines[i];
      if (expected.ends_with("...")) {
        // Drops the three dots and asks for a match at position 0, so the rest of the line may be
        // anything.
        EXPECT_EQ(lines[i].rfind(expected.substr(0, expected.size() - 3), 0), 0u) << lines[i];
      } else {
        EXPECT_EQ(lines[i], expected);
      }
    }
    // A container is judged by its records. An image is judged by its checked partitions, where
    // even a checksum that was stale in the source must now hold, and by its key block.
    if (LooksLikeContainer(out)) {
      EXPECT_TRUE(JudgeContainer(InspectContainer(out))) << "every record good";
    } else {
      const ImageVerdict verdict = JudgeImage(InspectImage(out));
      EXPECT_EQ(verdict.failed.size(), 0u) << "checked partitions hold their CRC";
      EXPECT_FALSE(verdict.key_block_failed) << "the key block decompresses";
    }
  }

  // A container's unchanged partitions go back as their stored records: only the ModeID's
  // block and the partition table's were compressed again.
  const std::string again = Extract(dir.File("out-ModeID of a container"), "again");
  const std::string before = dir.File("parts-ModeID of a container") + "/";
  std::vector<int> rewritten;
  for (int record = 0; record < 141; ++record) {
    char name[48];
    // Odd records are descriptors and even ones data, and both records of partition n yield n: 45
    // and 46 give 22. Record 0 is the header and gets its fixed name on the next line.
    std::snprintf(name, sizeof name, "records/%03d-%s-%02d.rec", record,
                  record % 2 == 1 ? "descriptor" : "data", (record - 1) / 2);
    const std::string file = record == 0 ? "records/000-header.rec" : name;
    if (test::ReadFile(again + file) != test::ReadFile(before + file)) rewritten.push_back(record);
  }
  // Partition n owns records 2n + 1 and 2n + 2, so partition 0 gives 1 and 2, and partition 22
  // gives 45 and 46. The other 137 records must be copied as stored.
  EXPECT_EQ(rewritten, (std::vector<int>{1, 2, 45, 46}));  // partitions 0 and 22
}

TEST_F(PartsTest, PackRefusesWhatStartWouldRefuseNamingFileAndNumbers) {
  const std::string built = File("built.bin", test::ImageForParts(StillHead()));
  test::EditImageBuilder full;
  // The file data area runs from 0x10000 to the directory at 0x17EC00, 0x16EC00 bytes. The anchor
  // declares all but 0x100 of them, so a logo of 512 bytes cannot fit.
  full.Entries({{.name = "anchor", .declared = 0x16EC00 - 0x100},
                {"modelid", Raw("M")},
                {"boot", Bytes(16, 2)}})
      .Manufacturer(test::SampleManufacturerBlock(0));
  const std::string full_image = File("full.bin", full.Edit());
  const std::string key_dld = File("key.dld", test::PackBlock(test::RawKey(1), 1));
  // Makes an edit that reads the extracted manifest, changes it in place and writes it back, so
  // the rest of the folder still matches its source.
  const auto set_manifest = [this](std::function<void(Json&)> change) {
    return [this, change](const std::string& parts) {
      Json manifest = Manifest(parts);
      change(manifest);
      SetManifest(parts, manifest);
    };
  };
  const auto replace = [](const std::string& file, Bytes bytes) {
    return [file, bytes](const std::string& parts) { test::WriteFile(parts + file, bytes); };
  };
  // The fixed seed gives the same bytes on each run. Random data hardly compresses, so 64 KiB of
  // it cannot shrink to the room a compressed key has.
  std::mt19937 random(7);
  Bytes noise(0x10000);
  for (auto& b : noise) b = std::uint8_t(random());
  // A key in the compressed layout whose stream is cut to half its length.
  Bytes broken_key = *CompressKeyBlock(test::RawKey(1));
  // Halves the stored length of the stream and leaves the stream itself alone. The block still
  // looks compressed, so the refusal has to come from trying to decompress it.
  WriteU32Le(broken_key, kKeyStreamLengthOffset, ReadU32Le(broken_key, kKeyStreamLengthOffset) / 2);
  struct Case {
    const char* what;
    std::string source;
    std::function<void(const std::string& parts)> edit;
    std::string error;
    // The kind to pack as; empty keeps the kind of the source. The default lets most cases leave
    // it out.
    std::string as = "";
  };
  // The large offsets are built to look right when cut to 32 bits: 65536 + 4294967296 is
  // 4295032832, whose low 32 bits are 65536 again. A reader that narrows too early would accept
  // them.
  const Case cases[] = {
      {"logo too large", demo, replace("entries/boot.bin", Still(40000, 1)),
       "40000 bytes; the logo of entry 2 (\"boot\") holds 1 to 32768"},
      {"logo that is no still", demo, replace("entries/boot.bin", Raw("just some text here")),
       "boot.bin\": the logo of entry 2 (\"boot\") must be an MPEG-2 still, which starts with a "
       "sequence header (00 00 01 B3)"},
      {"payload too large", built, replace("entries/entry03~%2E%2E%2Fevil.bin", Bytes(65537, 1)),
       "65537 bytes; entry 3 (\"../evil\") holds at most 65536"},
      {"no room", full_image, replace("entries/boot.bin", Still(0x200, 1)),
       "512 bytes (512 with alignment) do not fit entry 2 (\"boot\"): 240 bytes are free"},
      {"default block size", demo, replace("default.bin", Bytes(1000, 1)),
       "1000 bytes; the region \"default_block\" is 131072"},
      {"incompressible key", demo, replace("key.bin", noise),
       "the key block does not compress into the 65448 bytes"},
      {"both key files", built,
       [&](const std::string& parts) {
         // Each file would be a valid edit by itself; together they give two different keys, and
         // pack must not choose between them.
         replace("key.raw", test::RawKey(2))(parts);
         replace("key.bin", test::RawKey(3))(parts);
       },
       "were both changed"},
      {"anchor entry", demo, replace("entries/bootloader.bin", Bytes(0x8000, 1)),
       "anchors the layout"},
      {"ModeID's file", demo, replace("entries/modelid.bin", Raw("X")), "through \"modeid\""},
      {"ModeID too long", demo, set_manifest([](Json& m) { m["modeid"] = std::string(21, 'M'); }),
       "21 characters; the ModeID takes at most 20"},
      {"ModeID beyond Latin-1", demo,
       set_manifest([](Json& m) { m["modeid"] = "CAF\xC3\x89-\xE2\x82\xAC"; }), "U+20AC"},
      {"a described field changed", demo,
       set_manifest([](Json& m) { m["entries"][2]["size"] = 300; }),
       "/entries/2/size is 300, but the files hold 12288"},
      {"the directory changed", demo, replace("directory.bin", Bytes(0xF00, 0)),
       "pack lays the directory"},
      {"a name leaving the folder", demo,
       set_manifest([](Json& m) { m["regions"][9]["file"] = "../samples/demo.bin"; }),
       "names the file \"../samples/demo.bin\": only files inside the folder are read"},
      {"another manifest version", demo, set_manifest([](Json& m) { m["flashweld-manifest"] = 2; }),
       "manifests of version 1"},
      {"a compressed key that does not decompress", demo, replace("key.bin", broken_key),
       "key.bin\": the key block is in the compressed layout, but "},
      {"a manifest nested 50,000 deep", demo,
       replace("manifest.json", Raw(std::string(50000, '[') + std::string(50000, ']'))),
       "manifest.json\" nests deeper than 64 levels; a manifest has four"},
      {"a manifest that is no JSON", demo, replace("manifest.json", Raw("{ not json")),
       "manifest.json\" is no JSON"},
      {"an unknown source kind", demo, set_manifest([](Json& m) { m["source"]["kind"] = "bogus"; }),
       "source kind \"bogus\" is none of edit, work, merged, dld"},
      {"a field of the wrong type", demo,
       set_manifest([](Json& m) { m["regions"][0]["offset"] = "zero"; }),
       "manifest.json\": /regions/0/offset is \"zero\", but the layout of edit sources has 0"},
      // Numbers are read whole, never cut to 32 bits, and every structural field is checked.
      {"a region's offset 2^32 too large", demo,
       set_manifest([](Json& m) { m["regions"][1]["offset"] = 0x10000 + (1ull << 32); }),
       "manifest.json\": /regions/1/offset is 4295032832, but the layout of edit sources has "
       "65536: the manifest describes the files"},
      {"a region's length 2^32 too large", demo,
       set_manifest([](Json& m) { m["regions"][9]["length"] = 0x50000 + (1ull << 32); }),
       "/regions/9/length is 4295294976, but the layout of edit sources has 327680"},
      {"an entry's offset 2^32 too large", demo,
       set_manifest([](Json& m) { m["entries"][2]["offset"] = 32784 + (1ull << 32); }),
       "/entries/2/offset is 4295000080, but the files hold 32784"},
      {"a partition's length 2^64 - 1", demo,
       set_manifest([](Json& m) { m["partitions"][0]["length"] = ~0ull; }),
       "/partitions/0/length is 18446744073709551615, but the files hold 65536"},
      {"a number written as a fraction", demo,
       set_manifest([](Json& m) { m["entry_count"] = 5.0; }),
       "/entry_count is 5.0, but the files hold 5"},
      {"partition_count", demo, set_manifest([](Json& m) { m["partition_count"] = 7; }),
       "/partition_count is 7, but the files hold 6"},
      {"free_space", demo, set_manifest([](Json& m) { m["free_space"] = 0; }),
       "/free_space is 0, but the files hold 1432560"},
      {"an entry's length", demo, set_manifest([](Json& m) { m["entries"][2]["length"] = 1; }),
       "/entries/2/length is 1, but the files hold 12288"},
      {"layout", demo, set_manifest([](Json& m) { m["layout"] = "key block"; }),
       "/layout is \"key block\", but the files hold \"image\""},
      {"the source's size", demo, set_manifest([](Json& m) { m["source"]["size"] = 1; }),
       "/source/size is 1, but the files hold 2097152"},
      {"the key block's layout", demo,
       set_manifest([](Json& m) { m["key_block"]["compressed"] = true; }),
       "/key_block/compressed is true, but the files hold false"},
      {"a record's offset 2^32 too large", demo_dld,
       set_manifest([](Json& m) { m["container"]["records"][3]["offset"] = 5320 + (1ull << 32); }),
       "/container/records/3/offset is 4294972616, but the files hold 5320"},
      {"the container's partition count", demo_dld,
       set_manifest([](Json& m) { m["container"]["partition_count"] = 71; }),
       "/container/partition_count is 71, but the files hold 70"},
      {"a container partition's name", demo_dld,
       set_manifest([](Json& m) { m["container"]["partitions"][30]["name"] = "x"; }),
       "/container/partitions/30/name is \"x\", but the files hold \"tail1\""},
      {"the container's size", demo_dld, set_manifest([](Json& m) { m["source"]["size"] = 85431; }),
       "/source/size is 85431, but the files hold 85430"},
      // A container packed as an image still has its records checked.
      {"a record's length, packed as an image", demo_dld,
       set_manifest([](Json& m) { m["container"]["records"][0]["length"] = 1; }),
       "/container/records/0/length is 1, but the files hold ", "edit"},
      {"a missing file", demo, [](const std::string& parts) { fs::remove(parts + "rest.bin"); },
       "rest.bin\": No such file"},
      {"a change no partition holds", demo_dld, replace("first-block.bin", Bytes(0x10000, 0)),
       "cannot hold the change at offset 0x000000 (65536 bytes differ): no partition covers it"},
      {"a changed record", demo_dld, replace("records/004-data-01.rec", Bytes(10, 1)),
       "records go back as they were stored"},
      {"a key container as an image", key_dld, [](const std::string&) {},
       "a key block container packs only as dld, not as edit", "edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parts = Extract(c.source, std::string("parts-") + c.what);
    c.edit(parts);
    // The test asks for a part of the message with the file or field and the numbers, so a refusal
    // for another reason does not count.
    EXPECT_TRUE(Contains(Refusal([&] { PackParts(parts, c.as, "out", dir.Path()); }), c.error));
  }
}

// A name that Windows takes for a device, in any case and with any extension, is escaped on
// every system, so that an extracted folder can be copied there; names that only look alike
// stay plain.
TEST_F(PartsTest, ExtractEscapesDeviceNamesOnEverySystem) {
  // A name that has to be escaped loses its dots too: nul.txt becomes nul%2Etxt behind its number,
  // while nullish.txt keeps its dot. The number in the file name is the entry's index in the
  // directory.
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"CON", "entries/entry01~CON.bin"},
      {"Con", "entries/entry02~Con.bin"},
      {"nul.txt", "entries/entry03~nul%2Etxt.bin"},
      {"aux", "entries/entry04~aux.bin"},
      {"PRN.a.b", "entries/entry05~PRN%2Ea%2Eb.bin"},
      {"com1", "entries/entry06~com1.bin"},
      {"COM9.dat", "entries/entry07~COM9%2Edat.bin"},
      {"Lpt1", "entries/entry08~Lpt1.bin"},
      {"lpt9", "entries/entry09~lpt9.bin"},
      {"COM0", "entries/entry10~COM0.bin"},
      {"console", "entries/console.bin"},
      {"nullish.txt", "entries/nullish.txt.bin"},
      {"com10", "entries/com10.bin"},
      {"lpt", "entries/lpt.bin"},
      {"auxiliary", "entries/auxiliary.bin"},
      {"my.con", "entries/my.con.bin"},
  };
  // The anchor takes index 0, so the first case is entry 1, as the expected file names require.
  std::vector<test::TestEntry> entries = {{"anchor", Bytes(16, 1)}};
  for (const auto& c : cases) entries.push_back({c.name, Bytes(4, 2)});
  test::EditImageBuilder image;
  image.Entries(entries).Manufacturer(test::SampleManufacturerBlock(0));
  const std::string parts = Extract(File("devices.bin", image.Edit()), "devices");
  const Json manifest = Manifest(parts);
  // Fatal, since the loop reads entry i + 1 for each case.
  ASSERT_EQ(manifest["entries"].size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(manifest["entries"][i + 1]["file"], cases[i].file);
    // Opens the file by its expected name, so the manifest and the folder are both checked.
    EXPECT_EQ(test::ReadFile(parts + cases[i].file), Bytes(4, 2));
  }
  // And the folder packs back into the same image.
  EXPECT_EQ(test::FirstDifference(PackParts(parts, "", "back", dir.Path()).bytes, image.Edit()),
            "same");
}

// Every file of a folder, by its name relative to the folder.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> files;
  // The iterator does not descend into linked folders, so nothing behind a link is listed.
  // Directories get a slash at the end, which tells an empty folder from a file and shows when one
  // is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files.insert(fs::relative(entry.path(), folder).generic_string() +
                 (entry.is_directory() ? "/" : ""));
  }
  return files;
}

// Extracting again over an earlier extraction leaves none of its files beside the new ones, and
// removes nothing else: not the user's files, nothing outside the folder, nothing through a link.
TEST_F(PartsTest, ExtractAgainRemovesOnlyWhatTheEarlierManifestListed) {
  const std::string built = File("built.bin", test::ImageForParts(StillHead()));
  const StillPreviewer preview = [](std::span<const std::uint8_t>) {
    return Checked<StillPicture>(StillPicture{{0x89, 'P', 'N', 'G'}, 720, 576});
  };
  const std::string parts = Extract(built, "parts", preview);
  // Two files of the user, one at the top and one inside a folder that extraction itself made. The
  // second keeps entries/ from being empty after the removal.
  test::WriteFile(parts + "notes.txt", Raw("mine"));
  test::WriteFile(parts + "entries/mine.txt", Raw("mine too"));
  // The manifest does not list itself but is removed as well, hence one more than the extracted
  // files.
  const std::size_t listed = ExtractParts(ReadHeld(built), preview).files.size() + 1;
  EXPECT_EQ(RemoveEarlierExtraction(parts), listed);
  const Parts demo_parts = ExtractParts(ReadHeld(demo), NoPreviews);
  WriteParts(parts, demo_parts);
  // What must remain or come back besides the new files. The first extraction's previews/ folder
  // is absent here, so a folder left empty has to disappear too.
  std::set<std::string> expected = {"manifest.json", "notes.txt", "entries/", "entries/mine.txt"};
  for (const ExtractedFile& file : demo_parts.files) expected.insert(file.name);
  EXPECT_EQ(FilesIn(parts), expected);  // no boot.m2v, previews/ or key.raw left
  // A folder that does not exist means there is no earlier extraction, which counts as nothing
  // removed and is no error.
  EXPECT_EQ(RemoveEarlierExtraction(dir.File("no-such-folder")), 0u);

  // Refused before anything is removed.
  const std::string outside = File("outside.txt", Raw("precious"));
  const auto set_manifest = [this](std::function<void(Json&)> change) {
    return [this, change](const std::string& folder) {
      Json manifest = Manifest(folder);
      change(manifest);
      SetManifest(folder, manifest);
    };
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> edit;
    std::string error;
  };
  std::vector<Case> cases = {
      {"a listed name outside the folder",
       set_manifest([](Json& m) { m["entries"][1]["file"] = "../outside.txt"; }),
       "manifest.json\" names the file \"../outside.txt\", which is not inside the folder: "
       "nothing is removed or written"},
      {"a manifest that is no JSON",
       [](const std::string& folder) { test::WriteFile(folder + "manifest.json", Raw("{")); },
       "manifest.json\" is no JSON: the earlier extraction's files cannot be told: nothing is "
       "removed or written; empty the folder or give another"},
      {"a listed name that is a folder",
       [](const std::string& folder) {
         // A directory takes the place of a listed file; its name alone would still match the
         // manifest.
         fs::remove(folder + "rest.bin");
         fs::create_directory(folder + "rest.bin");
       },
       "rest.bin\" is not a regular file: nothing is removed"},
  };
#ifndef _WIN32
  cases.push_back({"a listed file that is a link",
                   [&outside](const std::string& folder) {
                     // The link has the listed name but leads to the file outside, so following it
                     // would touch that file.
                     fs::remove(folder + "entries/boot.m2v");
                     fs::create_symlink(outside, folder + "entries/boot.m2v");
                   },
                   "entries/boot.m2v\" is a link: nothing is removed"});
  cases.push_back({"a listed folder that is a link",
                   [this](const std::string& folder) {
                     // The listed files are all still reachable through the link, yet they now lie
                     // outside the folder and must stay.
                     fs::rename(folder + "entries", dir.File("moved-entries"));
                     fs::create_symlink(dir.File("moved-entries"), folder + "entries");
                   },
                   "entries\" is a link or no folder: nothing is removed"});
  cases.push_back({"a manifest that is a link",
                   [this](const std::string& folder) {
                     fs::rename(folder + "manifest.json", dir.File("moved-manifest.json"));
                     fs::create_symlink(dir.File("moved-manifest.json"), folder + "manifest.json");
                   },
                   "manifest.json\" is a link: the earlier extraction's files cannot be told"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Extract(built, std::string("again-") + c.what, preview);
    c.edit(folder);
    // Taken after the edit and compared after the refusal. Equal lists show that the whole
    // manifest is checked before the first file is deleted, since a partial removal would show.
    const std::set<std::string> before = FilesIn(folder);
    EXPECT_TRUE(Contains(Refusal([&] { RemoveEarlierExtraction(folder); }), c.error));
    EXPECT_EQ(FilesIn(folder), before);
    EXPECT_EQ(ReadText(outside), "precious");
    // Clears what one of the cases moved away. For the other cases the path does not exist, which
    // remove_all accepts without an error.
    fs::remove_all(dir.File("moved-entries"));
  }

#ifndef _WIN32
  // A folder named by a link that points nowhere is named as one.
  fs::create_symlink(dir.File("gone"), dir.File("dangling"));
  EXPECT_EQ(Refusal([&] { CheckExtractFolder(dir.File("dangling"), true); }),
            "\"" + dir.File("dangling") + "\" is a link that points nowhere (to \"" +
                dir.File("gone") + "\"): give a folder, or a link to one");
#endif
}

// Pack reads, and extract writes, only inside the folder: a name that leaves it, a link planted
// in it or anything but a regular file is refused with one message, naming what it is.
TEST_F(PartsTest, PackAndExtractKeepToTheirFolder) {
  const std::string parts = Extract(demo, "parts");
  const Json original = Manifest(parts);
  const auto pack_refusal = [&] {
    return Refusal([&] { PackParts(parts, "", "out", dir.Path()); });
  };
  const auto outside_message = [](const std::string& name) {
    // Dumping the name as JSON adds the quotes and escapes control characters, as the message
    // does, so odd names can be compared as text.
    return "names the file " + Json(name).dump() + ": only files inside the folder are read";
  };
  // Covers parent, absolute and drive paths, a stream suffix, a backslash, the empty name, dot and
  // empty path segments, a trailing slash, a NUL and a control character. They are refused on
  // every system, also where such a name would be legal. The name with the NUL needs its length
  // given, or it would end after the first letter.
  const std::string names[] = {"../samples/demo.bin",
                               "/etc/passwd",
                               "C:/x",
                               "Z:secret.txt",
                               "rest.bin:stream",
                               "entries\\x",
                               ".",
                               "",
                               "entries/./rest.bin",
                               "entries//x",
                               "entries/",
                               std::string("a\0b", 3),
                               "a\x01b"};
  for (const std::string& name : names) {
    SCOPED_TRACE(Json(name).dump());
    Json manifest = original;
    // Region 9 is the one that belongs to rest.bin. Starting from the original manifest each time
    // leaves a single bad name per case.
    manifest["regions"][9]["file"] = name;
    SetManifest(parts, manifest);
    EXPECT_TRUE(Contains(pack_refusal(), outside_message(name)));
  }
  // Puts the valid manifest back, so that the refusals below come from what lies in the folder.
  SetManifest(parts, original);
#ifndef _WIN32
  // A link in the place of a file, or of a folder, holding the very same bytes.
  const std::string elsewhere = dir.File("elsewhere/");
  fs::create_directories(elsewhere);
  // The copy has the right length and contents, so the link itself is the one reason left to
  // refuse.
  fs::copy_file(parts + "rest.bin", elsewhere + "rest.bin");
  fs::rename(parts + "rest.bin", dir.File("rest.bin.kept"));
  fs::create_symlink(elsewhere + "rest.bin", parts + "rest.bin");
  EXPECT_TRUE(Contains(pack_refusal(), outside_message("rest.bin")));
  fs::remove(parts + "rest.bin");
  // A named pipe blocks a plain open for reading until a writer appears, so pack has to look at
  // the kind of file before it opens it. If it did not, the test would hang.
  ASSERT_EQ(::mkfifo((parts + "rest.bin").c_str(), 0600), 0);
  EXPECT_TRUE(Contains(pack_refusal(), outside_message("rest.bin")));
  fs::remove(parts + "rest.bin");
  // The real file returns first; otherwise the next refusal could still be about rest.bin and not
  // about the linked folder.
  fs::rename(dir.File("rest.bin.kept"), parts + "rest.bin");
  fs::rename(parts + "entries", elsewhere + "entries");
  fs::create_symlink(elsewhere + "entries", parts + "entries");
  EXPECT_TRUE(Contains(pack_refusal(), "only files inside the folder are read"));

  // Extracting again into the folder never writes through the planted link.
  test::WriteFile(elsewhere + "entries/modelid.bin", Raw("precious user data"));
  EXPECT_TRUE(Contains(Refusal([&] { Extract(demo, "parts"); }),
                       "\"" + parts +
                           "entries\" is a link or no folder: nothing is written "
                           "outside the folder"));
  // The refusal alone is not enough: the file must also be untouched, which a check made after the
  // first write would miss.
  EXPECT_EQ(ReadText(elsewhere + "entries/modelid.bin"), "precious user data");
#endif
}

TEST_F(PartsTest, DiffComparesWhatEachKindHolds) {
  const std::string work = dir.File("demo_MergeDld.bin");
  BuildWorkImage(demo, work);
  const std::string default_dld =
      File("default.dld", test::PackBlock(test::ReadFile(samples + "/default.bin"), 2));

  // The image and its container hold the same; only the image holds a first block.
  const Differences same = CompareHeld(ReadHeld(demo), ReadHeld(demo_dld));
  EXPECT_TRUE(same.same());
  // The part that one side lacks is reported apart from the differences, so the two files can
  // count as the same and the reader still learns what was left out.
  EXPECT_EQ(same.not_compared, std::vector<std::string>{"first block (only A holds one)"});
  EXPECT_TRUE(CompareHeld(ReadHeld(work), ReadHeld(demo_dld)).same());

  // A default container against an image compares the default block alone.
  const HeldImage block = ReadHeld(default_dld);
  const HeldImage image = ReadHeld(demo);
  // Goes through the printed text and back, so the test sees the JSON as a consumer of the output
  // would.
  const Json json = Json::parse(DifferencesJson(block, image, CompareHeld(block, image)).dump());
  EXPECT_EQ(json["same"], false);
  EXPECT_EQ(json["a"]["layout"], "default block");
  ASSERT_EQ(json["differences"].size(), 1u);
  EXPECT_EQ(json["differences"][0]["item"], "default block");
  // 0x20000 is the size of the whole default block, so all of its bytes differ.
  EXPECT_EQ(json["differences"][0]["count"], 0x20000);
  EXPECT_EQ(json["not_compared"].size(), 7u);

  // Entries added and removed, and a stale checksum named on its side.
  test::EditImageBuilder a;
  a.Entries({{"anchor", Bytes(16, 1)}, {"boot", Bytes(32, 2)}})
      .Partitions({{1, 0x401E0000, 0x10000, 1, 0x8D812A84}});
  test::EditImageBuilder b;
  b.Entries({{"anchor", Bytes(16, 1)}, {"radio", Bytes(48, 3)}})
      .Partitions({{1, 0x401E0000, 0x10000, 1, 0x8D812A84}});
  Bytes b_image = b.Edit();
  // Makes the stored checksum true for the second image only. The first keeps its bytes of 0x1E in
  // that block, so one side is stale, and the region rest, which starts at 0x1B0000, differs from
  // 0x30000 on.
  std::fill_n(b_image.begin() + 0x1E0000, 0x10000, 0xFF);
  EXPECT_EQ(DiffLines(File("a.bin", a.Edit()), File("b.bin", b_image)),
            (std::vector<std::string>{
                "entry \"boot\": removed, size 32, crc32 " + Hex8(Crc32Mpeg2(Bytes(32, 2))),
                "entry \"radio\": added, size 48, crc32 " + Hex8(Crc32Mpeg2(Bytes(48, 3))),
                "partition 0 (flash 0x401E0000): computed " +
                    Hex8(Crc32Mpeg2(Bytes(0x10000, 0x1E))) + " -> 0x8D812A84; A stale",
                "rest: 65536 bytes differ, first at byte 0x30000"}));

  // A default block against a key block: nothing in common to compare.
  const Differences apart =
      CompareHeld(block, ReadHeld(File("key.dld", test::PackBlock(test::RawKey(1), 1))));
  // A separate flag is needed because two files with nothing in common also have no differing item
  // to list.
  EXPECT_FALSE(apart.compared);
  EXPECT_TRUE(CompareHeld(block, image).compared);

  // What cannot be read is refused, naming the file.
  EXPECT_THROW(ReadHeld(dir.File("missing.bin")), IoError);
  EXPECT_TRUE(
      Contains(Refusal([&] { ReadHeld(File("short.bin", Bytes(10))); }), "it has 10 bytes"));
}

// One byte changed anywhere in what goes to flash is seen and named, whether an item covers it
// or only the comparison of the region's remaining bytes does.
TEST_F(PartsTest, DiffSeesAByteChangedInEveryRegion) {
  Bytes merged = test::ImageForParts(StillHead());
  // Doubles the edit image to the size of a merged one. The new bytes are 0xFF and form the merged
  // tail, which starts at 0x200000.
  merged.resize(0x400000, 0xFF);
  const std::string source = File("merged.bin", merged);
  const struct {
    const char* what;
    // Directory entries are 64 bytes from 0x17EC00 on: the size of entry 5 is at 5 * 64 + 12 =
    // 0x14C, so at 0x17ED4C. Partition records are 13 bytes from 0x17FC40 on; three of them end at
    // 0x17FC67, and 5 bytes further is 0x17FC6C.
    std::uint32_t at;  // edit image offset of the byte flipped
    std::string line;  // one of the lines; one that ends in "..." is a prefix
  } cases[] = {
      {"first block", 0x000100, "first block: 1 byte differs, first at byte 0x0100"},
      {"a payload", 0x010000 + 128 + 10, "entry \"boot\": crc32 ..."},
      {"data area in a checked partition", 0x012000, "file data area: 1 byte differs at 0x012000"},
      {"data area elsewhere", 0x100000, "file data area: 1 byte differs at 0x100000"},
      {"alt_size of a kind 0 entry", 0x17EC00 + 8, "directory entries: 1 byte differs at 0x17EC08"},
      {"size of a kind 1 entry", 0x17EC00 + 5 * 64 + 12,
       "directory entries: 1 byte differs at 0x17ED4C"},
      {"reserved bytes", 0x17EC00 + 2 * 64 + 40, "directory entries: 1 byte differs at 0x17ECA8"},
      {"a name behind its NUL", 0x17EC00 + 2 * 64 + 16 + 6,
       "directory entries: 1 byte differs at 0x17EC96"},
      {"an unused entry", 0x17EC00 + 20 * 64, "directory entries: 1 byte differs at 0x17F100"},
      {"directory gap", 0x17FB10, "directory gap: 1 byte differs at 0x17FB10"},
      {"a manufacturer field", 0x17FC01, "manufacturer MANUFACTURE_IDENT: ..."},
      {"manufacturer byte 48", 0x17FC30, "manufacturer block: 1 byte differs at 0x17FC30"},
      {"manufacturer byte 63", 0x17FC3F, "manufacturer block: 1 byte differs at 0x17FC3F"},
      {"a partition record", 0x17FC40, "partition 0 (flash 0x40010000): id 0x01 -> 0xFE"},
      {"partition table behind its records", 0x17FC40 + 3 * 13 + 5,
       "partition table: 1 byte differs at 0x17FC6C"},
      {"end of the partition table", 0x17FFFF, "partition table: 1 byte differs at 0x17FFFF"},
      {"key block behind its stream", 0x18FFFF, "key block as stored: 1 byte differs at 0x18FFFF"},
      {"default block", 0x190000, "default block: 1 byte differs, first at byte 0x0000"},
      {"rest", 0x1C0000, "rest: 1 byte differs, first at byte 0x10000"},
      {"merged tail", 0x300000, "merged tail: 1 byte differs, first at byte 0x100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the unchanged image again, so a case differs from the source in one byte only.
    Bytes changed = merged;
    changed[c.at] ^= 0xFF;
    const std::vector<std::string> lines = DiffLines(source, File("changed.bin", changed));
    const bool prefix = c.line.ends_with("...");
    const std::string wanted = prefix ? c.line.substr(0, c.line.size() - 3) : c.line;
    // Other lines may appear as well, for instance about the checksum of a partition that holds
    // the byte. The wanted one must be there exactly once, neither missing nor reported by two
    // checks.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return prefix ? line.starts_with(wanted) : line == wanted;
                            }),
              1)
        << testing::PrintToString(lines);
  }

  // The same key stored in the other layout decompresses to the same bytes, but is not the same
  // in flash.
  Bytes raw_key = merged;
  const Bytes key = test::RawKey(0x40);
  // Overwrites the start of the key block with the raw form of the key that the image stores
  // compressed.
  std::copy(key.begin(), key.end(), raw_key.begin() + 0x180000);
  const HeldImage a = ReadHeld(source);
  const HeldImage b = ReadHeld(File("raw-key.bin", raw_key));
  const Differences differences = CompareHeld(a, b);
  // Two items and no more: the computed checksum of the key's partition and the stored form of the
  // block. A third would mean that the decompressed keys were found to differ.
  ASSERT_EQ(differences.items.size(), 2u);
  EXPECT_EQ(differences.items[0].line.rfind("partition 2 (flash 0x40180000): computed", 0), 0u);
  EXPECT_EQ(differences.items[1].line.rfind("key block as stored: ", 0), 0u);
  // The JSON gives the offset within the image, so the block's first differing byte is reported as
  // 0x180000 and not as 0.
  EXPECT_EQ(Json::parse(differences.items[1].json.dump())["offset"], 0x180000);
}

}  // namespace
}  // namespace flashweld
