// extract, pack and diff, run as the real program on files built here and by the sample maker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "SignFixtures.h"
#include "checksum/Crc32Mpeg2.h"
#include "checksum/Sha256.h"
#include "cli/FlashweldCli.h"
#include "dld/DldReader.h"
#include "dld/DldWriter.h"
#include "dld/KeyCompression.h"
#include "image/ImageLayout.h"
#include "parts/ImageReport.h"
#include "platform/ByteOrder.h"
#include "platform/FileOps.h"
#include "platform/Module.h"
#include "sign/Minisign.h"
#include "stillconv/StillEncoder.h"
#include "stillconv/StillPreview.h"
#include "workflow/BatchJournal.h"

namespace flashweld {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using Json = nlohmann::json;

const std::string kCli = FLASHWELD_CLI_PATH;
// The path of a program, not of a folder: SetUp runs it to make the sample files.
const std::string kSamples = FLASHWELD_SAMPLES_PATH;
const std::string kBuiltPrograms = PROGRAM_DIR;

// Starts the built program, so modules beside it, its exit status and both output streams take
// part as they do for a user.
test::ProgramResult Cli(const std::vector<std::string>& args) {
  return test::RunProgram(kCli, args);
}

Bytes Raw(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A raw key whose first bytes count up, as a key file might.
constexpr std::uint8_t kPictureStart[] = {0x00, 0x00, 0x01, 0x00};

// A still that the converter wrote.
Bytes RealStill() {
  // A bitmap of 720 x 576 pixels goes through the real encoder, so the previews have a stream that
  // truly decodes. The encoder's result is used without a check: for this picture the tests rely
  // on a fitting encoding.
  const stillconv::StillPicture picture(test::MakeBitmap(720, 576, 24));
  return stillconv::EncodeFinestFitting(picture)->stream;
}

class ImageVerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes a fresh set of samples for each test, so a test may change or overwrite them. If the
    // sample maker fails, the fatal assertion keeps the test's body from running on files that are
    // not there.
    ASSERT_EQ(test::RunProgram(kSamples, {kBuiltPrograms + "image.cfg", samples}).exit_code, 0);
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    test::WriteFile(dir.File(name), bytes);
    return dir.File(name);
  }
  // Extracts into a new folder under the test's own and returns its path with a trailing slash,
  // ready for a file name. EXPECT is used because the fatal ASSERT forms cannot stand in a
  // function that returns a value; after a failure the caller goes on and fails at the first file
  // it reads.
  std::string Extract(const std::string& source, const std::string& name) {
    const test::ProgramResult run = Cli({"extract", source, dir.File(name)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return dir.File(name) + "/";
  }
  Json Manifest(const std::string& parts) {
    const Bytes bytes = test::ReadFile(parts + "manifest.json");
    return Json::parse(bytes.begin(), bytes.end());
  }
  // Writes a manifest changed by a test back in place, as a user's edit would, before pack reads
  // it again.
  void SetManifest(const std::string& parts, const Json& manifest) {
    test::WriteFile(parts + "manifest.json", Raw(manifest.dump(2)));
  }
  // A program directory of its own: the companions and the packing configuration.
  static void CopyPrograms(const test::TempProgramDir& programs) {
    test::CopyCompanions(kBuiltPrograms, programs);
  }

  // The order of these members matters: samples is built from dir, and the two demo paths from
  // samples. Members are initialised in the order of their declaration.
  test::TempProgramDir dir;
  std::string samples = dir.File("samples");
  std::string demo = samples + "/demo.bin";
  std::string demo_dld = samples + "/demo_all.dld";
};

// The engines' rules are tested in-process (tests/parts); these runs check that the verbs reach
// them and print what they give.
TEST_F(ImageVerbsTest, ExtractThenPackGiveBackTheFileAndDiffAndVerifyAgree) {
  for (const std::string& source : {demo, demo_dld}) {
    SCOPED_TRACE(source);
    // The length of the source's path tells the two rounds apart: demo_all.dld is four characters
    // longer than demo.bin, so each round gets folders and files of its own.
    const std::string parts = Extract(source, "parts" + std::to_string(source.size()));
    const std::string back = dir.File("back" + std::to_string(source.size()));
    const test::ProgramResult pack = Cli({"pack", parts, back});
    ASSERT_EQ(pack.exit_code, 0) << pack.err;
    // No --as is given, so pack must go back to the form the parts came from: an edit image for
    // demo.bin, a container for demo_all.dld.
    EXPECT_EQ(pack.out, "\"" + back + "\": " + (source == demo ? "edit" : "dld") +
                            " packed from \"" + parts + "\", " +
                            std::to_string(test::ReadFile(source).size()) + " bytes\n");
    // Compares by the place of the first difference, so a failure names that place and does not
    // print two images of megabytes.
    EXPECT_EQ(test::FirstDifference(test::ReadFile(back), test::ReadFile(source)), "same");
    const test::ProgramResult diff = Cli({"diff", source, back});
    EXPECT_EQ(diff.exit_code, 0) << diff.out;
    EXPECT_EQ(diff.out, "\"" + source + "\" and \"" + back + "\" hold the same\n");
    EXPECT_EQ(Cli({"verify", back}).exit_code, 0);
  }
}

TEST_F(ImageVerbsTest, ExtractShowsStillsByTheModuleBesideTheProgram) {
  // The builder puts the given stream in as directory entry 2, "boot", which is why the manifest
  // is looked up at index 2.
  const std::string source = File("built.bin", test::ImageForParts(RealStill()));
  const test::ProgramResult run = Cli({"extract", source, dir.File("parts"), "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string parts = dir.File("parts") + "/";
  const Json manifest = Manifest(parts);
  EXPECT_EQ(Json::parse(run.out), manifest);  // --json prints the manifest it wrote
  ASSERT_EQ(manifest["entries"][2]["preview"]["file"], "previews/boot.png");
  std::string problem;
  // Decoding the preview proves that it is a real picture of the frame's size, not merely that a
  // file was written.
  const auto png = stillconv::DecodePng(test::ReadFile(parts + "previews/boot.png"), problem);
  ASSERT_TRUE(png.has_value()) << problem;
  EXPECT_EQ(png->width, 720);
  EXPECT_EQ(png->height, 576);
  // Without the previews' module beside the program the rest is extracted all the same.
  test::TempProgramDir bare;
  // Only the executable is copied, so the module it looks for beside itself is missing there.
  const std::string bare_cli = bare.File(std::string("flashweld-cli") + kExecutableSuffix);
  fs::copy_file(kCli, bare_cli);
  const test::ProgramResult without =
      test::RunProgram(bare_cli, {"extract", source, dir.File("bare")});
  ASSERT_EQ(without.exit_code, 0) << without.err;
  const Json bare_manifest = Manifest(dir.File("bare") + "/");
  // The missing module costs the preview and nothing else: the file field is null, the reason is
  // recorded with the path that was tried, and the exit status stays 0.
  EXPECT_TRUE(bare_manifest["entries"][2]["preview"]["file"].is_null());
  EXPECT_NE(bare_manifest["entries"][2]["preview"]["problem"].get<std::string>().find(
                "no previews without \"" + bare.File(ModuleFileName("flashweld-stillpreview"))),
            std::string::npos);
  // The output says so too, in its one line after the summary.
  EXPECT_NE(without.out.find("\nno previews without \"" +
                             bare.File(ModuleFileName("flashweld-stillpreview")) + "\": "),
            std::string::npos)
      << without.out;
  EXPECT_EQ(run.out.find("no previews"), std::string::npos);
  // The extracted stream must be the same bytes with and without the module, since previews are an
  // addition and not a step in the extraction.
  EXPECT_EQ(test::ReadFile(dir.File("bare") + "/entries/boot.m2v"),
            test::ReadFile(parts + "entries/boot.m2v"));

  // A folder that holds files is written into only when asked.
  const test::ProgramResult again = Cli({"extract", source, parts});
  // The folder now holds the earlier extraction, so the same command is refused with status 1
  // until --force is given.
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "flashweld-cli: \"" + parts +
                           "\" is not empty: give --force to write into it all the same\n");
  EXPECT_EQ(Cli({"extract", source, parts, "--force"}).exit_code, 0);
}

// libav's messages about a damaged still stay out of extract's stderr; the manifest says why a
// still has no preview.
TEST_F(ImageVerbsTest, ExtractTellsOfDamagedStillsInTheManifestOnly) {
  const Bytes still = RealStill();
  // Finds the four-byte start code of the MPEG-2 picture header; the two damages below are placed
  // relative to it.
  const auto picture_start =
      std::search(still.begin(), still.end(), std::begin(kPictureStart), std::end(kPictureStart));
  ASSERT_NE(picture_start, still.end());
  const std::size_t picture = std::size_t(picture_start - still.begin());
  // A picture that claims to be predicted from one the stream does not hold...
  Bytes predicted = still;
  // The byte after the first eight bits of the temporal reference holds two more of them, then the
  // three-bit picture type, then the start of the next field. The mask 0xC7 clears just the type
  // and 2 << 3 writes type 2, a predicted picture. A byte 0x0F, type 1 or intra, becomes 0x07 and
  // then 0x17.
  predicted[picture + 5] = std::uint8_t((predicted[picture + 5] & 0xC7) | 2 << 3);
  // ... and one whose picture header is lost.
  Bytes headless = still;
  // Overwriting the start code alone is enough: a decoder finds the header by it and now meets no
  // picture.
  std::fill_n(headless.begin() + std::ptrdiff_t(picture), 4, 0xFF);
  test::EditImageBuilder image;
  image.Entries({{"anchor", Bytes(16, 1)}, {"predicted", predicted}, {"headless", headless}})
      .Manufacturer(test::SampleManufacturerBlock(0));
  const test::ProgramResult run =
      Cli({"extract", File("damaged.bin", image.Edit()), dir.File("parts")});
  EXPECT_EQ(run.exit_code, 0);
  // Both damaged stills have been through the decoder by now, so an empty stderr covers what it
  // says about either of them. The manifest is then read for entry 2, the headless one.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Manifest(dir.File("parts") + "/")["entries"][2]["preview"],
            Json({{"file", nullptr}, {"problem", "no picture decodes from the stream"}}));
}

// Where no preview is written, the user learns why in one line after the summary.
TEST_F(ImageVerbsTest, ExtractSaysWhyItWroteNoPreview) {
  // Starts with the MPEG-2 sequence header code, so it is taken for a still, but the filler behind
  // it holds no picture. This separates a broken still from an entry that is none.
  Bytes broken_still = {0x00, 0x00, 0x01, 0xB3};
  broken_still.resize(64, 0x55);
  const Bytes default_container =
      BuildDldContainer(test::SampleManufacturerBlock(0),
                        {{"d0", 0, Bytes(0x10000, 0x11)}, {"d1", 0x10000, Bytes(0x8000, 0x22)}});
  struct Case {
    std::string source;
    std::string line;  // the start of the line, or nothing when a preview was written
  };
  const Case cases[] = {
      {File("still.bin", test::ImageForParts(RealStill())), ""},
      {File("plain.bin", test::ImageForParts(Bytes(300, 2))),
       "no previews: no directory entry holds an MPEG-2 still\n"},
      {File("broken.bin", test::ImageForParts(broken_still)), "no previews: the still \"boot\": "},
      {File("default.dld", default_container), "no previews: a default block holds no logos\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const test::ProgramResult run = Cli({"extract", c.source, c.source + "-parts"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The summary is the first line; what follows its newline is either the explanation or the end
    // of the output.
    const std::size_t second_line = run.out.find('\n') + 1;
    EXPECT_EQ(run.out.substr(second_line, c.line.size()), c.line) << run.out;
    // For an empty expected line the comparison above compares nothing with nothing, so this case
    // also needs proof that the output ends after the summary.
    if (c.line.empty()) {
      EXPECT_EQ(second_line, run.out.size()) << run.out;
    }
  }
}

// pack takes the same changes as Start and writes what Start and the packer write.
TEST_F(ImageVerbsTest, PackWritesWhatAMergeWrites) {
  // The merge works in a program directory of its own because it leaves its outputs and the
  // converted logo there, and the test reads both.
  test::TempProgramDir programs;
  test::CopyCompanions(kBuiltPrograms, programs);
  const test::ProgramResult merge =
      test::RunProgram(kCli, {"merge", demo, "--boot", samples + "/logo.jpg", "--default",
                              samples + "/default.bin", "--key", samples + "/key.bin", "--modeid",
                              "NEW-MODE", "--program-dir", programs.Path()});
  ASSERT_EQ(merge.exit_code, 0) << merge.err;
  const std::string parts = Extract(demo, "parts");
  Json manifest = Manifest(parts);
  // From here on the merge's four changes are made by hand in the parts folder: the ModeID in the
  // manifest, the others as replaced files.
  manifest["modeid"] = "NEW-MODE";
  SetManifest(parts, manifest);
  // The merge was given a JPEG, but the image holds the still converted from it. Taking the
  // merge's own boot.m2v gives pack the very bytes the merge stored. The file is called boot.bin
  // because the demo's entry is not a still and was extracted under that name.
  test::WriteFile(parts + "entries/boot.bin", test::ReadFile(programs.File("boot.m2v")));
  test::WriteFile(parts + "default.bin", test::ReadFile(samples + "/default.bin"));
  test::WriteFile(parts + "key.bin", test::ReadFile(samples + "/key.bin"));
  // One parts folder is packed in three forms, each compared with the file that the merge wrote in
  // that form.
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

TEST_F(ImageVerbsTest, PackRefusesInOneLineAndWritesNothing) {
  // Each case spoils a fresh extraction in one way. The expected message has PARTS where the
  // folder's path goes, as that is known only at run time.
  const struct {
    const char* what;
    std::function<void(const std::string& parts)> edit;
    std::string error;
  } cases[] = {
      {"logo too large",
       [](const std::string& parts) {
         test::WriteFile(parts + "entries/boot.bin", Bytes(40000, 1));
       },
       "flashweld-cli: \"PARTS/entries/boot.bin\": 40000 bytes; the logo of entry 2 (\"boot\") "
       "holds 1 to 32768\n"},
      // A hand-edited manifest with a field of the wrong type names the manifest.
      {"a field of the wrong type",
       [this](const std::string& parts) {
         Json manifest = Manifest(parts);
         // The offset is a string where a number belongs. The message has to quote the value
         // found, give its place in the manifest and say which field may be edited.
         manifest["regions"][0]["offset"] = "zero";
         SetManifest(parts, manifest);
       },
       "flashweld-cli: \"PARTS/manifest.json\": /regions/0/offset is \"zero\", but the layout of "
       "edit sources has 0: the manifest describes the files; only \"modeid\" is read from it\n"},
      // One 2^32 too large is not taken for the offset it would be cut to.
      {"an offset 2^32 too large",
       [this](const std::string& parts) {
         Json manifest = Manifest(parts);
         manifest["regions"][1]["offset"] = 0x10000 + (1ull << 32);
         SetManifest(parts, manifest);
       },
       "flashweld-cli: \"PARTS/manifest.json\": /regions/1/offset is 4295032832, but the layout "
       "of edit sources has 65536: the manifest describes the files; only \"modeid\" is read "
       "from it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parts = Extract(demo, std::string("parts-") + c.what);
    c.edit(parts);
    const std::string out = dir.File("never-written");
    const test::ProgramResult pack = Cli({"pack", parts, out});
    EXPECT_EQ(pack.exit_code, 1);
    std::string error = c.error;
    // The placeholder is five characters long. The folder's trailing slash is cut off because the
    // templates bring their own after PARTS.
    error.replace(error.find("PARTS"), 5, parts.substr(0, parts.size() - 1));
    // rfind with start position 0 can match only at the beginning, so this checks that stderr
    // starts with the message. The count of newlines below then rules out a second line.
    EXPECT_EQ(pack.err.rfind(error, 0), 0u) << pack.err;
    EXPECT_EQ(std::count(pack.err.begin(), pack.err.end(), '\n'), 1) << pack.err;
    EXPECT_FALSE(test::Exists(out));
  }
}

// Extracting again with --force removes what the earlier extraction wrote, and says so.
TEST_F(ImageVerbsTest, ExtractAgainReplacesTheEarlierExtraction) {
  const std::string built = File("built.bin", test::ImageForParts(RealStill()));
  const std::string parts = Extract(built, "parts");
  ASSERT_TRUE(test::Exists(parts + "previews/boot.png"));
  // Kept so that the manifest after the second extraction can be told from this one by its number
  // of entries.
  const std::size_t earlier = Manifest(parts)["entries"].size();
  const test::ProgramResult again = Cli({"extract", "--force", demo, dir.File("parts")});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.rfind("removed: ", 0), 0u) << again.out;
  EXPECT_NE(again.out.find(" files of the earlier extraction that its manifest.json listed\n\""),
            std::string::npos)
      << again.out;
  // These three files came from the first source and have no counterpart in the demo. Left behind,
  // they would lie among the new parts as if they belonged to them.
  EXPECT_FALSE(test::Exists(parts + "entries/boot.m2v"));
  EXPECT_FALSE(test::Exists(parts + "previews/boot.png"));
  EXPECT_FALSE(test::Exists(parts + "key.raw"));
  EXPECT_NE(Manifest(parts)["entries"].size(), earlier);
  // Packing the folder back to the demo's exact bytes shows that nothing of the earlier extraction
  // gets into the result.
  const test::ProgramResult pack = Cli({"pack", parts, dir.File("back.bin")});
  ASSERT_EQ(pack.exit_code, 0) << pack.err;
  EXPECT_EQ(test::ReadFile(dir.File("back.bin")), test::ReadFile(demo));
#ifndef _WIN32
  // The link's target does not exist. The message must name both ends, as the path that was typed
  // looks perfectly good in a folder listing.
  fs::create_symlink(dir.File("gone"), dir.File("dangling"));
  const test::ProgramResult dangling = Cli({"extract", demo, dir.File("dangling")});
  EXPECT_EQ(dangling.exit_code, 1);
  EXPECT_EQ(dangling.err, "flashweld-cli: \"" + dir.File("dangling") +
                              "\" is a link that points nowhere (to \"" + dir.File("gone") +
                              "\"): give a folder, or a link to one\n");
#endif
}

// diff's exit status is that of cmp: 0 the same, 1 different, 2 trouble.
TEST_F(ImageVerbsTest, DiffExitsAsCmpDoes) {
  // An edit image has a first block that the container does not carry. That is reported as not
  // compared, and the status is still 0 because all they have in common is equal.
  EXPECT_EQ(Cli({"diff", demo, demo_dld}).out, "not compared: first block (only A holds one)\n\"" +
                                                   demo + "\" and \"" + demo_dld +
                                                   "\" hold the same\n");
  EXPECT_EQ(Cli({"diff", demo, demo_dld}).exit_code, 0);
  const std::string default_dld =
      File("default.dld", test::PackBlock(test::ReadFile(samples + "/default.bin"), 2));
  const test::ProgramResult json = Cli({"diff", default_dld, demo, "--json"});
  EXPECT_EQ(json.exit_code, 1);
  // All 131072 bytes, the whole 128 KiB default block, differ from the demo's, and the position
  // counts from the start of the block and not of the file.
  EXPECT_EQ(Json::parse(json.out)["differences"][0]["line"],
            "default block: 131072 bytes differ, first at byte 0x0000");
  // A byte that only the comparison of a region's remaining bytes sees.
  Bytes gap = test::ReadFile(demo);
  // The offset lies shortly before the key block at 0x180000, in space that belongs to no
  // directory entry. Flipping one bit makes exactly one byte differ, which also checks the
  // singular form of the message.
  gap[0x17FB10] ^= 1;
  const test::ProgramResult changed = Cli({"diff", demo, File("gap.bin", gap)});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.out, "directory gap: 1 byte differs at 0x17FB10\n");
  // Nothing in common to compare is trouble, not sameness.
  const std::string key_dld = File("key.dld", test::PackBlock(test::RawKey(1), 1));
  const test::ProgramResult apart = Cli({"diff", default_dld, key_dld});
  EXPECT_EQ(apart.exit_code, 2);
  EXPECT_EQ(apart.out, "");
  EXPECT_EQ(apart.err, "flashweld-cli: \"" + default_dld + "\" holds a default block, \"" +
                           key_dld + "\" a key block: nothing to compare\n");
  // Unusable input gives 2 here although other verbs give 1 for it: with diff, 1 already means
  // that the files differ, and a script has to tell the two apart.
  EXPECT_EQ(Cli({"diff", demo, dir.File("missing.bin")}).exit_code, 2);
  EXPECT_EQ(Cli({"diff", demo}).exit_code, 2);
  EXPECT_EQ(Cli({"diff", demo, File("short.bin", Bytes(10))}).exit_code, 2);
}

// Every file of a folder with its bytes.
std::map<std::string, Bytes> FolderContents(const std::string& folder) {
  // Folders are listed too, with no bytes, so comparing two such maps also reveals a folder that
  // was added or removed. The map sorts by path, so the order in which the system lists the files
  // does not matter.
  std::map<std::string, Bytes> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    contents[entry.path().string()] =
        entry.is_regular_file() ? test::ReadFile(entry.path().string()) : Bytes{};
  }
  return contents;
}

TEST_F(ImageVerbsTest, MergeDryRunPlansWithoutTouchingTheProgramDirectory) {
  test::TempProgramDir programs;
  test::CopyCompanions(kBuiltPrograms, programs);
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
  // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would try to print both maps
  // with the bytes of every file.
  EXPECT_TRUE(FolderContents(programs.Path()) == before);
  const Json plan = Json::parse(planned.out);
  EXPECT_EQ(plan["dry_run"], true);
  EXPECT_EQ(plan["modeid"], Json::parse(R"({"old": "ST51XX-DEMO", "new": "NEW-MODE"})"));
  // The logo was converted to learn its size, as the merge converts it.
  EXPECT_EQ(plan["entries"][2]["name"], "boot");
  EXPECT_EQ(plan["entries"][2]["old_size"], 12288);
  EXPECT_EQ(plan["entries"][2]["new_size"], first_still.size());
  // Entries start at multiples of 16, so the still's size is rounded up: 12289 bytes would take
  // (12289 + 15) / 16 * 16 = 12304.
  EXPECT_EQ(plan["entries"][3]["new_offset"],
            0x8010 + (first_still.size() + 15) / 16 * 16);  // menu moves behind the new logo
  // What free space loses is the padded size of the new logo less the 12288 of the old one, which
  // is a multiple of 16 already. The values are signed because a smaller logo gives a negative
  // loss.
  EXPECT_EQ(plan["free_space"]["before"].get<std::int64_t>() -
                plan["free_space"]["after"].get<std::int64_t>(),
            std::int64_t((first_still.size() + 15) / 16 * 16) - 12288);
  std::vector<int> partitions;
  for (const Json& p : plan["partitions_changed"]) partitions.push_back(p["index"]);
  EXPECT_EQ(partitions, (std::vector<int>{0, 1, 3}));
  // The action is "replace" because the first merge left a file of that name.
  EXPECT_EQ(plan["files"][0], (Json{{"path", programs.File("demo_MergeDld.bin")},
                                    {"action", "replace"},
                                    {"what", "work image"}}));
  EXPECT_EQ(plan["outputs"],
            Json::array({programs.File("demo_MergeDld.bin"), programs.File("demo_MergeBin.bin"),
                         programs.File("demo_MergeDld.dld")}));

  // The merge itself then does what was planned.
  const test::ProgramResult done = test::RunProgram(kCli, merge);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  Json account = Json::parse(done.out);
  EXPECT_EQ(account["dry_run"], false);
  EXPECT_EQ(account["messages"], Json::array({"Flashweld: Succeed..."}));
  // Every part of the account that describes the result must equal the plan's. The fields dry_run
  // and messages are checked apart, since they are meant to differ or exist only after a real
  // merge.
  for (const char* key : {"modeid", "entries", "free_space", "partitions_changed", "files",
                          "key_block", "default_block_written", "outputs"}) {
    EXPECT_EQ(account[key], plan[key]) << key;
  }

  // A dry run that Start would stop stops as the merge would, and writes nothing either.
  std::mt19937 random(11);
  // Random bytes hardly compress, so this is a key that the compression step turns down. The fixed
  // seed gives the same key on each run.
  Bytes noise(0x10000);
  for (auto& b : noise) b = std::uint8_t(random());
  const std::vector<std::string> stopped = {
      "merge",         demo,       "--key", File("noise.bin", noise), "--program-dir",
      programs.Path(), "--dry-run"};
  // A new snapshot is needed because the real merge in between may have changed the folder since
  // the first one.
  const auto before_stop = FolderContents(programs.Path());
  const test::ProgramResult refused = test::RunProgram(kCli, stopped);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "flashweld-cli: Start stopped: Flashweld: Compress key file failed...\n");
  EXPECT_TRUE(FolderContents(programs.Path()) == before_stop);
}

// Once its arguments are read, every merge with --json prints its account, a refused one too.
TEST_F(ImageVerbsTest, MergeWithJsonAccountsForEveryEnding) {
  test::TempProgramDir programs;
  test::TempProgramDir empty;
  test::CopyCompanions(kBuiltPrograms, programs);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Each case stops the merge at a different point: a logo that cannot be opened, a missing edit
  // image, a program directory without the packer's configuration, and a request that changes
  // nothing.
  const Case cases[] = {
      {{demo, "--boot", samples + "/nonexist.jpg", "--program-dir", programs.Path()},
       "the --boot file \"" + samples + "/nonexist.jpg\" was refused"},
      {{samples + "/nonexist.bin", "--program-dir", programs.Path()},
       "\"" + samples + "/nonexist.bin\" was not opened"},
      {{demo, "--modeid", "X", "--program-dir", empty.Path()},
       "\"" + empty.Path() + "image.cfg\" not found: the packer needs it"},
      {{demo, "--program-dir", programs.Path()},
       "nothing to merge: no file was given and the ModeID is unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    const test::ProgramResult result = test::RunProgram(kCli, args);
    EXPECT_EQ(result.exit_code, 1);
    // With exceptions switched off, text that is not JSON gives a discarded value, and the
    // assertion below can show the output instead of ending in an exception.
    const Json account = Json::parse(result.out, nullptr, false);
    ASSERT_FALSE(account.is_discarded()) << result.out;
    EXPECT_EQ(account["succeeded"], false);
    EXPECT_EQ(account["problem"], c.problem);
  }
}

// A user learns where the outputs went (an installed copy writes to a per-user folder) and how
// each picture that is not its frame's size is stored, in the plan as after the merge.
TEST_F(ImageVerbsTest, MergeNamesItsOutputsAndHowEachLogoIsStored) {
  test::TempProgramDir programs;
  CopyPrograms(programs);
  // The three pictures cover the three ways to meet the frame: 300 x 200 is smaller and gets
  // padded, 1024 x 768 is larger and gets cropped, and the 720 x 576 one for the menu fits exactly
  // and so must not be mentioned.
  const std::string small = File("small.bmp", test::MakeBitmap(300, 200, 24).Encode());
  const std::string big = File("big.jpg", test::JpegBytes(1024, 768, false));
  const std::vector<std::string> merge = {"merge",         demo,
                                          "--boot",        small,
                                          "--menu",        samples + "/logo.bmp",  // 720 x 576
                                          "--radio",       big,
                                          "--program-dir", programs.Path()};
  const std::string logos =
      "Boot logo \"" + small +
      "\": Stored as 300 x 200 in the top-left corner of a white 720 x 480 frame\n"
      "Radio logo \"" +
      big + "\": Stored cropped to its top-left 720 x 576 (the picture is 1024 x 768)\n";

  std::vector<std::string> dry = merge;
  dry.push_back("--dry-run");
  const test::ProgramResult planned = Cli(dry);
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  // In the plan the lines about the logos stand directly before the list of entries; after a real
  // merge they come last.
  EXPECT_NE(planned.out.find("\n" + logos + "Entries ("), std::string::npos) << planned.out;

  const test::ProgramResult done = Cli(merge);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // The whole output is compared, so a line about the menu logo, which fits its frame, would fail
  // the test.
  EXPECT_EQ(done.out, "Flashweld: Succeed...\n  " + programs.File("demo_MergeDld.bin") +
                          " (work image)\n  " + programs.File("demo_MergeBin.bin") +
                          " (merged image)\n  " + programs.File("demo_MergeDld.dld") +
                          " (container, written by the packer)\n" + logos);
  for (const char* output : {"demo_MergeDld.bin", "demo_MergeBin.bin", "demo_MergeDld.dld"}) {
    EXPECT_TRUE(test::Exists(programs.File(output))) << output;
  }

  std::vector<std::string> json = merge;
  json.push_back("--json");
  const test::ProgramResult account = Cli(json);
  ASSERT_EQ(account.exit_code, 0) << account.err;
  const Json parsed = Json::parse(account.out);
  EXPECT_EQ(parsed["outputs"],
            Json::array({programs.File("demo_MergeDld.bin"), programs.File("demo_MergeBin.bin"),
                         programs.File("demo_MergeDld.dld")}));
  // The array holds the two logos that were padded or cropped, in the same words as the text
  // output, and none for the menu.
  EXPECT_EQ(parsed["logo_framing"],
            Json::array({{{"logo", "boot"},
                          {"file", small},
                          {"stored",
                           "Stored as 300 x 200 in the top-left corner of a white "
                           "720 x 480 frame"}},
                         {{"logo", "radio"},
                          {"file", big},
                          {"stored",
                           "Stored cropped to its top-left 720 x 576 (the picture is "
                           "1024 x 768)"}}}));
}

// A production line's day from the samples: 200 units, one edit image and three logos for all,
// a key and a ModeID of each unit's own. Every unit's merged image verifies, and the report has
// a line for each.
TEST_F(ImageVerbsTest, BatchOfTwoHundredUnitsFromTheSamplesVerifies) {
  // The job is written with CRLF line ends, as a spreadsheet exports it. Its key column holds bare
  // names of files beside the job file, while the other files are given by full path.
  std::string job = "unit,edit,boot,menu,radio,key,modeid\r\n";
  for (int i = 1; i <= 200; ++i) {
    const std::string key = "key" + std::to_string(i) + ".bin";
    Bytes bytes(0x10000);
    // A pattern of 64 bytes repeated through the block compresses well, and adding the unit's
    // number makes each of the 200 keys different. For unit 200, byte 63 is 63 * 3 + 200 = 389,
    // stored as 133.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = std::uint8_t((k % 64) * 3 + i);
    File(key, bytes);
    job += "unit-" + std::to_string(i) + "," + demo + "," + samples + "/logo.jpg," + samples +
           "/logo.bmp," + samples + "/logo.jpg," + key + ",LINE7-" + std::to_string(i) + "\r\n";
  }
  const std::string job_file = File("line7.csv", Raw(job));
  const std::string key = File("line.key", Raw(test::kSecretKey));
  const std::string pub = File("line.pub", Raw(test::kPublicKey));
  const test::ProgramResult run = Cli({"batch", job_file, "--out", dir.File("line7"), "--jobs", "2",
                                       "--sign", key, "--ledger", dir.File("keys.csv")});
  // A batch ends with 0 only when every unit succeeded, so the loops below may take all 200
  // folders as given.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Not a terminal: the summary alone, no progress line.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_NE(run.out.find("200 units: 200 succeeded, 0 failed, in "), std::string::npos) << run.out;
  const Bytes report = test::ReadFile(dir.File("line7/report.csv"));
  // One header line and one line for each of the 200 units.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 201);
  for (int i = 1; i <= 200; ++i) {
    const std::string merged = dir.File("line7/unit-" + std::to_string(i) + "/demo_MergeBin.bin");
    std::ostringstream out, err;
    // Called in-process, which spares 200 starts of the program.
    ASSERT_EQ(RunFlashweldCli({"verify", merged}, out, err), 0) << merged << "\n" << err.str();
  }
  // The whole folder, and its signatures, by this program and by minisign itself.
  const test::ProgramResult folder = Cli({"verify", dir.File("line7"), "--pub", pub});
  // This run covers what the loop above does not: each output against the report, and the
  // signatures of the report and the record with the public key.
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  EXPECT_NE(folder.out.find("200 units, every output as the report has it, report and record "
                            "signed by key 1C45273C25D2BFCB"),
            std::string::npos)
      << folder.out;
#ifndef _WIN32
  // An independent check that runs where minisign is installed and is passed over elsewhere, so
  // the test does not depend on it.
  if (fs::exists("/usr/bin/minisign")) {
    for (const char* name : {"report.csv", "record.jsonl"}) {
      EXPECT_EQ(test::RunProgram("/usr/bin/minisign",
                                 {"-Vm", dir.File(std::string("line7/") + name), "-p", pub, "-q"})
                    .exit_code,
                0)
          << name;
    }
  }
#endif
  const Bytes ledger = test::ReadFile(dir.File("keys.csv"));
  // The ledger, too, has a header and a line for each unit, as each unit used a key of its own.
  EXPECT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 201);
}

TEST_F(ImageVerbsTest, BatchExitsByWhatHappened) {
  // The auto/3 case expects a refusal because neither variable is there. A test run that is itself
  // a job of an array would have one of them set and would be given a shard.
  const test::ScopedEnv no_index("JOB_COMPLETION_INDEX", nullptr);
  const test::ScopedEnv no_task("SLURM_ARRAY_TASK_ID", nullptr);
  const std::string ok_job =
      File("ok.csv", Raw("unit,edit,modeid\na," + demo + ",A\nb," + demo + ",B\n"));
  const std::string bad_job =
      File("bad.csv", Raw("unit,edit,modeid\na," + demo + ",A\nb,missing.bin,B\n"));
  // An ordinary empty file at the path that a later case names as its output folder.
  File("blocked-out", {});
  // Status 2 stands for a job refused before any unit was run, be it for an option or for a row of
  // the job file, and 0 for all units done. A job file that cannot be opened gives 1.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"batch", ok_job}, 2, "--out DIR is required"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--jobs", "0"}, 2, "--jobs takes a number"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--jobs", "2x"}, 2, "--jobs takes a number"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--station", ""}, 2, "--station takes a name"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--outputs", "merged,disk"},
       2,
       "--outputs takes merged, container and work, separated by commas, not \"disk\""},
      {{"batch", ok_job, "--out", dir.File("o1"), "--reissue", "a"}, 2, "--reissue is given with"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--shard", "4/3"},
       2,
       "--shard gives no shard from 1 to 3 (--shard 4/3)"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--shard", "1/0"}, 2, "--shard takes K/N"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--shard", "auto/3"},
       2,
       "--shard auto/N takes K from JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--join", "--shard", "1/2"},
       2,
       "--join puts the shards together"},
      {{"batch", ok_job, "--out", dir.File("o1"), "--operator", "a\nb"},
       2,
       "--operator takes a name of 1 to 200 bytes on one line"},
      {{"batch", bad_job, "--out", dir.File("o2")}, 2, "line 3, column \"edit\": Cannot open file"},
      {{"batch", ok_job, "--out", dir.File("blocked-out")}, 2, "is not a folder"},
      {{"batch", dir.File("none.csv"), "--out", dir.File("o3")}, 1, "none.csv"},
      {{"batch", ok_job, "--out", dir.File("o4")}, 0, "2 units: 2 succeeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const test::ProgramResult run = Cli(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    // The text may be in either stream: refusals go to stderr, the summary of the last case to
    // stdout.
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
  // The bad row is the second unit, so this shows that the whole job is checked before the first
  // unit is written.
  EXPECT_FALSE(fs::exists(dir.File("o2"))) << "a refused job wrote something";

  // One unit that cannot be written: exit 1, its reason, and the other unit done.
  fs::create_directory(dir.File("o5"));
  // The folder has to exist before the file goes in. With a file where unit b's folder should be,
  // b fails while it is being written, after the job was accepted.
  File("o5/b", Raw("a file where the unit's folder goes"));
  const test::ProgramResult failed = Cli({"batch", ok_job, "--out", dir.File("o5"), "--json"});
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_NE(failed.err.find("unit \"b\" failed: "), std::string::npos) << failed.err;
  const Json report = Json::parse(failed.out);
  EXPECT_EQ(report["succeeded"], 1);
  EXPECT_EQ(report["failed"], 1);
  // The unit that succeeded lists its three outputs although the batch as a whole failed.
  EXPECT_EQ(report["units"][0]["outputs"].size(), 3u);
  EXPECT_EQ(report["units"][1]["status"], "failed");

#ifndef _WIN32  // Windows names are UTF-16: every one has a UTF-8 spelling.
  // A folder whose name is not UTF-8 still gets its JSON, the byte it cannot read as U+FFFD.
  const test::ProgramResult latin1 = Cli({"batch", ok_job, "--out", dir.File("caf\xE9"), "--json"});
  EXPECT_EQ(latin1.exit_code, 0) << latin1.err;
  // The parser throws on text that is not valid UTF-8, so parsing alone shows that the raw 0xE9
  // did not get through. EF BF BD is U+FFFD in UTF-8.
  const Json accented = Json::parse(latin1.out);
  EXPECT_EQ(accented["succeeded"], 2);
  EXPECT_NE(accented["report"].get<std::string>().find("caf\xEF\xBF\xBD"), std::string::npos);
#endif
}

// --sign: report.csv and record.jsonl signed as minisign signs, so that minisign itself checks
// them; a resume signs the grown record again; a key that cannot sign stops the job before
// anything is written.
TEST_F(ImageVerbsTest, BatchSignsWhatMinisignChecks) {
  const std::string key = File("line.key", Raw(test::kSecretKey));
  const std::string pub = File("line.pub", Raw(test::kPublicKey));
  const std::string locked = File("locked.key", Raw(test::kEncryptedKey));
  const std::string job =
      File("signed.csv", Raw("unit,edit,modeid\na," + demo + ",A\nb," + demo + ",B\n"));
  const Bytes public_bytes = Raw(test::kPublicKey);
  const Checked<MinisignPublicKey> public_key = ReadMinisignPublicKey(public_bytes, pub);
  ASSERT_TRUE(public_key) << public_key.problem();
  // Gives an empty string when the signature beside the file holds, and otherwise the reason it
  // does not. It uses the library's own check, so it works on machines without minisign.
  const auto problem = [&](const std::string& out, const std::string& name) {
    const Bytes file = test::ReadFile(out + "/" + name);
    const Bytes signature = test::ReadFile(out + "/" + name + ".minisig");
    const Checked<std::string> comment =
        VerifyMinisignSignature(*public_key, file, signature, name + ".minisig");
    return comment ? std::string() : comment.problem();
  };
  const auto minisign_checks = [&](const std::string& file) {
#ifndef _WIN32
    if (!fs::exists("/usr/bin/minisign")) return;
    EXPECT_EQ(test::RunProgram("/usr/bin/minisign", {"-Vm", file, "-p", pub, "-q"}).exit_code, 0)
        << file;
#endif
  };

  const std::string out = dir.File("signed");
  const test::ProgramResult run = Cli({"batch", job, "--out", out, "--sign", key, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json signatures = Json::parse(run.out)["signatures"];
  ASSERT_EQ(signatures.size(), 2u) << run.out;
  // Compared as paths and not as strings, so a different separator between folder and file does
  // not count as a difference.
  EXPECT_EQ(fs::path(signatures[0].get<std::string>()), fs::path(out) / "report.csv.minisig");
  EXPECT_EQ(fs::path(signatures[1].get<std::string>()), fs::path(out) / "record.jsonl.minisig");
  for (const char* name : {"report.csv", "record.jsonl"}) {
    EXPECT_EQ(problem(out, name), "") << name;
    minisign_checks(out + "/" + name);
  }
  const test::ProgramResult resumed = Cli({"batch", job, "--out", out, "--sign", key, "--resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  // The resumed run added to the record, so the earlier signature would no longer match it; this
  // passes only if the record was signed again.
  EXPECT_EQ(problem(out, "record.jsonl"), "");
  minisign_checks(out + "/record.jsonl");
  // A report changed afterwards is no longer what was signed.
  test::WriteFile(out + "/report.csv", Raw("unit,status\r\n"));
  EXPECT_NE(problem(out, "report.csv"), "");

  File("not-a-key", Raw("untrusted comment: hello\nworld\n"));
  // A null password means that the variable is not set. The locked key appears twice because a
  // wrong password and a missing one need different messages.
  const struct {
    std::string key;
    const char* password;
    const char* says;
  } refused[] = {
      {dir.File("missing.key"), nullptr, "--sign: "},
      {dir.File("not-a-key"), nullptr, "not-a-key is not a minisign secret key"},
      {locked, "not the password", "locked.key: wrong password"},
      {locked, nullptr, "locked.key\" is protected by a password: set FLASHWELD_SIGN_PASSWORD"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    const test::ScopedEnv password("FLASHWELD_SIGN_PASSWORD", c.password);
    // All the refused runs share this folder, and it must still be absent after each: the key is
    // tried before the output folder is made.
    const std::string nowhere = dir.File("unsigned");
    const test::ProgramResult run = Cli({"batch", job, "--out", nowhere, "--sign", c.key});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(nowhere));
  }
  // With the right password in the environment, the same locked key that was refused twice now
  // signs.
  const test::ScopedEnv password("FLASHWELD_SIGN_PASSWORD", test::kPassword.c_str());
  const std::string unlocked = dir.File("unlocked");
  ASSERT_EQ(Cli({"batch", job, "--out", unlocked, "--sign", locked}).exit_code, 0);
  EXPECT_EQ(problem(unlocked, "report.csv"), "");
}

// verify DIR reads a batch's folder again against its report: it names each unit whose
// outputs differ, are missing, are not where the report says, or whose merged image does not
// verify, and with --pub each signature that does not hold.
TEST_F(ImageVerbsTest, VerifyOfABatchFolderNamesWhatDiffersFromItsReport) {
  const std::string key = File("line.key", Raw(test::kSecretKey));
  const std::string pub = File("line.pub", Raw(test::kPublicKey));
  const std::string job = File("verify.csv", Raw("unit,edit,modeid\na," + demo + ",A\nb," +
                                                 demo_dld + ",B\nc," + demo + ",C\n"));
  const std::string made = dir.File("made");
  ASSERT_EQ(Cli({"batch", job, "--out", made, "--sign", key}).exit_code, 0);

  // Reads the report, lets the caller change its units and writes it again in the journal's own
  // format, so it stays readable and only its contents are wrong. The signature is left as it was
  // and no longer matches the changed file.
  const auto rewrite_report = [](const std::string& folder,
                                 const std::function<void(std::vector<BatchUnitResult>&)>& change) {
    const Bytes bytes = test::ReadFile(folder + "/report.csv");
    std::vector<BatchUnitResult> units = ReadBatchJournal(bytes, "report.csv")->units;
    change(units);
    std::string text = BatchJournalHeader();
    for (const BatchUnitResult& unit : units) text += BatchJournalLine(unit);
    test::WriteFile(folder + "/report.csv", Raw(text));
  };
  // Each case changes a copy of the finished batch and gives the extra arguments, the exit status
  // and the pieces of text that the output must contain.
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> says;
  } cases[] = {
      {"intact",
       [](const std::string&) {},
       {"--pub", pub},
       0,
       {"3 units, every output as the report has it, report and record signed by key "
        "1C45273C25D2BFCB"}},
      {"a byte changed",
       [](const std::string& folder) {
         Bytes merged = test::ReadFile(folder + "/a/demo_MergeBin.bin");
         // One flipped bit is enough to change the SHA-256, and unit a alone may be reported: the
         // count in the last line has to be 1 of 3.
         merged[1000] ^= 1;
         test::WriteFile(folder + "/a/demo_MergeBin.bin", merged);
       },
       {},
       1,
       {"unit \"a\": \"", "demo_MergeBin.bin\": its SHA-256 is not the report's",
        "1 of 3 units differ from the report"}},
      {"an output gone",
       [](const std::string& folder) { fs::remove(folder + "/b/demo_MergeDld.dld"); },
       {},
       1,
       {"unit \"b\": Cannot open file"}},
      {"a report that points elsewhere",
       [&](const std::string& folder) {
         rewrite_report(folder, [](std::vector<BatchUnitResult>& units) {
           // outputs[2] is the merged image. Unit a's file exists, so what must be refused is the
           // path that leads out of the unit's own folder, before its contents are looked at.
           units[2].outputs[2].name = "../a/demo_MergeBin.bin";
         });
       },
       {},
       1,
       {"unit \"c\": the report names \"../a/demo_MergeBin.bin\", which is no output"}},
      {"a failed unit",
       [&](const std::string& folder) {
         rewrite_report(folder, [](std::vector<BatchUnitResult>& units) {
           // The line is changed as a failed unit's would be, with a reason and without outputs or
           // checksum. As the report was rewritten after signing, its signature fails as well, and
           // the summary counts units and signatures separately.
           units[0].status = BatchUnitResult::Status::Failed;
           units[0].reason = "disk full";
           units[0].outputs.clear();
           units[0].merged_crc.reset();
         });
       },
       {"--pub", pub},
       1,
       {"unit \"a\": the batch failed it: disk full",
        "report.csv.minisig: the signature does not match the file",
        "1 of 3 units differ from the report, 1 signature does not hold"}},
      {"an output under another kind's name",
       [&](const std::string& folder) {
         rewrite_report(folder, [](std::vector<BatchUnitResult>& units) {
           // The work image's place now has the merged image's name and hash. The file exists and
           // its hash is right, so only a check of the name against the kind can notice.
           units[0].outputs[0] = units[0].outputs[2];
           units[0].outputs[0].kind = BatchOutputKind::Work;
         });
       },
       {},
       1,
       {"unit \"a\": the report names \"demo_MergeBin.bin\", which is no output"}},
      {"a unit not run",
       [&](const std::string& folder) {
         rewrite_report(folder, [](std::vector<BatchUnitResult>& units) {
           units[1].status = BatchUnitResult::Status::NotRun;
           units[1].reason = "the batch was stopped before this unit started";
           units[1].outputs.clear();
         });
       },
       {},
       1,
       {"unit \"b\": the batch did not run it: the batch was stopped"}},
      {"a merged image and its report forged alike",
       [&](const std::string& folder) {
         // A checked partition's byte changed, and the report made to agree with the file:
         // only the image's own checksums tell.
         const std::string path = folder + "/c/demo_MergeBin.bin";
         Bytes merged = test::ReadFile(path);
         const ImageReport image = InspectImage(path);
         // Takes a partition whose check flag is set, since a byte changed in an unchecked one
         // would not show in the image's own checksums.
         const auto checked =
             std::find_if(image.partitions.begin(), image.partitions.end(),
                          [](const PartitionReport& p) { return p.record.Check == 1; });
         ASSERT_NE(checked, image.partitions.end());
         // Byte 10 of the partition's block is changed, at the file offset that its flash address
         // has in an edit image; the merged image has that layout.
         merged[PartitionFileOffset(ImageKind::Edit, checked->record.Address) + 10] ^= 1;
         test::WriteFile(path, merged);
         rewrite_report(folder, [&](std::vector<BatchUnitResult>& units) {
           // Both values that the report keeps for the file are computed again from the changed
           // bytes, so the comparison with the report passes.
           units[2].outputs[2].sha256 = Sha256Hex(merged);
           units[2].merged_crc = Crc32Mpeg2(merged);
         });
       },
       {},
       1,
       {"unit \"c\": \"", "demo_MergeBin.bin\": 1 problem found as verify checks"}},
      {"a record line added",
       [](const std::string& folder) {
         // The added line is valid JSON, so the record stays readable and the signature is what
         // gives the change away.
         std::ofstream(folder + "/record.jsonl", std::ios::app) << "{}\n";
       },
       {"--pub", pub},
       1,
       {"record.jsonl.minisig: the signature does not match the file"}},
      {"the record gone",
       [](const std::string& folder) { fs::remove(folder + "/record.jsonl"); },
       {"--pub", pub},
       1,
       {"record.jsonl\": No such file", "1 signature does not hold"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.File("copy" + std::to_string(++round));
    // Each case works on its own copy of the folder, so the changes do not add up and the order of
    // the cases does not matter.
    fs::copy(made, folder, fs::copy_options::recursive);
    c.change(folder);
    std::vector<std::string> args = {"verify", folder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProgramResult run = Cli(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    for (const std::string& text : c.says) {
      EXPECT_NE((run.out + run.err).find(text), std::string::npos) << text << "\n"
                                                                   << run.out << run.err;
    }
  }
  // A single image has no signed report, so --pub with one is an error in the arguments.
  EXPECT_EQ(Cli({"verify", demo, "--pub", pub}).exit_code, 2);
}

#ifndef _WIN32
// An order spread over three shards by GNU parallel, as over three machines, then joined: the
// report is the one a single run gives, and the folder verifies. A cluster's array job gives
// each shard its index.
TEST_F(ImageVerbsTest, ShardsRunThroughGnuParallelAndJoin) {
  if (!fs::exists("/usr/bin/parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  std::string rows = "unit,edit,key,modeid\n";
  for (int i = 1; i <= 6; ++i) {
    // Each unit gets a different key, and unit 4 starts from the container instead of the edit
    // image, so the shards do not all handle the same kind of source.
    const std::string key = File("k" + std::to_string(i) + ".bin", test::RawKey(std::uint8_t(i)));
    rows += "SN-" + std::to_string(i) + "," + (i == 4 ? demo_dld : demo) + "," + key + ",M" +
            std::to_string(i) + "\n";
  }
  const std::string job = File("order.csv", Raw(rows));
  const std::string shared = dir.File("shared");
  // GNU parallel puts each argument after ::: in place of {}, which gives the shards 1/3, 2/3 and
  // 3/3 in one shared folder. The halt option stops the others as soon as one fails.
  const test::ProgramResult shards = test::RunProgram(
      "/usr/bin/parallel", {"--will-cite", "--halt", "now,fail=1", kCli, "batch", job, "--out",
                            shared, "--shard", "{}/3", ":::", "1", "2", "3"});
  ASSERT_EQ(shards.exit_code, 0) << shards.out << shards.err;
  const test::ProgramResult join = Cli({"batch", job, "--out", shared, "--join"});
  ASSERT_EQ(join.exit_code, 0) << join.err;
  EXPECT_NE(join.out.find("6 units of 3 shards joined"), std::string::npos) << join.out;
  EXPECT_EQ(Cli({"verify", shared}).exit_code, 0);
  const std::string single = dir.File("single");
  ASSERT_EQ(Cli({"batch", job, "--out", single}).exit_code, 0);
  // The reports must agree byte for byte, so the order of the units and every value in a line have
  // to be independent of how the work was divided.
  EXPECT_EQ(test::ReadFile(shared + "/report.csv"), test::ReadFile(single + "/report.csv"));

  // The two variables count differently. JOB_COMPLETION_INDEX starts at 0, so 1 means shard 2.
  // SLURM_ARRAY_TASK_ID starts at the array's lowest id, set to 5 below, so 7 means 7 - 5 + 1 = 3.
  const struct {
    const char* variable;
    const char* value;
    const char* report;
  } array_jobs[] = {
      {"JOB_COMPLETION_INDEX", "1", "report.2-of-3.csv"},
      {"SLURM_ARRAY_TASK_ID", "7", "report.3-of-3.csv"},
  };
  // Keeps an index from the surrounding environment out of the Slurm round, where it could be
  // taken in place of the task id.
  const test::ScopedEnv no_index("JOB_COMPLETION_INDEX", nullptr);
  const test::ScopedEnv task_min("SLURM_ARRAY_TASK_MIN", "5");
  for (const auto& c : array_jobs) {
    SCOPED_TRACE(c.variable);
    const test::ScopedEnv index(c.variable, c.value);
    const std::string out = dir.File(std::string("array-") + c.variable);
    ASSERT_EQ(Cli({"batch", job, "--out", out, "--shard", "auto/3"}).exit_code, 0);
    // A shard writes a report named after its number and the total, so the file's name shows which
    // shard was derived from the variable.
    EXPECT_TRUE(fs::exists(out + "/" + c.report));
  }
}
#endif

}  // namespace
}  // namespace flashweld
