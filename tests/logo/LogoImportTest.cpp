#include <gtest/gtest.h>

#include <memory>

#include "FakeWindowPort.h"
#include "PictureFixtures.h"
#include "logo/JpegImage.h"
#include "logo/LogoImport.h"
#include "logo/PictureError.h"
#include "platform/ByteOrder.h"
#include "shell/DefineConstruction.h"
#include "workflow/LogoCommands.h"

namespace flashweld {
namespace {

using test::Bytes;

constexpr std::array<std::uint8_t, 3> kWhite{255, 255, 255};

class LogoImportTest : public ::testing::Test {
 protected:
  std::string UserFile(const std::string& name, const Bytes& bytes) {
    test::WriteFile(files.File(name), bytes);
    return files.File(name);
  }
  void Pick(LogoKind kind, const std::string& path) {
    window.dialog_answers.push_back(path);
    ImportLogo(*state, window, kind);
  }
  Bitmap Written(const char* name) { return Bitmap::Load(dir.File(name)); }

  test::TempProgramDir dir;
  test::TempProgramDir files{false};
  std::unique_ptr<WorkState> state = std::make_unique<WorkState>();
  test::FakeWindowPort window;
};

TEST_F(LogoImportTest, PicturesBecome720WideAndPalOrNtscHigh) {
  struct Case {
    const char* name;
    int width;
    int height;
    int expected_height;
  };
  const Case cases[] = {
      {"photo.jpg", 1024, 768, 576}, {"small.bmp", 640, 480, 480}, {"h528.bmp", 720, 528, 480},
      {"h529.bmp", 720, 529, 576},   {"h700.bmp", 720, 700, 576},  {"h300.bmp", 720, 300, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool jpeg = std::string(c.name).ends_with(".jpg");
    const Bytes bytes = jpeg ? test::JpegBytes(c.width, c.height, false)
                             : test::MakeBitmap(c.width, c.height, 24).Encode();
    Pick(LogoKind::Boot, UserFile(c.name, bytes));
    ASSERT_TRUE(window.boxes.empty()) << window.boxes[0].text;
    const Bitmap written = Written("boot.bmp");
    EXPECT_EQ(ReadU16Le(test::ReadFile(dir.File("boot.bmp")), 28), 24);
    EXPECT_EQ(written.Width(), 720);
    EXPECT_EQ(written.Height(), c.expected_height);
    // The top-left part of the picture stays; what is added is white.
    if (!jpeg) {
      EXPECT_EQ(test::ColourAt(written, 5, 6), test::PlacePixel(5, 6));
    }
    if (c.width < 720) {
      EXPECT_EQ(test::ColourAt(written, c.width, 0), kWhite);
    }
    if (c.height < c.expected_height) {
      EXPECT_EQ(test::ColourAt(written, 0, c.height), kWhite);
    }
    EXPECT_EQ(window.thumbnails[LogoKind::Boot], (std::array<int, 3>{c.width, c.height, 24}));
  }
  const Bitmap photo = LoadJpeg(files.File("photo.jpg"));
  Pick(LogoKind::Boot, files.File("photo.jpg"));
  EXPECT_EQ(test::ColourAt(Written("boot.bmp"), 719, 575), test::ColourAt(photo, 719, 575));
}

TEST_F(LogoImportTest, AnAcceptedPickIsRecordedForStart) {
  const std::string path = UserFile("Logo.JPG", test::JpegBytes(720, 576, false));
  Pick(LogoKind::Radio, path);
  EXPECT_TRUE(window.boxes.empty());
  ASSERT_EQ(window.dialog_requests.size(), 1u);
  EXPECT_EQ(window.dialog_requests[0].filter, "Open file(*.jpg&*.bmp)|*.jpg;*.bmp");
  EXPECT_EQ(window.dialog_requests[0].title, "Open *.jpg & *.bmp file");
  EXPECT_TRUE(state->RadioLogoPending);
  EXPECT_EQ(state->RadioConvertCommand, "/c stillconv.exe -c Radio.bmp");
  EXPECT_EQ(state->RadioLogoSource, path);
  EXPECT_EQ(window.EditText(EditField::Radio), path);
  EXPECT_TRUE(test::Exists(dir.File("radio.bmp")));
  EXPECT_FALSE(state->BootLogoPending || state->MenuLogoPending);
}

TEST_F(LogoImportTest, RefusedPicksLeaveTheAcceptedOneAsItWas) {
  const std::string accepted = UserFile("good.bmp", test::MakeBitmap(720, 576, 24).Encode());
  Pick(LogoKind::Menu, accepted);
  const Bytes accepted_bitmap = test::ReadFile(dir.File("menu.bmp"));

  Bytes damaged = test::JpegBytes(300, 300, false);
  damaged.resize(damaged.size() / 2);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* box;  // nothing: the picture error reaches the standard box
  };
  const Case cases[] = {
      {"grey.jpg", test::JpegBytes(64, 64, true),
       "Open File Error: File pixel wrong, pixel is 24!"},
      {"eight.bmp", test::MakeBitmap(64, 64, 8).Encode(),
       "Open File Error: File pixel wrong, pixel is 24!"},
      {"deep.bmp", test::MakeBitmap(64, 64, 32).Encode(),
       "Open File Error: File pixel wrong, pixel is 24!"},
      {"picture.png", Bytes(10, 1), "Open File Error: file type wrong!"},
      {"damaged.jpg", damaged, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.boxes.clear();
    const std::string path = UserFile(c.name, c.bytes);
    if (c.box == nullptr) {
      EXPECT_THROW(Pick(LogoKind::Menu, path), PictureError);
      EXPECT_TRUE(window.boxes.empty());
    } else {
      Pick(LogoKind::Menu, path);
      ASSERT_EQ(window.boxes.size(), 1u);
      EXPECT_EQ(window.boxes[0], (test::FakeWindowPort::Box{"error", c.box}));
    }
    EXPECT_EQ(state->MenuLogoSource, accepted);
    EXPECT_EQ(window.EditText(EditField::Menu), accepted);
    EXPECT_EQ(test::ReadFile(dir.File("menu.bmp")), accepted_bitmap);
    EXPECT_FALSE(test::Exists(dir.File("menu.bmp.tmp")));
  }
}

TEST_F(LogoImportTest, CancelChangesNothing) {
  window.dialog_answers.push_back(std::nullopt);
  ImportLogo(*state, window, LogoKind::Boot);
  EXPECT_FALSE(state->BootLogoPending);
  EXPECT_TRUE(window.thumbnails.empty());
  EXPECT_FALSE(test::Exists(dir.File("boot.bmp")));
}

}  // namespace
}  // namespace flashweld
