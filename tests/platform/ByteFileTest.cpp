#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/Process.h"
#include "platform/SystemHooks.h"

namespace flashweld {
namespace {

using test::Bytes;
using test::TempProgramDir;

TEST(ByteFile, WritesAndReadsAtAbsoluteOffsetsAndShowsShortReads) {
  TempProgramDir dir;
  const std::string path = dir.File("data.bin");
  {
    ByteFile file = ByteFile::CreateNew(path);
    file.WriteAt(4, Bytes{5, 6});
    file.WriteAt(0, Bytes{1, 2});
    EXPECT_EQ(file.Size(), 6u);
    Bytes out(4, 0xAA);
    EXPECT_EQ(file.ReadAt(4, out), 2u);  // only two bytes remain past offset 4
    EXPECT_EQ(out, (Bytes{5, 6, 0xAA, 0xAA}));
    EXPECT_EQ(file.ReadAt(100, out), 0u);
  }
  EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 0, 0, 5, 6}));
}

// Names in the folder, for checking that no temporary file is left behind.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ByteFile, OneStepWritesReplaceWhole) {
  TempProgramDir dir;
  const std::string target = dir.File("out.bin");
  test::WriteFile(target, Bytes{7, 7});
  EXPECT_TRUE(WriteFileInOneStep(target, [](ByteFile& f) {
    f.WriteAt(0, Bytes{1});
    return true;
  }));
  EXPECT_EQ(test::ReadFile(target), Bytes{1});

  // A write that gives up or fails leaves the old file and no temporary one.
  EXPECT_FALSE(WriteFileInOneStep(target, [](ByteFile& f) {
    f.WriteAt(0, Bytes{2, 2});
    return false;
  }));
  EXPECT_THROW(WriteFileInOneStep(target, [](ByteFile&) -> bool { throw IoError("disk full"); }),
               IoError);
  EXPECT_EQ(test::ReadFile(target), Bytes{1});
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
  EXPECT_THROW(ByteFile::CreateNew(target), IoError);
}

TEST(ByteFile, OneStepWritesNeverWriteThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets only privileged users make symbolic links";
#endif
  TempProgramDir dir;
  TempProgramDir elsewhere;
  const std::string target = dir.File("out.bin");
  const std::string victim = elsewhere.File("victim.bin");
  test::WriteFile(victim, Bytes{7, 7});

  // A link planted under the output's name is replaced, not followed.
  std::filesystem::create_symlink(victim, target);
  EXPECT_TRUE(WriteFileInOneStep(target, [](ByteFile& f) {
    f.WriteAt(0, Bytes{1});
    return true;
  }));
  EXPECT_EQ(test::ReadFile(target), Bytes{1});
  EXPECT_EQ(test::ReadFile(victim), (Bytes{7, 7}));
  EXPECT_FALSE(std::filesystem::is_symlink(target));

  // A new file is never opened through a link or over an existing name.
  std::filesystem::create_symlink(victim, dir.File("planted"));
  EXPECT_THROW(ByteFile::CreateNew(dir.File("planted")), IoError);
  EXPECT_THROW(ByteFile::CreateNew(target), IoError);
  EXPECT_EQ(test::ReadFile(victim), (Bytes{7, 7}));
}

TEST(ByteFile, RefusedOpensNameTheFileAndTheReason) {
  TempProgramDir dir;
  const std::string missing = dir.File("missing.bin");
  const std::string read_only = dir.File("read-only.bin");
  const std::string held = dir.File("held.bin");
  test::WriteFile(read_only, Bytes{1});
  test::MakeReadOnly(read_only);
  test::WriteFile(held, Bytes{1});
  ByteFile holder = ByteFile::Open(held);

  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{missing, "No such file"}, Case{read_only, "Permission denied"},
                        Case{held, "busy"}, Case{dir.Path(), "Is a directory"}}) {
    SCOPED_TRACE(c.path);
    try {
      ByteFile::Open(c.path);
      ADD_FAILURE() << "opened";
    } catch (const IoError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.path), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

// A companion started on another thread holds a copy of every open file until it runs its
// program; a file this thread wrote and closed must still open at once, as a batch of units in
// one process writes and reads its files while others start companions.
TEST(ByteFile, OpensAWrittenFileWhileAnotherThreadStartsPrograms) {
  TempProgramDir dir;
  test::InstallFake(dir.Path(), "child", "exit 0");
  const std::string child = dir.File(std::string("child") + kExecutableSuffix);
  std::atomic<bool> writing{true};
  std::thread starter([&] {
    while (writing) {
      if (auto process = StartHidden({child}, dir.Path())) process->WaitFor(10000);
    }
  });
  int refused = 0;
  std::string why;
  for (int i = 0; i < 1000; ++i) {
    const std::string path = dir.File("written.bin");
    WriteFileInOneStep(path, [](ByteFile& file) {
      file.WriteAt(0, Bytes(64, 1));
      return true;
    });
    try {
      ByteFile::Open(path);
      ByteFile::OpenForReading(path);
    } catch (const IoError& error) {
      ++refused;
      why = error.what();
    }
  }
  writing = false;
  starter.join();
  EXPECT_EQ(refused, 0) << why;
}

// Only our own temporary files that no run is writing any more are removed.
TEST(FileOps, RemovesLeftoverTemporaryFilesOfOursOnly) {
  const struct {
    const char* name;
    bool ours;
  } names[] = {
      {".flashweld.a1b2c3d4.tmp", true},
      {".flashweld-probe.zzzz9999.tmp", true},
      {".flashweld.QWERTY12.tmp", false},  // not a name we give
      {".flashweld.a1b2c3d.tmp", false},
      {"flashweld.a1b2c3d4.tmp", false},
      {".flashweld.a1b2c3d4.tmpx", false},
      {"work.bin", false},
  };
  TempProgramDir dir;
  for (const auto& n : names) {
    EXPECT_EQ(IsOwnTemporaryName(n.name), n.ours) << n.name;
    test::WriteFile(dir.File(n.name), Bytes(4, 1));
  }
  // One that a run is writing now is kept.
  TemporaryFile writing(dir.File("output.bin"));
  EXPECT_EQ(RemoveLeftoverTemporaryFiles(dir.Path()), 2u);
  for (const auto& n : names) EXPECT_EQ(test::Exists(dir.File(n.name)), !n.ours) << n.name;
  EXPECT_TRUE(test::Exists(writing.Path()));
}

// A scratch folder goes whole and its removal returns while another process empties it too (a
// sweep of abandoned folders by another run, a cleaner): entries that vanish after they were
// listed once made the removal spin for ever on Windows. Links in it are removed, not followed.
TEST(FileOps, AScratchFolderGoesWhileAnotherRemovesBesideIt) {
  TempProgramDir outside;
  test::WriteFile(outside.File("kept"), Bytes(4, 1));
  for (int round = 0; round < 20; ++round) {
    const std::string scratch = CreateScratchFolder();
    for (int i = 0; i < 100; ++i) {
      test::WriteFile(scratch + "file-" + std::to_string(i), Bytes(16, std::uint8_t(i)));
    }
    std::filesystem::create_directory(scratch + "sub");
    test::WriteFile(scratch + "sub/inner", Bytes(4, 2));
    std::error_code ignored;
    std::filesystem::create_directory_symlink(outside.Path(), scratch + "link", ignored);
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!done) {
        RemoveAbandonedScratchFolders();
        RemoveFolderContent(scratch, round % 2 ? kScratchHeldName : "");
      }
    });
    RemoveFolder(scratch);
    done = true;
    other.join();
    EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
  }
  EXPECT_TRUE(test::Exists(outside.File("kept")));
}

TEST(FileOps, CopyExistsDeleteAndSameFile) {
  TempProgramDir dir;
  const std::string a = dir.File("a");
  const std::string b = dir.File("b");
  EXPECT_FALSE(CopyFileOverwrite(a, b));
  test::WriteFile(a, Bytes{1, 2});
  test::WriteFile(b, Bytes{9, 9, 9});
  EXPECT_TRUE(CopyFileOverwrite(a, b));
  EXPECT_EQ(test::ReadFile(b), (Bytes{1, 2}));
  EXPECT_TRUE(SameFile(a, dir.Path() + "./a"));
  EXPECT_FALSE(SameFile(a, b));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_TRUE(DeleteFileAt(b));
  EXPECT_FALSE(FileExists(b));
  EXPECT_FALSE(DeleteFileAt(b));
  EXPECT_THROW(RequireEnterableDirectory(dir.File("nowhere")), IoError);
  EXPECT_THROW(RequireEnterableDirectory(a), IoError);
  EXPECT_NO_THROW(RequireEnterableDirectory(dir.Path()));
}

}  // namespace
}  // namespace flashweld
