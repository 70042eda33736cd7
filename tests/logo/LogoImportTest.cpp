/*
 * Drives the import of a logo picture from the file dialog to the stored bitmap, with a
 * HeadlessPort standing for the window. A pick queues a dialog answer and calls ImportLogo, which
 * either writes a 24-bit bitmap of 720 x 480 or 720 x 576 to the program directory and records the
 * pick in the WorkState, or shows one error box and leaves the earlier pick alone. State and
 * window live for a whole test, so successive picks in one test also check what replaces, or
 * survives, the pick before.
 */
#include <gtest/gtest.h>

#include <memory>

#include "PictureFixtures.h"
#include "logo/JpegImage.h"
#include "logo/LogoImport.h"
#include "logo/PictureError.h"
#include "platform/ByteOrder.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "workflow/LogoCommands.h"

namespace flashweld {
namespace {

using test::Bytes;

constexpr std::array<std::uint8_t, 3> kWhite{255, 255, 255};

class LogoImportTest : public ::testing::Test {
 protected:
  // Pictures go to a directory of their own, apart from the program directory, so a bitmap found
  // there was written by the import.
  std::string UserFile(const std::string& name, const Bytes& bytes) {
    test::WriteFile(files.File(name), bytes);
    return files.File(name);
  }
  void Pick(LogoKind kind, const std::string& path) {
    // The answer must be queued before ImportLogo runs, since the headless dialog has no user to
    // wait for.
    window.dialog_answers.push_back(path);
    ImportLogo(*state, window, kind);
  }
  Bitmap Written(const char* name) { return Bitmap::Load(dir.File(name)); }
  // The thumbnail shows the whole picture, reduced as far as it keeps the thumbnail's 196 x 146
  // pixels, and no further than halving them.
  void ExpectThumbnailOf(int width, int height, int bits) {
    const auto [shown_width, shown_height, shown_bits] = window.thumbnails[LogoKind::Boot];
    EXPECT_EQ(shown_bits, bits);
    // For a 1024 x 768 picture the width shown must lie between 196 and 392 and the height between
    // 146 and 292. A picture smaller than the thumbnail must not lose pixels: 100 wide stays at
    // least 100.
    EXPECT_GE(shown_width, std::min(width, 196));
    EXPECT_LE(shown_width, std::max(std::min(width, 196), 2 * 196));
    EXPECT_GE(shown_height, std::min(height, 146));
    EXPECT_LE(shown_height, std::max(std::min(height, 146), 2 * 146));
  }

  test::TempProgramDir dir;
  test::TempProgramDir files;
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  HeadlessPort window;
};

TEST_F(LogoImportTest, PicturesBecome720WideAndPalOrNtscHigh) {
  struct Case {
    const char* name;
    int width;
    int height;
    int expected_height;
    const char* framing;  // what the user is told of it
  };
  // The frame's height changes between 528 and 529, halfway from 480 to 576: 528 rows lose 48 to
  // fit 480, while 529 rows gain 47 white ones to fill 576. The last case needs no framing and
  // follows one that does, so an old note has to be cleared.
  const Case cases[] = {
      {"photo.jpg", 1024, 768, 576,
       "Stored cropped to its top-left 720 x 576 (the picture is 1024 x 768)"},
      {"small.bmp", 640, 480, 480,
       "Stored as 640 x 480 in the top-left corner of a white 720 x 480 frame"},
      {"h528.bmp", 720, 528, 480,
       "Stored cropped to its top-left 720 x 480 (the picture is 720 x 528)"},
      {"h529.bmp", 720, 529, 576,
       "Stored as 720 x 529 in the top-left corner of a white 720 x 576 frame"},
      {"h700.bmp", 720, 700, 576,
       "Stored cropped to its top-left 720 x 576 (the picture is 720 x 700)"},
      {"h300.bmp", 720, 300, 480,
       "Stored as 720 x 300 in the top-left corner of a white 720 x 480 frame"},
      {"pal.jpg", 720, 576, 576, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool jpeg = std::string(c.name).ends_with(".jpg");
    // The false asks for a colour JPEG; with true the picture is grey, at 8 bits per pixel, and
    // would be refused.
    const Bytes bytes = jpeg ? test::JpegBytes(c.width, c.height, false)
                             : test::MakeBitmap(c.width, c.height, 24).Encode();
    Pick(LogoKind::Boot, UserFile(c.name, bytes));
    // The streamed text is evaluated only when the assertion fails, which is just when a first box
    // exists.
    ASSERT_TRUE(window.boxes.empty()) << window.boxes[0].text;
    const Bitmap written = Written("boot.bmp");
    // Offset 28 of a bitmap file is the 16-bit count of bits per pixel, read here from the raw
    // bytes and not through Bitmap.
    EXPECT_EQ(ReadU16Le(test::ReadFile(dir.File("boot.bmp")), 28), 24);
    EXPECT_EQ(written.Width(), 720);
    EXPECT_EQ(written.Height(), c.expected_height);
    // The top-left part of the picture stays; what is added is white.
    if (!jpeg) {
      // Checked for bitmaps only, since JPEG compression is lossy and need not return the exact
      // colour.
      EXPECT_EQ(test::ColourAt(written, 5, 6), test::PlacePixel(5, 6));
    }
    if (c.width < 720) {
      // Column c.width is the first one added, so an off-by-one in the fill would show here; the
      // row check below does the same for the height.
      EXPECT_EQ(test::ColourAt(written, c.width, 0), kWhite);
    }
    if (c.height < c.expected_height) {
      EXPECT_EQ(test::ColourAt(written, 0, c.height), kWhite);
    }
    // Exactly the bytes of the whole picture decoded, its canvas normalised, and saved.
    Bitmap whole = jpeg ? DecodeJpeg(bytes, c.name) : Bitmap::Decode(bytes, c.name);
    // This reference takes the long way, decoding every pixel first, so an import that decodes
    // just the part it needs must still give identical bytes.
    NormaliseLogoCanvas(whole);
    EXPECT_EQ(test::ReadFile(dir.File("boot.bmp")), whole.Encode());
    // The thumbnail is measured against the picked picture's size, not that of the 720-wide frame
    // made from it.
    ExpectThumbnailOf(c.width, c.height, 24);
    EXPECT_EQ(state->BootLogoFraming, c.framing);
    // The thumbnail tells it in the same words; a picture of its frame's size has no note.
    const auto note = window.thumbnail_notes.find(LogoKind::Boot);
    // A missing note counts as an empty one, to match the empty framing text of a picture that
    // fits exactly.
    EXPECT_EQ(note == window.thumbnail_notes.end() ? "" : note->second, c.framing);
  }
}

// The sentence depends on the picture's size alone, on either side of the frame's edges.
TEST(LogoFramingNote, SaysHowAPictureSitsInItsFrame) {
  struct Case {
    int width;
    int height;
    const char* note;
  };
  // Sizes one pixel to either side of 720 and 576 must switch between filling and cropping. In the
  // last case 600 rows are more than 528, so the frame is 576 high: 24 rows are cut and 80 columns
  // are white.
  const Case cases[] = {
      {720, 576, ""},
      {720, 480, ""},
      {300, 200, "Stored as 300 x 200 in the top-left corner of a white 720 x 480 frame"},
      {1, 1, "Stored as 1 x 1 in the top-left corner of a white 720 x 480 frame"},
      {719, 576, "Stored as 719 x 576 in the top-left corner of a white 720 x 576 frame"},
      {721, 576, "Stored cropped to its top-left 720 x 576 (the picture is 721 x 576)"},
      {720, 577, "Stored cropped to its top-left 720 x 576 (the picture is 720 x 577)"},
      {16384, 16384, "Stored cropped to its top-left 720 x 576 (the picture is 16384 x 16384)"},
      // Cut on one side and filled on the other.
      {800, 300,
       "Stored cropped to its top-left 720 x 300 in the top-left corner of a white 720 x 480 "
       "frame (the picture is 800 x 300)"},
      {640, 600,
       "Stored cropped to its top-left 640 x 576 in the top-left corner of a white 720 x 576 "
       "frame (the picture is 640 x 600)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogoFramingNote(c.width, c.height), c.note) << c.width << " x " << c.height;
  }
}

TEST_F(LogoImportTest, HugePicturesAreDecodedOnlyAsFarAsTheyAreUsed) {
  // 16384 x 16384 pixels each: 768 MiB or 1 GiB if decoded whole, and 1.5 MB or holes on disk.
  const std::array<std::uint8_t, 3> kGrey{128, 128, 128};
  // Colours are compared red first, so the file's bytes 3, 2, 1 come back as 1, 2, 3. The three
  // values differ so that swapped channels are noticed.
  const std::array<std::uint8_t, 3> kMark{1, 2, 3};
  // Pixels never written to a sparse file read as zeros, which is black in a 24-bit bitmap.
  const std::array<std::uint8_t, 3> kBlack{0, 0, 0};
  Pick(LogoKind::Boot, UserFile("flat.jpg", test::FlatJpeg(16384, 16384)));
  ASSERT_TRUE(window.boxes.empty());
  ExpectThumbnailOf(16384, 16384, 24);
  const Bitmap flat = Written("boot.bmp");
  EXPECT_EQ(flat.Width(), 720);
  EXPECT_EQ(flat.Height(), 576);
  // A flat picture has no detail for JPEG to lose, so the exact colour can be expected at both
  // corners.
  EXPECT_EQ(test::ColourAt(flat, 0, 0), kGrey);
  EXPECT_EQ(test::ColourAt(flat, 719, 575), kGrey);
  // The picture's own size comes from its header, not from the part decoded.
  const std::string huge =
      "Stored cropped to its top-left 720 x 576 (the picture is 16384 x 16384)";
  EXPECT_EQ(state->BootLogoFraming, huge);

  // Marks at the canvas's corners and just outside it, blue-green-red in the file.
  test::WriteSparseBitmap(
      files.File("wide.bmp"), 16384, 16384, 24,
      {{0, 0, {3, 2, 1}}, {719, 575, {3, 2, 1}}, {720, 0, {3, 2, 1}}, {0, 576, {3, 2, 1}}});
  Pick(LogoKind::Boot, files.File("wide.bmp"));
  ASSERT_TRUE(window.boxes.empty());
  ExpectThumbnailOf(16384, 16384, 24);
  const Bitmap wide = Written("boot.bmp");
  EXPECT_EQ(test::ColourAt(wide, 0, 0), kMark);
  EXPECT_EQ(test::ColourAt(wide, 719, 575), kMark);
  // Next to them, the marks just outside stay outside.
  EXPECT_EQ(test::ColourAt(wide, 719, 0), kBlack);
  // These pixels adjoin the marks at (720, 0) and (0, 576); a crop shifted by one column or row
  // would bring a mark in here.
  EXPECT_EQ(test::ColourAt(wide, 0, 575), kBlack);

  // The same size at 32 bits per pixel is refused for its depth, with the wide picture's pick
  // still in place to be kept.
  test::WriteSparseBitmap(files.File("deep.bmp"), 16384, 16384, 32, {});
  Pick(LogoKind::Boot, files.File("deep.bmp"));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Open File Error: File pixel wrong, pixel is 24!\n\"" +
                                      files.File("deep.bmp") +
                                      "\": 32 bits per pixel; a logo picture must have 24");
  // The row still shows the accepted picture, which Start will store, with its note.
  ExpectThumbnailOf(16384, 16384, 24);
  EXPECT_EQ(state->BootLogoSource, files.File("wide.bmp"));
  EXPECT_EQ(state->BootLogoFraming, huge);
  EXPECT_EQ(window.thumbnail_notes[LogoKind::Boot], huge);
}

TEST_F(LogoImportTest, AnAcceptedPickIsRecordedForStart) {
  // The upper-case extension must be accepted like .jpg.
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
  // Each logo kind has its own pending flag, so picking one must not mark the others for storing.
  EXPECT_FALSE(state->BootLogoPending || state->MenuLogoPending);
}

TEST_F(LogoImportTest, RefusedPicksLeaveTheAcceptedOneAsItWas) {
  const std::string accepted = UserFile("good.bmp", test::MakeBitmap(720, 576, 24).Encode());
  Pick(LogoKind::Menu, accepted);
  // Copies of the accepted bitmap and thumbnail are taken now, to be compared after every refusal
  // below.
  const Bytes accepted_bitmap = test::ReadFile(dir.File("menu.bmp"));
  const auto accepted_thumbnail = window.thumbnails.at(LogoKind::Menu);

  Bytes damaged = test::JpegBytes(300, 300, false);
  // Half the bytes are gone, so the picture begins as a JPEG but cannot be decoded to its end.
  damaged.resize(damaged.size() / 2);
  // The box's own line, then the file and what is wrong with it.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* box;
    const char* reason;  // after the file's quoted path; one ending in ": ", the decoder's own
  };
  const char* const pixel_wrong = "Open File Error: File pixel wrong, pixel is 24!";
  // The extension decides how a file is read: picture.png is refused by name, and JPEG bytes named
  // photo.bmp are not decoded as a JPEG but earn a hint to rename them. The single byte of one.bmp
  // is too short for a file header.
  const Case cases[] = {
      {"grey.jpg", test::JpegBytes(64, 64, true), pixel_wrong,
       ": 8 bits per pixel; a logo picture must have 24"},
      {"eight.bmp", test::MakeBitmap(64, 64, 8).Encode(), pixel_wrong,
       ": 8 bits per pixel; a logo picture must have 24"},
      {"deep.bmp", test::MakeBitmap(64, 64, 32).Encode(), pixel_wrong,
       ": 32 bits per pixel; a logo picture must have 24"},
      {"picture.png", Bytes(10, 1), "Open File Error: file type wrong!",
       ": a logo is a JPEG (.jpg) or bitmap (.bmp) picture"},
      {"damaged.jpg", damaged, "Open File Error!", " is not a JPEG picture that can be read: "},
      {"photo.bmp", test::JpegBytes(64, 64, false), "Open File Error!",
       " is not a bitmap that can be read: no bitmap file header (it holds a JPEG picture: name "
       "it .jpg)"},
      {"one.bmp", Bytes{'B'}, "Open File Error!",
       " is not a bitmap that can be read: no bitmap file header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes pile up in the window, so they are cleared for the count of one below to concern this
    // case alone.
    window.boxes.clear();
    const std::string path = UserFile(c.name, c.bytes);
    Pick(LogoKind::Menu, path);
    ASSERT_EQ(window.boxes.size(), 1u);
    const std::string expected = std::string(c.box) + "\n\"" + path + "\"" + c.reason;
    EXPECT_EQ(window.boxes[0].kind, "error");
    // A trailing space marks a reason that the decoder's own words complete, as with damaged.jpg.
    // Its text is not fixed here, so rfind from position 0 just checks that the box begins as
    // expected.
    if (expected.back() == ' ') {
      EXPECT_EQ(window.boxes[0].text.rfind(expected, 0), 0u) << window.boxes[0].text;
    } else {
      EXPECT_EQ(window.boxes[0].text, expected);
    }
    EXPECT_EQ(state->MenuLogoSource, accepted);
    EXPECT_EQ(window.EditText(EditField::Menu), accepted);
    EXPECT_EQ(window.thumbnails.at(LogoKind::Menu), accepted_thumbnail);
    EXPECT_EQ(test::ReadFile(dir.File("menu.bmp")), accepted_bitmap);
    // A refusal must not leave a temporary file beside the accepted bitmap either.
    EXPECT_FALSE(test::Exists(dir.File("menu.bmp.tmp")));
  }
}

TEST_F(LogoImportTest, CancelChangesNothing) {
  // An empty optional is the dialog's answer on cancel. Pick takes a string and cannot pass it, so
  // ImportLogo is called directly.
  window.dialog_answers.push_back(std::nullopt);
  ImportLogo(*state, window, LogoKind::Boot);
  EXPECT_FALSE(state->BootLogoPending);
  EXPECT_TRUE(window.thumbnails.empty());
  EXPECT_FALSE(test::Exists(dir.File("boot.bmp")));
}

}  // namespace
}  // namespace flashweld
