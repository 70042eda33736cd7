// extract, pack and diff, run as the real program on files built here and by the sample maker.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "checksum/Crc32Mpeg2.h"
#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"
#include "platform/FileOps.h"
#include "platform/Module.h"
#include "stillconv/StillEncoder.h"
#include "stillconv/StillPreview.h"

namespace flashweld {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Json = nlohmann::json;

const std::string kCli = FLASHWELD_CLI_PATH;
const std::string kSamples = FLASHWELD_SAMPLES_PATH;
const std::string kBuiltPrograms = PROGRAM_DIR;

test::ProgramResult Cli(const std::vector<std::string>& args) {
  return test::RunProgram(kCli, args);
}

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Bytes Raw(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A raw key whose first bytes count up, as a key file might.
Bytes RawKey(std::uint8_t first) {
  Bytes key(0x10000, 0xFF);
  for (std::size_t i = 0; i < 16; ++i) key[i] = std::uint8_t(first + i);
  return key;
}

// An image with what the sample lacks: a real still, names that need escaping, a compressed
// key block and a stale checksum.
Bytes BuiltImage() {
  const stillconv::StillPicture picture(test::MakeBitmap(720, 576, 24));
  const Bytes still = stillconv::EncodeFinestFitting(picture)->stream;
  test::EditImageBuilder image;
  image
      .Entries({{"anchor", Bytes(100, 1)},
                {"modelid", {'M', 'O', 'D', 'E', 0xE9, 'X'}},
                {"boot", still},
                {"../evil", Bytes(10, 3)},
                {"menu", Bytes(20, 4)},
                {"MENU", Bytes(20, 5), 1, 7},
                {"", Bytes(5, 6)},
                {"caf\xE9", Bytes(7, 7)}})
      .Manufacturer(test::SampleManufacturerBlock(0))
      .Partitions({{1, 0x40010000, 0x10000, 1, 0},
                   {2, 0x40020000, 0x10000, 1, 0x12345678},  // stale, and kept so
                   {3, 0x40180000, 0x10000, 1, 0}});
  Bytes bytes = image.Edit();
  const Bytes key = *CompressKeyBlock(RawKey(0x40));
  std::copy(key.begin(), key.end(), bytes.begin() + 0x180000);
  for (const std::uint32_t at : {0x17FC40u, 0x17FC40u + 26}) {
    const std::uint32_t address = ReadU32Le(std::span(bytes).subspan(at + 1, 4), 0);
    const std::uint32_t crc = Crc32Mpeg2(std::span(bytes).subspan(address - 0x40000000, 0x10000));
    for (int i = 0; i < 4; ++i) bytes[at + 9 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
  }
  return bytes;
}

class ImageVerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::RunProgram(kSamples, {kBuiltPrograms + "image.cfg", samples}).exit_code, 0);
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    test::WriteFile(dir.File(name), bytes);
    return dir.File(name);
  }
  std::string Extract(const std::string& source, const std::string& name) {
    const test::ProgramResult run = Cli({"extract", source, dir.File(name)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return dir.File(name) + "/";
  }
  Json Manifest(const std::string& parts) {
    const Bytes bytes = test::ReadFile(parts + "manifest.json");
    return Json::parse(bytes.begin(), bytes.end());
  }
  void SetManifest(const std::string& parts, const Json& manifest) {
    test::WriteFile(parts + "manifest.json", Raw(manifest.dump(2)));
  }
  // The lines of diff, and its exit status.
  std::pair<std::vector<std::string>, int> DiffLines(const std::string& a, const std::string& b) {
    const test::ProgramResult run = Cli({"diff", a, b});
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("not compared:", 0) != 0) lines.push_back(line);
    }
    return {lines, run.exit_code};
  }

  test::TempProgramDir dir;
  std::string samples = dir.File("samples");
  std::string demo = samples + "/demo.bin";
  std::string demo_dld = samples + "/demo_all.dld";
};

TEST_F(ImageVerbsTest, ExtractThenPackGivesBackEveryKindByteForByte) {
  const std::string work = dir.File("demo_MergeDld.bin");
  BuildWorkImage(demo, work);
  const std::string merged = dir.File("demo_MergeBin.bin");
  AssembleMergedBin(demo, work, merged);
  const Bytes built = BuiltImage();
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
                               Bytes container = test::PackBlock(Bytes(0x8000, 0x4B), 1);
                               container.insert(container.end(), {'t', 'a', 'i', 'l'});
                               return container;
                             }())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parts = Extract(c.source, std::string("parts-") + c.what);
    const test::ProgramResult pack = Cli({"pack", parts, dir.File("back")});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_EQ(test::FirstDifference(test::ReadFile(dir.File("back")), test::ReadFile(c.source)),
              "same");
    EXPECT_EQ(DiffLines(c.source, dir.File("back")).second, 0);
  }

  // Packed as another kind, the same image: as the window's own routines would write it.
  const std::string parts = Extract(demo, "as");
  const std::string dld_parts = Extract(demo_dld, "as-dld");
  ASSERT_TRUE(ConvertDldToBin(demo_dld, cmFullImage, dir.File("converted.bin")));
  Bytes converted = test::ReadFile(dir.File("converted.bin"));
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
    const test::ProgramResult pack = Cli({"pack", c.parts, dir.File("as.out"), "--as", c.as});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_EQ(test::FirstDifference(test::ReadFile(dir.File("as.out")), c.expected), "same");
  }
  // An image packed as a container converts back to its work image.
  ASSERT_EQ(Cli({"pack", parts, dir.File("as.dld"), "--as", "dld"}).exit_code, 0);
  ASSERT_TRUE(ConvertDldToBin(dir.File("as.dld"), cmFullImage, dir.File("as.bin")));
  const Bytes back = test::ReadFile(dir.File("as.bin"));
  EXPECT_EQ(test::FirstDifference(Bytes(back.begin() + 0x10000, back.begin() + 0x200000),
                                  test::ReadFile(work)),
            "same");
}

TEST_F(ImageVerbsTest, ExtractNamesFilesSafelyAndDescribesThem) {
  const std::string source = File("built.bin", BuiltImage());
  const std::string parts = Extract(source, "parts");
  const Json manifest = Manifest(parts);
  EXPECT_EQ(manifest["flashweld-manifest"], 1);
  EXPECT_EQ(manifest["source"]["kind"], "edit");
  EXPECT_EQ(manifest["source"]["size"], 0x200000);
  EXPECT_EQ(manifest["modeid"], "MODE\u00E9X");
  std::vector<std::string> files;
  for (const Json& entry : manifest["entries"]) files.push_back(entry["file"]);
  // A name is kept where it makes a harmless file name of its own; else it is escaped.
  EXPECT_EQ(files,
            (std::vector<std::string>{"entries/anchor.bin", "entries/modelid.bin",
                                      "entries/boot.m2v", "entries/entry03~%2E%2E%2Fevil.bin",
                                      "entries/entry04~menu.bin", "entries/entry05~MENU.bin",
                                      "entries/entry06~.bin", "entries/entry07~caf%E9.bin"}));
  EXPECT_EQ(test::ReadFile(parts + "entries/entry05~MENU.bin"), Bytes(20, 5));
  EXPECT_EQ(manifest["entries"][5]["alt_size"], 20);

  // The still's preview shows the picture.
  ASSERT_EQ(manifest["entries"][2]["preview"]["file"], "previews/boot.png");
  std::string problem;
  const auto png = stillconv::DecodePng(test::ReadFile(parts + "previews/boot.png"), problem);
  ASSERT_TRUE(png.has_value()) << problem;
  EXPECT_EQ(png->width, 720);
  EXPECT_EQ(png->height, 576);
  EXPECT_EQ(manifest["entries"].size(), 8u);
  EXPECT_FALSE(manifest["entries"][3].contains("preview"));
  // Without the previews' module beside the program the rest is extracted all the same.
  test::TempProgramDir bare;
  const std::string bare_cli = bare.File(std::string("flashweld-cli") + kExecutableSuffix);
  fs::copy_file(kCli, bare_cli);
  const test::ProgramResult without =
      test::RunProgram(bare_cli, {"extract", source, dir.File("bare")});
  ASSERT_EQ(without.exit_code, 0) << without.err;
  const Json bare_manifest = Manifest(dir.File("bare") + "/");
  EXPECT_TRUE(bare_manifest["entries"][2]["preview"]["file"].is_null());
  EXPECT_NE(bare_manifest["entries"][2]["preview"]["problem"].get<std::string>().find(
                "no previews without \"" + bare.File(ModuleFileName("flashweld-stillpreview"))),
            std::string::npos);
  EXPECT_EQ(test::ReadFile(dir.File("bare") + "/entries/boot.m2v"),
            test::ReadFile(parts + "entries/boot.m2v"));

  // The key block as stored and as it decompresses; the stale checksum as it stands.
  EXPECT_EQ(manifest["key_block"]["compressed"], true);
  EXPECT_EQ(test::ReadFile(parts + "key.raw"), RawKey(0x40));
  EXPECT_EQ(manifest["partitions"][1]["crc_stored"], 0x12345678);
  EXPECT_EQ(manifest["partitions"][1]["status"], "stale");
  EXPECT_EQ(manifest["partitions"][0]["status"], "ok");
  std::vector<std::string> regions;
  std::uint64_t covered = 0;
  for (const Json& region : manifest["regions"]) {
    regions.push_back(region["file"]);
    EXPECT_EQ(test::ReadFile(parts + region["file"].get<std::string>()).size(), region["length"]);
    covered += region["length"].get<std::uint64_t>();
  }
  EXPECT_EQ(covered, 0x200000u);  // the regions cover the image, each byte once
  EXPECT_EQ(regions.front(), "first-block.bin");
  EXPECT_EQ(regions.back(), "rest.bin");

  // A folder that holds files is written into only when asked.
  const test::ProgramResult again = Cli({"extract", source, parts});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("is not empty: give --force"), std::string::npos) << again.err;
  EXPECT_EQ(Cli({"extract", source, parts, "--force"}).exit_code, 0);

  // A container's records are kept as stored, so that its unchanged partitions go back as
  // they were.
  const std::string dld_parts = Extract(demo_dld, "dld-parts");
  const Json dld = Manifest(dld_parts);
  EXPECT_EQ(dld["container"]["mode"], "image");
  ASSERT_EQ(dld["container"]["records"].size(), 141u);
  EXPECT_EQ(dld["container"]["records"][2]["file"], "records/002-data-00.rec");
  EXPECT_EQ(dld["container"]["partitions"][30]["name"], "tail1");
  const Bytes container = test::ReadFile(demo_dld);
  const Bytes record = test::ReadFile(dld_parts + "records/002-data-00.rec");
  const std::size_t at = dld["container"]["records"][2]["offset"];
  EXPECT_TRUE(std::equal(record.begin(), record.end(), container.begin() + std::ptrdiff_t(at)));
}

// Each edit is packed and compared with the extracted source: diff names exactly what changed,
// and verify finds every checked partition's checksum fresh.
TEST_F(ImageVerbsTest, PackTakesEditsAsStartTakesThemAndDiffNamesThem) {
  const std::string built = File("built.bin", BuiltImage());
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
  const auto flip = [](const std::string& file, std::size_t at) {
    return [file, at](const std::string& parts) {
      Bytes bytes = test::ReadFile(parts + file);
      bytes[at] ^= 0xFF;
      test::WriteFile(parts + file, bytes);
    };
  };
  const Bytes old_boot = [&] {
    const Bytes image = test::ReadFile(demo);
    return Bytes(image.begin() + 0x18010, image.begin() + 0x1B010);
  }();
  const std::string modelid_line = "entry \"modelid\": size 11 -> 3, crc32 " +
                                   Hex8(Crc32Mpeg2(Raw("ST51XX-DEMO"))) + " -> " +
                                   Hex8(Crc32Mpeg2(Raw("NEW"))) + ", first difference at byte 0";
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
       replace("entries/boot.bin", Bytes(20000, 0x5A)),
       {"entry \"boot\": size 12288 -> 20000, crc32 " + Hex8(Crc32Mpeg2(old_boot)) + " -> " +
            Hex8(Crc32Mpeg2(Bytes(20000, 0x5A))) + ", first difference at byte 0",
        "partition 0 (flash 0x40010000): stored ...",
        "partition 1 (flash 0x40020000): stored ..."}},
      {"default block",
       demo,
       replace("default.bin", Bytes(0x20000, 0x3C)),
       {"partition 4 (flash 0x40190000): stored ...",
        "default block: 131072 bytes differ, first at byte 0x0000"}},
      {"raw key, compressed on the way",
       demo,
       replace("key.bin", RawKey(0)),
       {"partition 3 (flash 0x40180000): stored ...",
        "key block (compared decompressed): 16 bytes differ, first at byte 0x0000"}},
      // Every checked partition is refreshed, the one that was stale included.
      {"decompressed key",
       built,
       replace("key.raw", RawKey(0x41)),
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
    const std::string out = dir.File(std::string("out-") + c.what);
    const test::ProgramResult pack = Cli({"pack", parts, out});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    const auto [lines, status] = DiffLines(c.source, out);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(lines.size(), c.lines.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& expected = c.lines[i];
      if (expected.ends_with("...")) {
        EXPECT_EQ(lines[i].rfind(expected.substr(0, expected.size() - 3), 0), 0u) << lines[i];
      } else {
        EXPECT_EQ(lines[i], expected);
      }
    }
    const test::ProgramResult verify = Cli({"verify", out});
    EXPECT_EQ(verify.exit_code, 0) << verify.out;
  }

  // A container's unchanged partitions go back as their stored records: only the ModeID's
  // block and the partition table's were compressed again.
  const std::string again = Extract(dir.File("out-ModeID of a container"), "again");
  const std::string before = dir.File("parts-ModeID of a container") + "/";
  std::vector<int> rewritten;
  for (int record = 0; record < 141; ++record) {
    char name[48];
    std::snprintf(name, sizeof name, "records/%03d-%s-%02d.rec", record,
                  record % 2 == 1 ? "descriptor" : "data", (record - 1) / 2);
    const std::string file = record == 0 ? "records/000-header.rec" : name;
    if (test::ReadFile(again + file) != test::ReadFile(before + file)) rewritten.push_back(record);
  }
  EXPECT_EQ(rewritten, (std::vector<int>{1, 2, 45, 46}));  // partitions 0 and 22
}

// pack takes the same changes as Start and writes what Start and the packer write.
TEST_F(ImageVerbsTest, PackWritesWhatAMergeWrites) {
  test::TempProgramDir programs;
  for (const std::string& program :
       {std::string("stillconv") + kExecutableSuffix, std::string("imgpack") + kExecutableSuffix,
        std::string("image.cfg")}) {
    fs::copy_file(kBuiltPrograms + program, programs.File(program));
  }
  const test::ProgramResult merge =
      test::RunProgram(kCli, {"merge", demo, "--boot", samples + "/logo.jpg", "--default",
                              samples + "/default.bin", "--key", samples + "/key.bin", "--modeid",
                              "NEW-MODE", "--program-dir", programs.Path()});
  ASSERT_EQ(merge.exit_code, 0) << merge.err;
  const std::string parts = Extract(demo, "parts");
  Json manifest = Manifest(parts);
  manifest["modeid"] = "NEW-MODE";
  SetManifest(parts, manifest);
  test::WriteFile(parts + "entries/boot.bin", test::ReadFile(programs.File("boot.m2v")));
  test::WriteFile(parts + "default.bin", test::ReadFile(samples + "/default.bin"));
  test::WriteFile(parts + "key.bin", test::ReadFile(samples + "/key.bin"));
  for (const auto& [as, output] :
       {std::pair{"merged", "demo_MergeBin.bin"}, std::pair{"work", "demo_MergeDld.bin"},
        std::pair{"dld", "demo_MergeDld.dld"}}) {
    SCOPED_TRACE(as);
    const test::ProgramResult pack = Cli({"pack", parts, dir.File(output), "--as", as});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_EQ(test::FirstDifference(test::ReadFile(dir.File(output)),
                                    test::ReadFile(programs.File(output))),
              "same");
  }
}

TEST_F(ImageVerbsTest, PackRefusesBeforeWritingAnything) {
  const std::string built = File("built.bin", BuiltImage());
  test::EditImageBuilder full;
  full.Entries({{.name = "anchor", .declared = 0x16EC00 - 0x100},
                {"modelid", Raw("M")},
                {"boot", Bytes(16, 2)}})
      .Manufacturer(test::SampleManufacturerBlock(0));
  const std::string full_image = File("full.bin", full.Edit());
  const std::string key_dld = File("key.dld", test::PackBlock(RawKey(1), 1));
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
  std::mt19937 random(7);
  Bytes noise(0x10000);
  for (auto& b : noise) b = std::uint8_t(random());
  struct Case {
    const char* what;
    std::string source;
    std::function<void(const std::string& parts)> edit;
    std::string error;
    std::vector<std::string> extra_args = {};
  };
  const Case cases[] = {
      {"logo too large", demo, replace("entries/boot.bin", Bytes(40000, 1)),
       "40000 bytes; the logo of entry 2 (\"boot\") holds 1 to 32768"},
      {"payload too large", built, replace("entries/entry03~%2E%2E%2Fevil.bin", Bytes(65537, 1)),
       "65537 bytes; entry 3 (\"../evil\") holds at most 65536"},
      {"no room", full_image, replace("entries/boot.bin", Bytes(0x200, 1)),
       "512 bytes (512 with alignment) do not fit entry 2 (\"boot\"): 240 bytes are free"},
      {"default block size", demo, replace("default.bin", Bytes(1000, 1)),
       "1000 bytes; the region \"default_block\" is 131072"},
      {"incompressible key", demo, replace("key.bin", noise),
       "the key block does not compress into the 65448 bytes"},
      {"both key files", built,
       [&](const std::string& parts) {
         replace("key.raw", RawKey(2))(parts);
         replace("key.bin", RawKey(3))(parts);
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
      {"a missing file", demo, [](const std::string& parts) { fs::remove(parts + "rest.bin"); },
       "rest.bin\": No such file"},
      {"a change no partition holds", demo_dld, replace("first-block.bin", Bytes(0x10000, 0)),
       "cannot hold the change at offset 0x000000 (65536 bytes differ): no partition covers it"},
      {"a changed record", demo_dld, replace("records/004-data-01.rec", Bytes(10, 1)),
       "records go back as they were stored"},
      {"a key container as an image",
       key_dld,
       [](const std::string&) {},
       "a key block container packs only as dld, not as edit",
       {"--as", "edit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parts = Extract(c.source, std::string("parts-") + c.what);
    c.edit(parts);
    const std::string out = dir.File("never-written");
    std::vector<std::string> args = {"pack", parts, out};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const test::ProgramResult pack = Cli(args);
    EXPECT_EQ(pack.exit_code, 1);
    EXPECT_NE(pack.err.find(c.error), std::string::npos) << pack.err;
    EXPECT_EQ(std::count(pack.err.begin(), pack.err.end(), '\n'), 1) << pack.err;
    EXPECT_FALSE(test::Exists(out));
  }
}

TEST_F(ImageVerbsTest, DiffComparesWhatEachKindHolds) {
  const std::string work = dir.File("demo_MergeDld.bin");
  BuildWorkImage(demo, work);
  const std::string default_dld =
      File("default.dld", test::PackBlock(test::ReadFile(samples + "/default.bin"), 2));

  // The image and its container hold the same; only the image holds a first block.
  test::ProgramResult run = Cli({"diff", demo, demo_dld});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "not compared: first block (only A holds one)\n\"" + demo + "\" and \"" +
                         demo_dld + "\" hold the same\n");
  EXPECT_EQ(Cli({"diff", work, demo_dld}).exit_code, 0);

  // A default container against an image compares the default block alone.
  run = Cli({"diff", default_dld, demo, "--json"});
  EXPECT_EQ(run.exit_code, 1);
  const Json json = Json::parse(run.out);
  EXPECT_EQ(json["same"], false);
  EXPECT_EQ(json["a"]["layout"], "default block");
  ASSERT_EQ(json["differences"].size(), 1u);
  EXPECT_EQ(json["differences"][0]["item"], "default block");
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
  std::fill_n(b_image.begin() + 0x1E0000, 0x10000, 0xFF);
  const auto [lines, status] = DiffLines(File("a.bin", a.Edit()), File("b.bin", b_image));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "entry \"boot\": removed, size 32, crc32 " + Hex8(Crc32Mpeg2(Bytes(32, 2))),
                       "entry \"radio\": added, size 48, crc32 " + Hex8(Crc32Mpeg2(Bytes(48, 3))),
                       "partition 0 (flash 0x401E0000): computed " +
                           Hex8(Crc32Mpeg2(Bytes(0x10000, 0x1E))) + " -> 0x8D812A84; A stale",
                       "rest: 65536 bytes differ, first at byte 0x30000"}));

  // diff's own exit status for trouble: 2, as for a usage error.
  EXPECT_EQ(Cli({"diff", demo, dir.File("missing.bin")}).exit_code, 2);
  EXPECT_EQ(Cli({"diff", demo}).exit_code, 2);
  EXPECT_EQ(Cli({"diff", demo, File("short.bin", Bytes(10))}).exit_code, 2);
}

// Every file of a folder with its bytes.
std::map<std::string, Bytes> FolderContents(const std::string& folder) {
  std::map<std::string, Bytes> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    contents[entry.path().string()] =
        entry.is_regular_file() ? test::ReadFile(entry.path().string()) : Bytes{};
  }
  return contents;
}

TEST_F(ImageVerbsTest, MergeDryRunPlansWithoutTouchingTheProgramDirectory) {
  test::TempProgramDir programs;
  for (const std::string& program :
       {std::string("stillconv") + kExecutableSuffix, std::string("imgpack") + kExecutableSuffix,
        std::string("image.cfg")}) {
    fs::copy_file(kBuiltPrograms + program, programs.File(program));
  }
  const std::vector<std::string> merge = {
      "merge",    demo,       "--boot",        samples + "/logo.jpg", "--key", samples + "/key.bin",
      "--modeid", "NEW-MODE", "--program-dir", programs.Path(),       "--json"};
  // A first merge leaves its working files, which the next one replaces.
  ASSERT_EQ(test::RunProgram(kCli, merge).exit_code, 0);
  const Bytes first_still = test::ReadFile(programs.File("boot.m2v"));
  std::vector<std::string> dry = merge;
  dry.push_back("--dry-run");
  const auto before = FolderContents(programs.Path());
  const test::ProgramResult planned = test::RunProgram(kCli, dry);
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_TRUE(FolderContents(programs.Path()) == before);
  const Json plan = Json::parse(planned.out);
  EXPECT_EQ(plan["dry_run"], true);
  EXPECT_EQ(plan["modeid"], Json::parse(R"({"old": "ST51XX-DEMO", "new": "NEW-MODE"})"));
  // The logo was converted to learn its size, as the merge converts it.
  EXPECT_EQ(plan["entries"][2]["name"], "boot");
  EXPECT_EQ(plan["entries"][2]["old_size"], 12288);
  EXPECT_EQ(plan["entries"][2]["new_size"], first_still.size());
  EXPECT_EQ(plan["entries"][3]["new_offset"],
            0x8010 + (first_still.size() + 15) / 16 * 16);  // menu moves behind the new logo
  EXPECT_EQ(plan["free_space"]["before"].get<std::int64_t>() -
                plan["free_space"]["after"].get<std::int64_t>(),
            std::int64_t((first_still.size() + 15) / 16 * 16) - 12288);
  std::vector<int> partitions;
  for (const Json& p : plan["partitions_changed"]) partitions.push_back(p["index"]);
  EXPECT_EQ(partitions, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(plan["files"][0], (Json{{"path", programs.File("demo_MergeDld.bin")},
                                    {"action", "replace"},
                                    {"what", "work image"}}));

  // The merge itself then does what was planned.
  const test::ProgramResult done = test::RunProgram(kCli, merge);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  Json account = Json::parse(done.out);
  EXPECT_EQ(account["dry_run"], false);
  EXPECT_EQ(account["messages"], Json::array({"Flashweld: Succeed..."}));
  for (const char* key : {"modeid", "entries", "free_space", "partitions_changed", "files",
                          "key_block", "default_block_written"}) {
    EXPECT_EQ(account[key], plan[key]) << key;
  }

  // A dry run that Start would stop stops as the merge would, and writes nothing either.
  std::mt19937 random(11);
  Bytes noise(0x10000);
  for (auto& b : noise) b = std::uint8_t(random());
  const std::vector<std::string> stopped = {
      "merge",         demo,       "--key", File("noise.bin", noise), "--program-dir",
      programs.Path(), "--dry-run"};
  const auto before_stop = FolderContents(programs.Path());
  const test::ProgramResult refused = test::RunProgram(kCli, stopped);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "flashweld-cli: Start stopped: Flashweld: Compress key file failed...\n");
  EXPECT_TRUE(FolderContents(programs.Path()) == before_stop);
}

}  // namespace
}  // namespace flashweld
