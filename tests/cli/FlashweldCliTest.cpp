/*
 * Checks what the command line prints, writes and returns for info, verify, unpack, its help
 * texts, refused arguments and bash completion. Inputs are images and containers built in memory
 * and written to a temporary folder of the test's own. Some tests start the built program through
 * RunProgram, which also covers its real output streams and its own location on disk; others call
 * RunFlashweldCli in-process with string streams, which is quicker for long tables of cases.
 * Through the tables runs one convention: exit status 2 for arguments that are wrong in
 * themselves, 1 for files or folders that cannot be used or do not verify.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ImageBuilder.h"
#include "cli/FlashweldCli.h"
#include "dld/DldWriter.h"
#include "dld/KeyCompression.h"

namespace flashweld {
namespace {

using test::Bytes;

const std::string kCli = FLASHWELD_CLI_PATH;

// An edit image with a ModeID holding a non-ASCII byte and one partition of each status.
test::EditImageBuilder SampleImage() {
  // The stored sizes matter to the tests: entries are padded to 16 bytes, so anchor takes 112 for
  // its 100, the ModeID 16 for its 6 and boot 304 for its 300. That puts boot at offset 112 + 16 =
  // 128.
  test::EditImageBuilder image;
  image
      .Entries({{"anchor", Bytes(100, 1)},
                {"modelid", {'M', 'O', 'D', 'E', 0xE9, 'X'}},
                {"boot", Bytes(300, 2), 1, 5}})
      .Manufacturer(test::SampleManufacturerBlock(0))
      .Partitions({
          {1, 0x401E0000, 0x10000, 1, 0x8D812A84},  // 64 KiB of 0xFF: ok
          {2, 0x40020000, 0x10000, 1, 0x12345678},  // stale
          {3, 0x40030000, 0x10000, 0, 0},           // unchecked
          {4, 0x40200000, 0x10000, 1, 0},           // past the image: outside
      });
  return image;
}

// Fills one 64 KiB block with 0xFF so that the partition at flash 0x401E0000 matches its stored
// 0x8D812A84. The offset is a parameter because the same flash block lies at 0x1E0000 in an edit
// image and at 0x1D0000 in a work image. The bytes are taken by value, so the caller's image stays
// as it was.
Bytes WithErasedBlock1E(Bytes bytes, std::size_t block_offset) {
  std::fill_n(bytes.begin() + std::ptrdiff_t(block_offset), 0x10000, 0xFF);
  return bytes;
}

TEST(FlashweldCli, InfoJsonDescribesAnEditImage) {
  test::TempProgramDir dir;
  const std::string path = dir.File("sample.bin");
  test::WriteFile(path, WithErasedBlock1E(SampleImage().Edit(), 0x1E0000));

  const test::ProgramResult run = test::RunProgram(kCli, {"info", path, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);

  // The numbers follow from SampleImage: a change to its entries or partitions has to be carried
  // over to the expectations below.
  EXPECT_EQ(json["kind"], "edit");
  EXPECT_EQ(json["size"], 2097152);
  EXPECT_EQ(json["modeid"], "MODE\u00E9X");
  EXPECT_EQ(json["entry_count"], 3);
  // The three subtracted numbers are the padded sizes of the entries, 432 bytes together, which
  // leaves 1501776 free.
  EXPECT_EQ(json["free_space"], 0x16EC00 - 112 - 16 - 304);
  // boot was built with a size field of 5 and an alternative size of 300. The reported length has
  // to be 300, the bytes it really holds, and not the 5.
  EXPECT_EQ(json["entries"][2],
            nlohmann::json::parse(R"({"index":2,"name":"boot","kind":1,"offset":128,"size":5,
                                      "alt_size":300,"length":300})"));
  EXPECT_EQ(json["manufacturer"]["IDENT_NOCHECH"], 7);
  EXPECT_EQ(json["manufacturer"]["MANUFACTURE_IDENT"], "ACME-ELECTRONIX");
  // The length is passed explicitly because the field keeps its trailing zero bytes: six
  // characters and two NULs. A plain literal would end at the first NUL and compare unequal.
  EXPECT_EQ(json["manufacturer"]["HARDWARE_VERSION"], std::string("V1.2.3\0\0", 8));
  EXPECT_EQ(json["partition_count"], 4);
  std::vector<std::string> statuses;
  for (const auto& p : json["partitions"]) statuses.push_back(p["status"]);
  // The order is that of the table in SampleImage. The status depends on both the check flag and
  // the address: the third is not compared because its flag is 0, the fourth cannot be because its
  // block starts at the 2 MiB end of the file.
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "stale", "unchecked", "outside"}));
  EXPECT_EQ(json["partitions"][0]["crc_computed"], 0x8D812A84u);
  EXPECT_EQ(json["partitions"][1]["address"], 0x40020000u);
  EXPECT_EQ(json["partitions"][1]["crc_stored"], 0x12345678u);
  // A block outside the file has no bytes to sum, so the value is null and not a number that could
  // be mistaken for a checksum.
  EXPECT_TRUE(json["partitions"][3]["crc_computed"].is_null());
}

TEST(FlashweldCli, VerifyNamesEveryBadPartitionOrPasses) {
  test::TempProgramDir dir;
  const std::string edit = dir.File("sample.bin");
  test::WriteFile(edit, WithErasedBlock1E(SampleImage().Edit(), 0x1E0000));
  const test::ProgramResult bad = test::RunProgram(kCli, {"verify", edit});
  EXPECT_EQ(bad.exit_code, 1);
  // Partitions are numbered from 0, so the stale one is partition 1. The text is matched only up
  // to "gives 0x", because the computed value depends on the other contents of the block.
  EXPECT_NE(bad.out.find("partition 1 at flash 0x40020000 (file offset 0x020000): checksum does "
                         "not match: stored 0x12345678, its 64 KiB block gives 0x"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("partition 3 at flash 0x40200000: its 64 KiB block is not wholly in the "
                         "file, so its stored checksum 0x00000000 cannot be checked\n"),
            std::string::npos)
      << bad.out;
  // Neither the sound partition nor the unchecked one may appear among the complaints.
  EXPECT_EQ(bad.out.find("partition 0"), std::string::npos);
  EXPECT_EQ(bad.out.find("partition 2"), std::string::npos);
  EXPECT_NE(bad.out.find("key block: stored uncompressed\n"), std::string::npos) << bad.out;

  // A work image whose only checked partition is sound; its blocks lie a block lower.
  test::EditImageBuilder good;
  // A work image is one 64 KiB block shorter than an edit image, 2097152 - 65536 = 2031616 bytes,
  // so flash 0x401E0000 is found at file offset 0x1D0000.
  good.Entries({{"anchor", Bytes(16, 1)}}).Partitions({{1, 0x401E0000, 0x10000, 1, 0x8D812A84}});
  const std::string work = dir.File("sample_MergeDld.bin");
  test::WriteFile(work, WithErasedBlock1E(good.Work(), 0x1D0000));
  const test::ProgramResult ok = test::RunProgram(kCli, {"verify", work});
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("\"" + work + "\": all 1 checked partitions match their checksums\n"),
            std::string::npos)
      << ok.out;
  const test::ProgramResult info = test::RunProgram(kCli, {"info", work});
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_NE(info.out.find("work image, 2031616 bytes"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("CRC-32/MPEG-2"), std::string::npos);
  EXPECT_NE(info.out.find("0x401E0000"), std::string::npos);
}

TEST(FlashweldCli, RefusesBadArgumentsAndUnusableFiles) {
  test::TempProgramDir dir;
  test::WriteFile(dir.File("short.bin"), Bytes(1000));
  test::EditImageBuilder broken;
  // The count field is overwritten with 61 although the directory holds one entry, so the file has
  // the right size but a directory that must be refused.
  broken.Entries({{"anchor", Bytes(16, 1)}}).EntryCount(61);
  test::WriteFile(dir.File("broken.bin"), broken.Edit());

  // Each case gives the arguments without the program's name, the exit status and a piece of text
  // that stderr must contain. Where the piece runs across a line end into "usage:", it also proves
  // that the usage follows the message directly and that no suggestion stands between them.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string in_err;
  };
  const Case cases[] = {
      {{}, 2, "usage:"},
      // A slip of the keyboard is named with the verb it most likely was; a word of its own is
      // only named.
      {{"frobnicate"}, 2, "flashweld-cli: unknown verb \"frobnicate\"\nusage:"},
      {{"verfy", "x.bin"}, 2, "unknown verb \"verfy\"; did you mean \"verify\"?\nusage:"},
      {{"ifno"}, 2, "unknown verb \"ifno\"; did you mean \"info\"?"},
      {{"Merge"}, 2, "unknown verb \"Merge\"; did you mean \"merge\"?"},
      {{"extrct"}, 2, "did you mean \"extract\"?"},
      {{"dif"}, 2, "did you mean \"diff\"?"},
      {{"fix"}, 2, "unknown verb \"fix\"\nusage:"},
      {{"--verbose"}, 2, "unknown option \"--verbose\"\nusage:"},
      {{"info"}, 2, "expects one FILE\nusage: flashweld-cli info"},
      {{"info", "a", "b"}, 2, "expects one FILE\nusage: flashweld-cli info"},
      {{"info", "a", "--xml"}, 2, "unknown option \"--xml\"\nusage: flashweld-cli info"},
      {{"verify"}, 2, "usage: flashweld-cli verify"},
      {{"unpack", "a.dld", "b.bin", "--mode", "all"}, 2, "--mode takes image, default or key"},
      {{"info", dir.File("missing.bin")}, 1, dir.File("missing.bin")},
      {{"verify", dir.File("short.bin")}, 1, "1000 bytes"},
      {{"info", dir.File("broken.bin")}, 1, "entry count 61"},
      // "--" ends the options: a file whose name starts with a dash is a file.
      {{"info", "--", "--json"}, 1, "\"--json\""},
      {{"merge", "x.bin", "--modeid", std::string(21, 'M')}, 2, "at most 20 characters"},
      {{"merge", "x.bin", "--modeid", "CAF\xC3\x89-\xE2\x82\xAC"}, 2, "U+20AC \"\xE2\x82\xAC\""},
      {{"merge", "x.bin", "--modeid", "\xC3"}, 2, "not UTF-8"},
      {{"merge", "x.bin", "--program-dir", dir.Path()}, 1, "image.cfg\" not found"},
      {{"merge", "x.bin", "--boot"},
       2,
       "option \"--boot\" needs a value\nusage: flashweld-cli merge"},
      {{"merge", "x.bin", "--logo", "a.jpg"}, 2, "unknown option \"--logo\""},
      {{"merge", "x.bin", "--key", "a", "--key", "b"}, 2, "\"--key\" is given twice"},
      {{"extract", "a.bin"}, 2, "expects a FILE and a DIR\nusage: flashweld-cli extract"},
      {{"pack", "dir", "out.bin", "--as", "bin"}, 2, "--as takes edit, merged, work or dld"},
      {{"diff", "a.bin"}, 2, "expects an A and a B\nusage: flashweld-cli diff"},
      {{"extract", dir.File("short.bin"), dir.File("parts")}, 1, "1000 bytes"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    // The empty argument list is handled apart, since c.args[0] and back() would not exist for it.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back());
    EXPECT_EQ(RunFlashweldCli(c.args, out, err), c.exit_code);
    const std::string errors = err.str();
    EXPECT_NE(errors.find(c.in_err), std::string::npos) << errors;
    // A refusal belongs on stderr alone: a script that reads stdout must not take an error text
    // for a result.
    EXPECT_TRUE(out.str().empty()) << out.str();
  }
  // Every verb's help says what it takes, where its outputs go and what its exit status means.
  for (const char* verb : {"info", "verify", "unpack", "merge", "extract", "pack", "diff"}) {
    SCOPED_TRACE(verb);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunFlashweldCli({verb, "--help"}, out, err), 0);
    EXPECT_NE(out.str().find(std::string("usage: flashweld-cli ") + verb), std::string::npos);
    EXPECT_NE(out.str().find("Example:"), std::string::npos);
    EXPECT_NE(out.str().find("Exit status: 0"), std::string::npos);
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunFlashweldCli({"merge", "--help"}, out, err), 0);
  EXPECT_NE(out.str().find("program directory"), std::string::npos);
  // The overall help names the folder in use: the program's own, which a build can write.
  const test::ProgramResult help = test::RunProgram(kCli, {"--help"});
  // This help comes from the real program and not from the in-process call, because the folder it
  // names depends on where the running executable lies.
  EXPECT_EQ(help.exit_code, 0);
  // The program's folder as the system spells it, separator included.
  std::string own = kCli.substr(0, kCli.find_last_of("/\\") + 1);
#ifdef _WIN32
  // The path compiled into the test may use forward slashes, while the program reports its folder
  // with backslashes.
  std::replace(own.begin(), own.end(), '/', '\\');
#endif
  EXPECT_NE(help.out.find("program directory: " + own + "\n"), std::string::npos) << help.out;
}

#ifndef _WIN32
// A copy whose installation marker cannot be read works in the per-user folder and says why on
// its standard error; one that knows no home folder still shows its help and says so.
TEST(FlashweldCli, TellsWhyItWorksInThePerUserFolder) {
  test::TempProgramDir installed;
  test::TempProgramDir data_home;
  // The program is copied to a folder of its own so that a marker can lie beside it without
  // changing how the built program behaves for other tests.
  std::filesystem::copy_file(kCli, installed.File("flashweld-cli"));
  const std::string marker = installed.File("flashweld.installed");
  // Unreadable whoever runs it, the superuser too.
  std::filesystem::create_directory(marker);
  // The child inherits the environment, so the test changes its own and puts the old value back at
  // the end. An unset variable and an empty one are treated alike: neither is restored.
  const std::string old_data_home =
      std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", data_home.Path().c_str(), 1);
  const test::ProgramResult help = test::RunProgram(installed.File("flashweld-cli"), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // The whole of stderr is compared, so the notice must be the only thing printed there; the help
  // itself still goes to stdout with exit status 0.
  EXPECT_EQ(help.err, "flashweld-cli: Cannot open file \"" + marker +
                          "\": Is a directory; taken for an installed copy: working in the "
                          "per-user folder\n");
  EXPECT_NE(help.out.find("program directory: " + data_home.Path() + "flashweld/\n"),
            std::string::npos)
      << help.out;

  // No HOME, and a real user without an entry in the user database: only the superuser can
  // become one for the run.
  ::unsetenv("XDG_DATA_HOME");
  if (::geteuid() == 0) {
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("HOME");
    // Searches upward from an arbitrary id until the user database has no entry for it, so a
    // machine that happens to have user 54321 still gets a stranger.
    uid_t stranger = 54321;
    while (::getpwuid(stranger) != nullptr) ++stranger;
    // Only the real user id changes. The effective and saved ids stay 0, which keeps the right to
    // change back after the run.
    ASSERT_EQ(::setresuid(stranger, 0, 0), 0);
    const test::ProgramResult homeless =
        test::RunProgram(installed.File("flashweld-cli"), {"--help"});
    // The ids and HOME are restored before the expectations on the run, so a failed expectation
    // leaves the later tests with the user and home folder they started with.
    ASSERT_EQ(::setresuid(0, 0, 0), 0);
    if (!old_home.empty()) ::setenv("HOME", old_home.c_str(), 1);
    EXPECT_EQ(homeless.exit_code, 0) << homeless.err;
    EXPECT_NE(homeless.out.find("program directory: none: No home folder is known for the "
                                "per-user program folder: set HOME or XDG_DATA_HOME\n"),
              std::string::npos)
        << homeless.out;
  }
  if (!old_data_home.empty()) ::setenv("XDG_DATA_HOME", old_data_home.c_str(), 1);
}
#endif

// The short and long help options must give identical text. The version is taken from the real
// program and compared whole, so nothing may precede or follow its single line.
TEST(FlashweldCli, ShortHelpAndVersion) {
  std::ostringstream long_help;
  std::ostringstream short_help;
  std::ostringstream err;
  EXPECT_EQ(RunFlashweldCli({"--help"}, long_help, err), 0);
  EXPECT_EQ(RunFlashweldCli({"-h"}, short_help, err), 0);
  EXPECT_EQ(short_help.str(), long_help.str());
  EXPECT_NE(long_help.str().find("--version"), std::string::npos);
  const test::ProgramResult version = test::RunProgram(kCli, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("flashweld-cli ") + FLASHWELD_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(err.str().empty()) << err.str();
}

TEST(FlashweldCli, InfoShowsALatin1ModeIdAsText) {
  test::TempProgramDir dir;
  const std::string path = dir.File("sample.bin");
  test::WriteFile(path, SampleImage().Edit());
  const test::ProgramResult run = test::RunProgram(kCli, {"info", path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The image stores the accented letter as the single byte 0xE9. The text output must carry it as
  // a character in UTF-8, as the JSON output does, and not pass the raw byte on.
  EXPECT_NE(run.out.find("ModeID:        \"MODE\u00E9X\"\n"), std::string::npos) << run.out;
}

// The completion script, run by bash against the real program, as bash runs it at a Tab.
TEST(FlashweldCliCompletion, OffersVerbsOptionsAndValues) {
#ifdef _WIN32
  GTEST_SKIP() << "bash completion is for Linux";
#else
  struct Case {
    // An empty last word stands for Tab pressed after a space, where every value that fits the
    // position is offered.
    std::vector<std::string> words;  // the last is the word being completed
    std::string offered;
  };
  const Case cases[] = {
      {{"ver"}, "verify\n"},
      {{"--v"}, "--version\n"},
      {{"pack", "parts", "out.dld", "--as", ""}, "edit\nmerged\nwork\ndld\n"},
      {{"pack", "parts", "out.dld", "--as", "w"}, "work\n"},
      {{"unpack", "a.dld", "b.bin", "--mode", ""}, "image\ndefault\nkey\n"},
      {{"pack", "--a"}, "--as\n"},
  };
  for (const Case& c : cases) {
    // Builds the array that bash hands to a completion function. Element 0 is the program, so the
    // index of the word being completed equals the number of words after it: for pack --a,
    // COMP_CWORD is 2. The single quotes keep an empty word as an element of its own.
    std::string words = "'" + kCli + "'";
    for (const std::string& word : c.words) words += " '" + word + "'";
    SCOPED_TRACE(words);
    const std::string script = "source '" + std::string(COMPLETION_PATH) + "'; COMP_WORDS=(" +
                               words + "); COMP_CWORD=" + std::to_string(c.words.size()) +
                               "; _flashweld_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const test::ProgramResult run = test::RunProgram("/bin/bash", {"-c", script});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // printf puts each reply on a line of its own, so the comparison covers the order of the
    // replies as well as their number.
    EXPECT_EQ(run.out, c.offered);
  }
#endif
}

// A default block in two partitions: 64 KiB of 0x11 at offset 0 and 32 KiB of 0x22 at 0x10000. The
// second is short on purpose: unpacking has to fill the remaining 32 KiB of the 128 KiB block.
Bytes DefaultContainer() {
  const Bytes a(0x10000, 0x11);
  const Bytes b(0x8000, 0x22);
  return BuildDldContainer(test::SampleManufacturerBlock(0), {{"d0", 0, a}, {"d1", 0x10000, b}});
}

TEST(FlashweldCliContainers, InfoListsRecordsAndPartitionsAndStopsAtTheFirstBadRecord) {
  test::TempProgramDir dir;
  const std::string good = dir.File("default.DLD");
  test::WriteFile(good, DefaultContainer());
  const test::ProgramResult run = test::RunProgram(kCli, {"info", good, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["kind"], "dld");
  EXPECT_EQ(json["partition_count"], 2);
  EXPECT_EQ(json["mode"], "default");
  // Two partitions give five records, the last of them the data of the second partition.
  ASSERT_EQ(json["records"].size(), 5u);
  EXPECT_EQ(json["records"][0],
            nlohmann::json::parse(R"({"offset":0,"tag":17,"length":68,"crc_ok":true})"));
  EXPECT_EQ(json["partitions"][1]["size"], 0x8000);
  EXPECT_EQ(json["partitions"][1]["offset"], 0x10000);
  EXPECT_TRUE(json["error"].is_null());

  // The second data record's checksum is damaged: listed as bad, and reading stops there.
  Bytes broken = DefaultContainer();
  // Flipping a bit in the file's last byte damages the last record and leaves the four before it
  // intact.
  broken.back() ^= 1;
  const std::string bad = dir.File("broken.dld");
  test::WriteFile(bad, broken);
  const test::ProgramResult bad_run = test::RunProgram(kCli, {"info", bad, "--json"});
  EXPECT_EQ(bad_run.exit_code, 1);
  const auto bad_json = nlohmann::json::parse(bad_run.out);
  // The bad record is still listed, so there are five as before, but its partition is not: only
  // the one whose data passed its checksum counts.
  EXPECT_EQ(bad_json["records"].size(), 5u);
  EXPECT_EQ(bad_json["records"][4]["crc_ok"], false);
  EXPECT_EQ(bad_json["partitions"].size(), 1u);
  EXPECT_NE(bad_json["error"].get<std::string>().find("checksum"), std::string::npos);
  EXPECT_NE(test::RunProgram(kCli, {"verify", bad}).err.find("record at offset 0x"),
            std::string::npos);
  const test::ProgramResult verified = test::RunProgram(kCli, {"verify", good});
  EXPECT_EQ(verified.exit_code, 0);
  EXPECT_EQ(verified.out, "\"" + good +
                              "\": default container, 2 partitions, every record's "
                              "checksum matches\n");
}

TEST(FlashweldCliContainers, UnpackWritesTheConversionOrNothing) {
  test::TempProgramDir dir;
  test::WriteFile(dir.File("default.dld"), DefaultContainer());
  const std::string out = dir.File("out.bin");
  const test::ProgramResult run = test::RunProgram(kCli, {"unpack", dir.File("default.dld"), out});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // resize fills only the bytes it adds: 0x11 up to 0x10000, 0x22 up to 0x18000, and the
  // erased-flash value 0xFF up to 0x20000.
  Bytes expected(0x10000, 0x11);
  expected.resize(0x18000, 0x22);
  expected.resize(0x20000, 0xFF);
  EXPECT_EQ(test::ReadFile(out), expected);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* error;
  };
  Bytes truncated = DefaultContainer();
  // Ten bytes fewer cut into the last record's payload, which is only noticed at the end of the
  // file, after the records before it were read.
  truncated.resize(truncated.size() - 10);
  test::WriteFile(dir.File("truncated.dld"), truncated);
  // One output path serves every failing case, and it must not exist after any of them: neither a
  // refused argument nor a container found bad halfway may leave a partial file.
  const std::string none = dir.File("none.bin");
  const Case cases[] = {
      {{"unpack", dir.File("default.dld"), none, "--mode", "key"}, 1, "not the 1 of a key"},
      {{"unpack", dir.File("truncated.dld"), none}, 1, "the file ends inside the payload"},
      {{"unpack", dir.File("default.dld"), none, "--mode", "kye"}, 2, "usage:"},
      {{"unpack", dir.File("default.dld")}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const test::ProgramResult failed = test::RunProgram(kCli, c.args);
    EXPECT_EQ(failed.exit_code, c.exit_code);
    EXPECT_NE(failed.err.find(c.error), std::string::npos) << failed.err;
    EXPECT_FALSE(test::Exists(none));
  }
}

TEST(FlashweldCliContainers, VerifyChecksACompressedKeyBlock) {
  test::TempProgramDir dir;
  test::WriteFile(dir.File("raw-key.bin"), Bytes(0x10000, 0x5A));
  ASSERT_TRUE(CompressKeyFile(dir.File("raw-key.bin"), dir.File("key.bin")));
  // The sample's partitions are dropped because its stale and outside ones would make verify fail
  // on their own; here the exit status has to depend on the key block alone.
  Bytes edit = SampleImage().Partitions({}).Edit();
  const Bytes key = test::ReadFile(dir.File("key.bin"));
  // The compressed key goes to the start of the key block, at 0x180000 in an edit image.
  std::copy(key.begin(), key.end(), edit.begin() + 0x180000);
  test::WriteFile(dir.File("good.bin"), edit);
  const test::ProgramResult good = test::RunProgram(kCli, {"verify", dir.File("good.bin")});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_NE(good.out.find("key block: compressed, and unpacks to the full 64 KiB\n"),
            std::string::npos)
      << good.out;

  edit[0x180000 + 84] -= 1;  // the stream now ends a byte early
  test::WriteFile(dir.File("bad.bin"), edit);
  const test::ProgramResult bad = test::RunProgram(kCli, {"verify", dir.File("bad.bin")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("key block: compressed, but cannot be unpacked: "), std::string::npos)
      << bad.out;
}

}  // namespace
}  // namespace flashweld
