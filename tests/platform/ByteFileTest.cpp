#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"

namespace flashweld {
namespace {

using test::Bytes;
using test::TempProgramDir;

TEST(ByteFile, WritesAndReadsAtAbsoluteOffsetsAndShowsShortReads) {
  TempProgramDir dir;
  const std::string path = dir.File("data.bin");
  {
    ByteFile file = ByteFile::Create(path);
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

TEST(ByteFile, CreateReplacesTheOldContent) {
  TempProgramDir dir;
  const std::string path = dir.File("data.bin");
  test::WriteFile(path, Bytes(100, 7));
  ByteFile::Create(path).WriteAt(0, Bytes{1});
  EXPECT_EQ(test::ReadFile(path), Bytes{1});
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
  // A file held by another open is not emptied by a refused create either.
  EXPECT_THROW(ByteFile::Create(held), IoError);
  EXPECT_EQ(test::ReadFile(held), Bytes{1});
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
  EXPECT_THROW(SetCurrentDirectory(dir.File("nowhere")), IoError);
}

}  // namespace
}  // namespace flashweld
