#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QApplication>
#include <QDir>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "ImageBuilder.h"
#include "PictureFixtures.h"
#include "gui/ModalScript.h"
#include "gui/QtMainWindowPort.h"
#include "gui/ShowPicture.h"
#include "gui/TFormMain.h"
#include "platform/PathText.h"

namespace flashweld {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const std::vector<std::string> kAllButtons = {"SB_OpenFile", "SB_Boot",    "SB_Menu",
                                              "SB_Radio",    "SB_Default", "SB_Key",
                                              "SB_Reset",    "SB_Start",   "SB_Close"};
const std::vector<std::string> kNoImageButtons = {"SB_OpenFile", "SB_Reset", "SB_Close"};

test::EditImageBuilder SampleImage(const std::string& modeid = "ST51-NET 4MB") {
  test::EditImageBuilder image;
  image
      .Entries({{"anchor", Bytes(100, 1)},
                {"modelid", Bytes(modeid.begin(), modeid.end())},
                {"boot", Bytes(300, 2)}})
      .Manufacturer(test::SampleManufacturerBlock(0))
      .Partitions({{1, 0x40010000, 0x10000, 1, 0}});
  return image;
}

class WindowCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TFormMain>(*state);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  std::string UserFile(const std::string& name, const Bytes& bytes) {
    const std::string path = files->File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  void Click(const char* name) {
    QTest::mouseClick(form->findChild<QWidget*>(QString::fromLatin1(name)), Qt::LeftButton);
  }
  void Open(const std::string& path) {
    script.AnswerFile(path);
    Click("SB_OpenFile");
  }
  void Choose(const char* button, std::optional<std::string> path) {
    script.AnswerFile(std::move(path));
    Click(button);
  }
  std::vector<std::string> EnabledButtons() {
    std::vector<std::string> enabled;
    for (const std::string& name : kAllButtons) {
      if (form->findChild<QWidget*>(QString::fromStdString(name))->isEnabled()) {
        enabled.push_back(name);
      }
    }
    return enabled;
  }
  std::string Text(QLineEdit* edit) { return edit->text().toStdString(); }
  // The window of a new run, its dialogs starting as places say.
  void Recreate(DialogPlaces places) {
    form.reset();
    form = std::make_unique<TFormMain>(*state, std::move(places));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  // Drags path over the middle of the named widget and drops it there, as a file manager
  // would, then lets the command that the drop starts run.
  void Drop(const char* widget_name, const std::string& path) {
    QWidget* widget = form->findChild<QWidget*>(QString::fromLatin1(widget_name));
    ASSERT_NE(widget, nullptr) << widget_name;
    const QPoint pos = widget->mapTo(form.get(), widget->rect().center());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &move);
    drop_accepted = move.isAccepted();
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(drop.isAccepted(), drop_accepted) << widget_name;
    QApplication::processEvents();
  }
  std::vector<std::string> DialogsShown() const {
    std::vector<std::string> titles;
    for (const auto& s : script.seen) {
      if (s.kind == "file") titles.push_back(s.title);
    }
    return titles;
  }

  test::TempProgramDir dir;
  // The user's files lie elsewhere than the program directory.
  std::unique_ptr<test::TempProgramDir> files = std::make_unique<test::TempProgramDir>();
  std::unique_ptr<WorkState> state = test::NewWorkState(dir);
  std::unique_ptr<TFormMain> form;
  test::ModalScript script;
  bool drop_accepted = false;
};

TEST_F(WindowCommandTest, OpeningARawImageLoadsItAndEnablesTheImageButtons) {
  const std::string edit = UserFile("abc_all.bin", SampleImage().Edit());
  Open(edit);

  ASSERT_FALSE(script.seen.empty());
  EXPECT_EQ(script.seen[0].title, "Open *.bin & *.dld file");
  EXPECT_EQ(script.seen[0].filters, QStringList{"Open bin file(*.bin&*.dld) (*.bin *.dld)"});
  EXPECT_TRUE(script.BoxTexts().empty());
  EXPECT_EQ(Text(form->E_OpenFile), "abc_all.bin");
  EXPECT_EQ(Text(form->E_ModeID), "ST51-NET 4MB");
  EXPECT_FALSE(form->E_ModeID->isModified());
  EXPECT_EQ(EnabledButtons(), kAllButtons);
  EXPECT_EQ(test::ReadFile(dir.File("abc_MergeDld.bin")), SampleImage().Work());
  const Bytes mfginfo = test::ReadFile(dir.File("mfginfo.cfg"));
  EXPECT_EQ(std::string(mfginfo.begin(), mfginfo.begin() + 21), "[Manufacturer_Data]\r\n");
  EXPECT_EQ(state->EditImagePath, edit);
  EXPECT_TRUE(state->EditImageIsBin);
  EXPECT_EQ(state->EntryCount, 3);
  EXPECT_EQ(state->PartitionTable.size(), 1u);
}

// A Windows user's names: blanks and accents reach the files whole, through the real dialog.
TEST_F(WindowCommandTest, NamesWithBlanksAndAccentsAreOpenedAsTheyAre) {
  const std::string edit = UserFile("Caf\xC3\xA9 n\xC2\xB0 1.bin", SampleImage().Edit());
  Open(edit);
  EXPECT_TRUE(script.BoxTexts().empty());
  EXPECT_EQ(Text(form->E_OpenFile), "Caf\xC3\xA9 n\xC2\xB0 1.bin");
  EXPECT_EQ(state->EditImagePath, edit);
  EXPECT_EQ(test::ReadFile(dir.File("Caf\xC3\xA9 n\xC2\xB0 1_MergeDld.bin")), SampleImage().Work());
  // A refusal names the file as it is spelled, whatever the system's code page.
  const std::string block = UserFile(
      "D\xC3\xA9"
      "faut n\xC2\xB0 2.bin",
      Bytes(10));
  Choose("SB_Default", block);
  EXPECT_EQ(script.BoxTexts(),
            std::vector<std::string>{"Open File Error: file overtop!\n\"" + block +
                                     "\" is no raw default block (131072 bytes): it has 10 bytes"});
}

TEST_F(WindowCommandTest, AContainerInAnyCaseIsConvertedAndOpened) {
  const std::string modeid(30, 'Z');  // longer than typing allows: shown whole
  const std::string dld = UserFile("IMAGE.DLD", test::PackWorkImage(SampleImage(modeid).Work()));
  Open(dld);
  EXPECT_TRUE(script.BoxTexts().empty());
  EXPECT_EQ(Text(form->E_OpenFile), "IMAGE.DLD");
  EXPECT_EQ(Text(form->E_ModeID), modeid);
  EXPECT_EQ(state->EditImagePath, dir.File("Test_DldToBin.bin"));
  EXPECT_FALSE(state->EditImageIsBin);
  EXPECT_EQ(test::ReadFile(dir.File("IMAGE_MergeDld.bin")), SampleImage(modeid).Work());
  EXPECT_EQ(EnabledButtons(), kAllButtons);
}

// A refused Open takes nothing over and deletes nothing: the image loaded before (a raw one or
// a container's conversion) stays loaded and usable, and Start merges it, under its own name.
TEST_F(WindowCommandTest, ARefusedEditFileShowsWhyAndTakesNothingOver) {
  test::InstallFake(dir.Path(), "imgpack", "write good_MergeDld.dld 10 C\nargs packer-args.txt");
  Bytes broken = test::PackWorkImage(SampleImage().Work());
  broken[200] ^= 0xFF;  // inside the first data record: its checksum no longer holds
  test::EditImageBuilder count61 = SampleImage();
  count61.EntryCount(61);
  test::EditImageBuilder partitions74 = SampleImage();
  partitions74.Partitions(std::vector<PartitionRecord>(74));  // runs into the key block
  // The box's own line, then the file and the reason, worded as the command line words them:
  // the sizes and counts it has and must have.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
    const char* reason;  // what follows the file's quoted path; ": " alone, the reader's own
  };
  const char* const structure = "Open File Error: image structure wrong!";
  const char* const partitions = "Open File Error: partition number wrong!";
  const char* const runs_into_key =
      ": partition count 74 runs into the key block (at most 73 records fit)";
  const Case cases[] = {
      {"short.bin", Bytes(2097151, 0xFF), "Open File Error: size wrong!",
       " is no edit image (2097152 bytes): it has 2097151 bytes"},
      {"long.bin", Bytes(2097153, 0xFF), "Open File Error: size wrong!",
       " is no edit image (2097152 bytes): it has 2097153 bytes"},
      {"p69.dld", test::PackWorkImage(SampleImage().Work(), 69), partitions,
       ": it declares 69 partitions, not the 70 of an image container"},
      {"p71.dld", test::PackWorkImage(SampleImage().Work(), 71), partitions,
       ": it declares 71 partitions, not the 70 of an image container"},
      {"tiny.dld", Bytes(40, 0x11), partitions,
       ": it is too short to declare a partition count, as an image container does"},
      {"broken.dld", broken, "Open File Error: dld to bin wrong!", ": "},
      {"count61.bin", count61.Edit(), structure, ": "},
      {"p74.bin", partitions74.Edit(), structure, runs_into_key},
      {"p74c_all.dld", test::PackWorkImage(partitions74.Work()), structure, runs_into_key},
  };
  const auto refuse_each = [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      script.seen.clear();
      const std::string path = UserFile(c.name, c.bytes);
      Open(path);
      ASSERT_EQ(script.BoxTexts().size(), 1u);
      const std::string text = script.BoxTexts()[0];
      const std::string expected = std::string(c.message) + "\n\"" + path + "\"" + c.reason;
      if (std::string(c.reason) == ": ") {  // the reader's own words follow
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        EXPECT_GT(text.size(), expected.size() + 10) << text;
      } else {
        EXPECT_EQ(text, expected);
      }
      EXPECT_EQ(script.seen.back().icon, QMessageBox::Critical);
      EXPECT_EQ(script.seen.back().buttons, 1);
    }
  };
  const auto nothing_under_refused_names = [&] {
    for (const Case& c : cases) {
      std::string base = std::string(c.name).substr(0, std::string(c.name).find('.'));
      if (base.size() > 4 && base.substr(base.size() - 4) == "_all") base.resize(base.size() - 4);
      for (const char* suffix : {"_MergeDld.bin", "_MergeBin.bin", "_MergeDld.dld"}) {
        EXPECT_FALSE(test::Exists(dir.File(base + suffix))) << base + suffix;
      }
    }
  };

  // Nothing loaded stays nothing loaded.
  refuse_each();
  EXPECT_EQ(Text(form->E_OpenFile), "");
  EXPECT_EQ(EnabledButtons(), kNoImageButtons);
  EXPECT_EQ(state->EntryCount, 0);
  nothing_under_refused_names();

  const test::EditImageBuilder good = SampleImage("GOOD-MODE");
  for (const auto& [name, bytes] : {std::pair{"good.bin", good.Edit()},
                                    std::pair{"good_all.dld", test::PackWorkImage(good.Work())}}) {
    SCOPED_TRACE(name);
    script.seen.clear();
    Open(UserFile(name, bytes));
    ASSERT_TRUE(script.BoxTexts().empty());
    const bool is_bin = std::string(name) == "good.bin";
    const std::string edit_image = is_bin ? files->File(name) : dir.File("Test_DldToBin.bin");
    const Bytes edit_bytes = test::ReadFile(edit_image);
    const Bytes mfginfo = test::ReadFile(dir.File("mfginfo.cfg"));
    const auto state_paths = [&] {
      return std::vector<std::string>{state->EditImagePath, state->WorkImagePath,
                                      state->MergedBinPath, state->MfgInfoPath};
    };
    const std::vector<std::string> paths_before = state_paths();

    refuse_each();
    EXPECT_EQ(Text(form->E_OpenFile), name);
    EXPECT_EQ(Text(form->E_ModeID), "GOOD-MODE");
    EXPECT_EQ(EnabledButtons(), kAllButtons);
    EXPECT_EQ(state_paths(), paths_before);
    EXPECT_EQ(state->EditImageIsBin, is_bin);
    EXPECT_EQ(state->EntryCount, 3);
    EXPECT_EQ(state->PartitionTable.size(), 1u);
    EXPECT_EQ(test::ReadFile(edit_image), edit_bytes);
    EXPECT_EQ(test::ReadFile(dir.File("good_MergeDld.bin")), good.Work());
    EXPECT_EQ(test::ReadFile(dir.File("mfginfo.cfg")), mfginfo);

    // Start merges the image that is loaded, under its own name, and nothing under another.
    script.seen.clear();
    form->E_ModeID->setFocus();
    form->E_ModeID->selectAll();
    QTest::keyClicks(form->E_ModeID, "AFTER");
    Click("SB_Start");
    ASSERT_EQ(script.BoxTexts().size(), 1u);
    EXPECT_EQ(script.BoxTexts()[0].rfind("Flashweld: Succeed...\n", 0), 0u) << script.BoxTexts()[0];
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::Exists(dir.File("packer-args.txt")); }, 10000));
    const Bytes args = test::ReadFile(dir.File("packer-args.txt"));
    fs::remove(dir.File("packer-args.txt"));
    EXPECT_EQ(std::string(args.begin(), args.end()), "mfginfo.cfg\nimage.cfg\ngood_MergeDld.bin\n");
    EXPECT_EQ(test::Exists(dir.File("good_MergeBin.bin")), is_bin);
    if (is_bin) {
      const Bytes merged = test::ReadFile(dir.File("good_MergeBin.bin"));
      EXPECT_TRUE(std::equal(merged.begin(), merged.begin() + 0x10000, good.Edit().begin()));
    }
    nothing_under_refused_names();
  }
}

TEST_F(WindowCommandTest, AReadOnlyImageOpensAndAFifoIsRefusedAtOnce) {
  const std::string edit = UserFile("ro.bin", SampleImage().Edit());
  test::MakeReadOnly(edit);
  Open(edit);
  EXPECT_TRUE(script.BoxTexts().empty());
  EXPECT_EQ(Text(form->E_OpenFile), "ro.bin");

#ifndef _WIN32  // Windows has no FIFOs among its files: the read-only half is the test there.
  const std::string fifo = files->File("fifo.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Open(fifo);
  ASSERT_EQ(script.BoxTexts().size(), 1u);
  EXPECT_NE(script.BoxTexts()[0].find(fifo), std::string::npos) << script.BoxTexts()[0];
  EXPECT_EQ(script.seen.back().title, "[Flashweld 3.1.07]");
  EXPECT_EQ(script.seen.back().icon, QMessageBox::Critical);

  // A container that cannot be read is refused as one whose count is wrong, saying why.
  script.seen.clear();
  const std::string fifo_dld = files->File("fifo.dld");
  ASSERT_EQ(::mkfifo(fifo_dld.c_str(), 0600), 0);
  Open(fifo_dld);
  ASSERT_EQ(script.BoxTexts().size(), 1u);
  EXPECT_EQ(script.BoxTexts()[0].rfind("Open File Error: partition number wrong!\n", 0), 0u)
      << script.BoxTexts()[0];
  EXPECT_NE(script.BoxTexts()[0].find(fifo_dld), std::string::npos) << script.BoxTexts()[0];
  EXPECT_EQ(Text(form->E_OpenFile), "ro.bin");
#endif
}

TEST_F(WindowCommandTest, CancellingTheDialogChangesNothing) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  Choose("SB_Key", UserFile("key.bin", Bytes(0x10000, 7)));
  script.AnswerFile(std::nullopt);
  Click("SB_OpenFile");
  Choose("SB_Key", std::nullopt);
  EXPECT_EQ(Text(form->E_OpenFile), "good.bin");
  EXPECT_EQ(Text(form->E_Key), files->File("key.bin"));
  EXPECT_TRUE(state->KeyPending);
  EXPECT_TRUE(script.BoxTexts().empty());
}

TEST_F(WindowCommandTest, DefaultAndKeyFilesOfTheExactSizeOrKindAreAccepted) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  const std::string raw_default = UserFile("default", Bytes(0x20000, 1));  // no extension: raw
  Choose("SB_Default", raw_default);
  EXPECT_EQ(script.seen.back().title, "Open default dbase file *.bin & *.dld file");
  EXPECT_TRUE(state->DefaultPending);
  EXPECT_EQ(state->DefaultFilePath, raw_default);

  Choose("SB_Key", UserFile("KEY.DLD", test::PackBlock(Bytes(0x10000, 9), 1)));
  EXPECT_EQ(script.seen.back().title, "Open default dbase file *.bin & *.dld file");
  EXPECT_TRUE(state->KeyPending);
  EXPECT_EQ(state->KeyFilePath, dir.File("Test_KeyToBin.bin"));
  Bytes expected(0x10000, 9);
  expected.resize(0x20000, 0xFF);
  EXPECT_EQ(test::ReadFile(state->KeyFilePath), expected);
  EXPECT_EQ(Text(form->E_Key), files->File("KEY.DLD"));
  EXPECT_TRUE(script.BoxTexts().empty());
}

TEST_F(WindowCommandTest, RefusedBlockFilesKeepTheEarlierChoicePending) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  const std::string good_default = UserFile("d.dld", test::PackBlock(Bytes(0x20000, 4), 2));
  const std::string good_key = UserFile("k.bin", Bytes(0x10000, 5));
  Choose("SB_Default", good_default);
  Choose("SB_Key", good_key);
  const Bytes converted_default = test::ReadFile(dir.File("Test_DefDldToBin.bin"));
  Bytes broken_default = test::PackBlock(Bytes(0x20000, 6), 2);
  broken_default.resize(broken_default.size() - 1);

  struct Case {
    const char* button;
    const char* name;
    Bytes bytes;
    const char* message;
    const char* reason;  // what follows the file's quoted path; ": " alone, the reader's own
  };
  const char* const overtop = "Open File Error: file overtop!";
  const char* const partitions = "Open File Error: partition number wrong!";
  const Case cases[] = {
      {"SB_Default", "d1.bin", Bytes(0x1FFFF), overtop,
       " is no raw default block (131072 bytes): it has 131071 bytes"},
      {"SB_Default", "d2.bin", Bytes(0x20001), overtop,
       " is no raw default block (131072 bytes): it has 131073 bytes"},
      {"SB_Default", "d0.bin", Bytes(1), overtop,
       " is no raw default block (131072 bytes): it has 1 byte"},
      {"SB_Key", "k1.bin", Bytes(0x20000), overtop,
       " is no raw key block (65536 bytes): it has 131072 bytes"},
      {"SB_Key", "k2.dld", test::PackBlock(Bytes(0x20000, 1), 2), partitions,
       ": it declares 2 partitions, not the 1 of a key container"},
      {"SB_Default", "d3.dld", test::PackBlock(Bytes(0x10000, 1), 1), partitions,
       ": it declares 1 partition, not the 2 of a default container"},
      {"SB_Default", "d4.dld", broken_default, "Open File Error: dld to bin wrong!", ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.seen.clear();
    const std::string path = UserFile(c.name, c.bytes);
    Choose(c.button, path);
    ASSERT_EQ(script.BoxTexts().size(), 1u);
    const std::string text = script.BoxTexts()[0];
    const std::string expected = std::string(c.message) + "\n\"" + path + "\"" + c.reason;
    if (std::string(c.reason) == ": ") {
      EXPECT_EQ(text.substr(0, expected.size()), expected);
      EXPECT_GT(text.size(), expected.size() + 10) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
    // The edit shows what Start will write: the earlier choice.
    EXPECT_EQ(Text(form->E_Default), good_default);
    EXPECT_EQ(Text(form->E_Key), good_key);
    EXPECT_EQ(state->DefaultFilePath, dir.File("Test_DefDldToBin.bin"));
    EXPECT_EQ(state->KeyFilePath, good_key);
    EXPECT_TRUE(state->DefaultPending && state->KeyPending);
    // The earlier container's converted block is still there to be applied.
    EXPECT_EQ(test::ReadFile(dir.File("Test_DefDldToBin.bin")), converted_default);
  }
}

TEST_F(WindowCommandTest, NoOtherCommandRunsWhileOpenLoads) {
  const std::string edit = UserFile("abc.bin", SampleImage().Edit());
  // Clicks that arrive while Open lets the window handle events.
  script.AfterNextFile([this] {
    Click("SB_Reset");
    Click("SB_Close");
  });
  Open(edit);
  EXPECT_EQ(Text(form->E_OpenFile), "abc.bin");  // Reset did not run in the middle
  EXPECT_EQ(state->EditImagePath, edit);
  // The close waited for Open and then went ahead, deleting the working files.
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeDld.bin")));
}

std::vector<TFormShowJpg*> Previews() {
  std::vector<TFormShowJpg*> previews;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* preview = qobject_cast<TFormShowJpg*>(widget); preview && preview->isVisible()) {
      previews.push_back(preview);
    }
  }
  return previews;
}

TEST_F(WindowCommandTest, LogoPicksShowThumbnailsAndOpenPreviews) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  const std::string boot = UserFile("boot.JPG", test::JpegBytes(800, 600, false));
  const std::string radio = UserFile("r.bmp", test::MakeBitmap(720, 480, 24).Encode());
  Choose("SB_Boot", boot);
  EXPECT_EQ(script.seen.back().title, "Open *.jpg & *.bmp file");
  EXPECT_EQ(script.seen.back().filters, QStringList{"Open file(*.jpg&*.bmp) (*.jpg *.bmp)"});
  Choose("SB_Radio", radio);
  EXPECT_TRUE(script.BoxTexts().empty());
  EXPECT_EQ(Text(form->E_Boot), boot);
  // The thumbnail's picture is reduced towards its size: an 800 x 600 one shows as 200 x 150.
  EXPECT_EQ(form->I_Boot->pixmap().size(), QSize(200, 150));
  EXPECT_TRUE(form->I_Menu->pixmap().isNull());
  EXPECT_TRUE(state->BootLogoPending && state->RadioLogoPending);

  // A thumbnail whose edit is empty opens nothing; the others open a window each time.
  QTest::mouseClick(form->I_Menu, Qt::LeftButton);
  EXPECT_TRUE(Previews().empty());
  QTest::mouseClick(form->I_Boot, Qt::LeftButton);
  QTest::mouseClick(form->I_Radio, Qt::LeftButton);
  QTest::mouseClick(form->I_Radio, Qt::LeftButton);
  std::vector<TFormShowJpg*> previews = Previews();
  ASSERT_EQ(previews.size(), 3u);
  std::vector<std::string> captions;
  for (TFormShowJpg* preview : previews) {
    captions.push_back(preview->windowTitle().toStdString());
    EXPECT_EQ(preview->size(), QSize(728, 584));
    EXPECT_TRUE(preview->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(preview->L_Info->text(), "press mouse continue...");
    EXPECT_EQ(preview->I_Main->geometry(), QRect(2, 2, 724, 580));
  }
  std::sort(captions.begin(), captions.end());
  EXPECT_EQ(captions, (std::vector<std::string>{"Boot Logo", "Radio Logo", "Radio Logo"}));
  // A click on its picture closes that window only.
  QTest::mouseClick(previews[0]->I_Main, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(Previews().size(), 2u);
  // Closing the main window ends the program with the previews still open: they go too.
  form->close();
  QApplication::processEvents();
  EXPECT_TRUE(Previews().empty());
}

// The tool tip a user sees when resting the pointer on the widget, empty when none shows.
std::string ShownToolTip(QWidget* widget) {
  const QPoint at = widget->rect().center();
  QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &help);
  // An earlier widget's tip may still be fading out.
  const bool shown = QToolTip::isVisible() && !widget->toolTip().isEmpty() &&
                     QToolTip::text() == widget->toolTip();
  return shown ? QToolTip::text().toStdString() : std::string();
}

// The word a thumbnail's corner mark shows, empty when it is hidden.
std::string ShownMark(TFormMain& form, const char* name) {
  const QLabel* mark = form.findChild<QLabel*>(QString::fromLatin1(name));
  return mark != nullptr && mark->isVisible() ? mark->text().toStdString() : std::string();
}

TEST_F(WindowCommandTest, AThumbnailWhosePictureIsNotItsFramesSizeSaysHowItIsStored) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  const std::string small = UserFile("small.bmp", test::MakeBitmap(300, 200, 24).Encode());
  const std::string pal = UserFile("pal.jpg", test::JpegBytes(720, 576, false));
  const std::string grey = UserFile("grey.bmp", test::MakeBitmap(300, 200, 8).Encode());
  // The sentence that merge prints for such a picture.
  const std::string stored_small =
      "Stored as 300 x 200 in the top-left corner of a white 720 x 480 frame";
  const std::string big = UserFile("big.jpg", test::JpegBytes(1440, 1152, false));
  const std::string stored_big =
      "Stored cropped to its top-left 720 x 576 (the picture is 1440 x 1152)";
  struct Case {
    const char* button;
    const std::string& picture;
    ClickableImage* thumbnail;
    const char* mark;
    std::string tip;
    const char* shown_mark;  // the corner mark's word, empty when none shows
  };
  const Case cases[] = {
      {"SB_Boot", small, form->I_Boot, "L_BootStored", stored_small, "framed"},
      {"SB_Menu", pal, form->I_Menu, "L_MenuStored", "", ""},
      {"SB_Radio", big, form->I_Radio, "L_RadioStored", stored_big, "cropped"},
      // Another pick replaces the note; a refused one changes nothing.
      {"SB_Boot", pal, form->I_Boot, "L_BootStored", "", ""},
      {"SB_Radio", grey, form->I_Radio, "L_RadioStored", stored_big, "cropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.picture);
    Choose(c.button, c.picture);
    EXPECT_EQ(ShownToolTip(c.thumbnail), c.tip);
    EXPECT_EQ(ShownMark(*form, c.mark), c.shown_mark);
  }
  EXPECT_EQ(script.BoxTexts().size(), 1u);  // the grey picture's refusal

  // The full-size logo says it under its own line.
  QTest::mouseClick(form->I_Radio, Qt::LeftButton);
  ASSERT_EQ(Previews().size(), 1u);
  TFormShowJpg* preview = Previews()[0];
  EXPECT_TRUE(preview->L_Stored->isVisible());
  EXPECT_EQ(preview->L_Stored->text().toStdString(), stored_big);
  EXPECT_LT(preview->L_Info->geometry().bottom(), preview->L_Stored->geometry().top());
  EXPECT_LE(preview->L_Stored->geometry().bottom(), preview->height());
  preview->close();
  QApplication::processEvents();

  Choose("SB_Menu", small);
  ASSERT_EQ(ShownToolTip(form->I_Menu), stored_small);
  Click("SB_Reset");
  EXPECT_EQ(ShownToolTip(form->I_Menu), "");
  EXPECT_EQ(ShownMark(*form, "L_MenuStored"), "");
}

TEST_F(WindowCommandTest, EscapeClosesTheFullSizeLogo) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  Choose("SB_Boot", UserFile("b.bmp", test::MakeBitmap(720, 576, 24).Encode()));
  QTest::mouseClick(form->I_Boot, Qt::LeftButton);
  ASSERT_EQ(Previews().size(), 1u);
  // The preview has the keyboard at once: keys go where the user's keyboard would send them.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Previews()[0]));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
  EXPECT_EQ(Previews().size(), 1u);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(Previews().empty());
}

TEST_F(WindowCommandTest, UnreadablePicturesAreRefusedAndChangeNothing) {
  Open(UserFile("good.bin", SampleImage().Edit()));
  const std::string boot = UserFile("b.jpg", test::JpegBytes(720, 576, false));
  Choose("SB_Boot", boot);
  const QSize thumbnail = form->I_Boot->pixmap().size();
  Bytes damaged = test::JpegBytes(720, 576, false);
  damaged.resize(damaged.size() / 3);
  const std::string damaged_path = UserFile("damaged.jpg", damaged);
  Choose("SB_Boot", damaged_path);
  ASSERT_EQ(script.BoxTexts().size(), 1u);
  EXPECT_EQ(
      script.BoxTexts()[0].rfind(
          "Open File Error!\n\"" + damaged_path + "\" is not a JPEG picture that can be read: ", 0),
      0u)
      << script.BoxTexts()[0];
  EXPECT_EQ(script.seen.back().icon, QMessageBox::Critical);
  EXPECT_EQ(Text(form->E_Boot), boot);
  EXPECT_EQ(state->BootLogoSource, boot);
  EXPECT_EQ(form->I_Boot->pixmap().size(), thumbnail);

  // The chosen picture is read again for the preview: once it is gone, the click ends in the box.
  std::remove(boot.c_str());
  QTest::mouseClick(form->I_Boot, Qt::LeftButton);
  EXPECT_EQ(script.BoxTexts().size(), 2u);
  EXPECT_TRUE(Previews().empty());
}

TEST_F(WindowCommandTest, StartSucceedsAndClosingWaitsForThePacker) {
  // A packer that takes a while and notes that it ran.
  test::InstallFake(dir.Path(), "imgpack", "sleep 500\nargs packer-ran.txt");
  Open(UserFile("abc.bin", SampleImage().Edit()));
  form->E_ModeID->setFocus();
  form->E_ModeID->selectAll();
  QTest::keyClicks(form->E_ModeID, "TYPED");
  Click("SB_Start");
  // The second line says where the outputs are: an installed copy's are in a per-user folder.
  const std::string folder = dir.Path().substr(0, dir.Path().size() - 1);
  EXPECT_EQ(script.BoxTexts(), std::vector<std::string>{
                                   "Flashweld: Succeed...\nThe outputs are in \"" + folder + "\""});
  EXPECT_EQ(script.seen.back().icon, QMessageBox::NoIcon);
  EXPECT_FALSE(form->E_ModeID->isModified());
  EXPECT_TRUE(test::Exists(dir.File("abc_MergeBin.bin")));

  Click("SB_Close");
  // The close waited for the packer before it removed what the packer reads.
  EXPECT_TRUE(test::Exists(dir.File("packer-ran.txt")));
  EXPECT_FALSE(test::Exists(dir.File("abc_MergeDld.bin")));
  EXPECT_FALSE(form->isVisible());
}

// The success box says how each logo stored by this Start was framed, as merge prints it.
TEST_F(WindowCommandTest, TheSuccessBoxSaysHowEachLogoWasStored) {
  test::InstallFake(dir.Path(), "imgpack", "write abc_MergeDld.dld 10 C");
  test::InstallFake(dir.Path(), "stillconv", "result 100");
  Open(UserFile("abc.bin", SampleImage().Edit()));
  const std::string small = UserFile("small.bmp", test::MakeBitmap(300, 200, 24).Encode());
  const std::string pal = UserFile("pal.bmp", test::MakeBitmap(720, 576, 24).Encode());
  const std::string big = UserFile("big.jpg", test::JpegBytes(1024, 768, false));
  Choose("SB_Boot", small);
  Choose("SB_Menu", pal);
  Choose("SB_Radio", big);
  Click("SB_Start");
  const std::string folder = dir.Path().substr(0, dir.Path().size() - 1);
  EXPECT_EQ(
      script.BoxTexts(),
      std::vector<std::string>{
          "Flashweld: Succeed...\nThe outputs are in \"" + folder + "\"\nBoot logo \"" + small +
          "\": Stored as 300 x 200 in the top-left corner of a white 720 x 480 frame\n"
          "Radio logo \"" +
          big + "\": Stored cropped to its top-left 720 x 576 (the picture is 1024 x 768)"});
}

TEST_F(WindowCommandTest, APackerThatFailsLaterIsReportedWithoutBlocking) {
  test::InstallFake(dir.Path(), "imgpack", "sleep 300\nstderr imgpack: no room\\n\nexit 2");
  Open(UserFile("abc.bin", SampleImage().Edit()));
  form->E_ModeID->setFocus();
  QTest::keyClicks(form->E_ModeID, "X");
  Click("SB_Start");
  ASSERT_EQ(script.BoxTexts().size(), 1u);
  ASSERT_EQ(script.BoxTexts()[0].rfind("Flashweld: Succeed...\n", 0), 0u);
  // The window goes on handling events, and once the packer has failed it says so.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.BoxTexts().size() == 2; }, 10000));
  EXPECT_EQ(script.BoxTexts()[1], "Flashweld: Pack file failed...\n\"" +
                                      dir.File("abc_MergeDld.dld") +
                                      "\": the packer failed: it exited with status 2: "
                                      "imgpack: no room");
  EXPECT_EQ(script.seen.back().icon, QMessageBox::Critical);
}

TEST_F(WindowCommandTest, SpaceReturnAndEnterPressAFocusedButton) {
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const std::pair<Qt::Key, const char*> keys[] = {
      {Qt::Key_Space, "Space"}, {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}};
  for (const auto& [key, name] : keys) {
    SCOPED_TRACE(name);
    script.seen.clear();
    script.AnswerFile(std::nullopt);
    form->SB_OpenFile->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(form->focusWidget(), form->SB_OpenFile);
    QTest::keyClick(form->SB_OpenFile, key);
    EXPECT_EQ(DialogsShown(), std::vector<std::string>{"Open *.bin & *.dld file"});
  }
}

// Start holds the window while it works, its boxes included; its button shows it, and comes
// back afterwards however Start ended, with the keyboard's focus where it was.
TEST_F(WindowCommandTest, StartIsDisabledWhileItWorks) {
  // A packer that writes its container, so that no later box of its own comes in between.
  test::InstallFake(dir.Path(), "imgpack", "write abc_MergeDld.dld 10 x");
  Open(UserFile("abc.bin", SampleImage().Edit()));
  const std::string default_block = UserFile("d.bin", Bytes(0x20000, 1));
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* box;  // the box's first line
  };
  const Case cases[] = {
      {"success",
       [&] {
         form->E_ModeID->setFocus();
         QTest::keyClicks(form->E_ModeID, "X");
       },
       "Flashweld: Succeed..."},
      {"failure",
       [&] {
         Choose("SB_Default", default_block);
         std::remove(default_block.c_str());
       },
       "Flashweld: Read default file failed..."},
  };
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    script.seen.clear();
    std::vector<bool> enabled_during_boxes;
    script.DuringEachBox([&] { enabled_during_boxes.push_back(form->SB_Start->isEnabled()); });
    form->SB_Start->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->SB_Start, Qt::Key_Return);
    script.DuringEachBox(nullptr);
    ASSERT_EQ(script.BoxTexts().size(), 1u);
    EXPECT_EQ(script.BoxTexts()[0].substr(0, std::string(c.box).size()), c.box);
    EXPECT_EQ(enabled_during_boxes, std::vector<bool>{false});
    EXPECT_TRUE(form->SB_Start->isEnabled());
    EXPECT_EQ(form->focusWidget(), form->SB_Start);
  }
}

TEST_F(WindowCommandTest, TheBusyCursorShowsWhileACommandHoldsTheWindow) {
  // A large directory keeps Open loading for a moment after its dialog.
  std::vector<test::TestEntry> entries{{"anchor", Bytes(16, 1)}};
  for (int i = 1; i < 60; ++i) entries.push_back({"e" + std::to_string(i), Bytes(20000, 2)});
  test::EditImageBuilder image;
  image.Entries(entries).Manufacturer(test::SampleManufacturerBlock(0));
  bool busy_while_loading = false;
  script.AfterNextFile([&] {
    busy_while_loading = QApplication::overrideCursor() != nullptr &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  });
  Open(UserFile("big.bin", image.Edit()));
  EXPECT_TRUE(busy_while_loading);
  EXPECT_FALSE(script.seen.front().busy_cursor);       // the dialog shows the ordinary one
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // and it is gone afterwards
}

TEST_F(WindowCommandTest, AFileDroppedOnARowIsThatRowsChoiceWithTheDialogsChecks) {
  // Before an image is open only the Open row takes a file.
  const std::string logo = UserFile("logo.bmp", test::MakeBitmap(720, 576, 24).Encode());
  Drop("E_Boot", logo);
  EXPECT_FALSE(drop_accepted);
  EXPECT_EQ(Text(form->E_Boot), "");

  Drop("L_OpenFile", UserFile("abc.bin", SampleImage().Edit()));
  EXPECT_TRUE(drop_accepted);
  EXPECT_EQ(Text(form->E_OpenFile), "abc.bin");
  EXPECT_EQ(EnabledButtons(), kAllButtons);

  struct Case {
    const char* target;  // any widget of the row: caption, edit or button
    std::string file;
    QLineEdit* edit;
    bool WorkState::*pending;
  };
  const Case cases[] = {
      {"E_Boot", logo, form->E_Boot, &WorkState::BootLogoPending},
      {"L_MenuFile", logo, form->E_Menu, &WorkState::MenuLogoPending},
      {"SB_Radio", logo, form->E_Radio, &WorkState::RadioLogoPending},
      {"E_Default", UserFile("d.bin", Bytes(0x20000, 1)), form->E_Default,
       &WorkState::DefaultPending},
      {"L_Key", UserFile("k.bin", Bytes(0x10000, 2)), form->E_Key, &WorkState::KeyPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Drop(c.target, c.file);
    EXPECT_TRUE(drop_accepted);
    EXPECT_EQ(Text(c.edit), c.file);
    EXPECT_TRUE((*state).*c.pending);
  }
  EXPECT_TRUE(DialogsShown().empty());
  EXPECT_TRUE(script.BoxTexts().empty());

  // A refused file shows the same box as when it is picked in the dialog.
  const std::string grey = UserFile("grey.bmp", test::MakeBitmap(720, 576, 8).Encode());
  Choose("SB_Menu", grey);
  const std::string after_dialog = Text(form->E_Menu);
  Drop("E_Menu", grey);
  const std::vector<std::string> boxes = script.BoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Open File Error: File pixel wrong, pixel is 24!\n\"" + grey +
                          "\": 8 bits per pixel; a logo picture must have 24");
  EXPECT_EQ(boxes[1], boxes[0]);
  EXPECT_EQ(Text(form->E_Menu), after_dialog);
}

TEST_F(WindowCommandTest, AnImageDroppedOutsideTheRowsIsOpenedAndOtherFilesAreRefused) {
  const std::string logo = UserFile("logo.jpg", test::JpegBytes(720, 576, false));
  const std::string container = UserFile("IMAGE.DLD", test::PackWorkImage(SampleImage().Work()));
  for (const char* outside : {"L_Mode", "E_ModeID", "SB_Start", "I_Radio"}) {
    SCOPED_TRACE(outside);
    Drop(outside, logo);
    EXPECT_FALSE(drop_accepted);
    EXPECT_EQ(Text(form->E_OpenFile), "");
  }
  Drop("I_Radio", container);
  EXPECT_TRUE(drop_accepted);
  EXPECT_EQ(Text(form->E_OpenFile), "IMAGE.DLD");
  EXPECT_EQ(EnabledButtons(), kAllButtons);
  // A raw image of the wrong size is refused by Open with its own message.
  const std::string short_image = UserFile("short.bin", Bytes(100));
  Drop("L_Mode", short_image);
  EXPECT_EQ(script.BoxTexts(),
            std::vector<std::string>{"Open File Error: size wrong!\n\"" + short_image +
                                     "\" is no edit image (2097152 bytes): it has 100 bytes"});
  EXPECT_TRUE(DialogsShown().empty());
}

// As Qt's dialog spells a folder: forward slashes on every system, no separator at the end.
std::string DialogFolder(const std::string& dir) {
  return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(dir))).toStdString();
}

// Each row's dialog starts in the folder last used for that row, in this run or an earlier
// one; a row never used, or whose folder is gone, starts in the first folder.
TEST_F(WindowCommandTest, EachRowsDialogStartsInTheFolderItLastUsedAcrossRuns) {
  test::TempProgramDir logos;
  test::TempProgramDir blocks;
  test::TempProgramDir first;
  test::TempProgramDir config;
  const std::string gone = test::MakeTempDirectory();
  const std::string settings = config.File("flashweld/window.ini");  // its folder is made
  const DialogPlaces places{FromPath(settings), FromPath(first.Path())};
  const std::string boot = logos.File("b.bmp");
  test::WriteFile(boot, test::MakeBitmap(720, 576, 24).Encode());
  const std::string key = blocks.File("k.bin");
  test::WriteFile(key, Bytes(0x10000, 3));
  test::WriteFile(gone + "d.bin", Bytes(0x20000, 4));
  const std::string edit = UserFile("abc.bin", SampleImage().Edit());

  struct Step {
    const char* row;
    std::optional<std::string> pick;  // nothing: the dialog is cancelled
    std::string starts_in;
  };
  const auto run = [&](const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.row) + " " + step.pick.value_or("(cancelled)"));
      const std::size_t seen = script.seen.size();
      Choose(step.row, step.pick);
      ASSERT_EQ(script.seen.size(), seen + 1);
      ASSERT_EQ(script.seen.back().kind, "file");
      EXPECT_EQ(script.seen.back().directory, DialogFolder(step.starts_in));
    }
  };

  Recreate(places);
  run({{"SB_OpenFile", edit, first.Path()},
       {"SB_Menu", std::nullopt, first.Path()},
       {"SB_Boot", boot, first.Path()},
       {"SB_Key", key, first.Path()},
       {"SB_Default", gone + "d.bin", first.Path()},
       {"SB_Boot", std::nullopt, logos.Path()},
       {"SB_Key", std::nullopt, blocks.Path()}});
  Drop("E_Key", boot);  // a drop is a use of the row too, even of a file it refuses
  run({{"SB_Key", std::nullopt, logos.Path()}});

  // The next run: the folders are remembered, but not one that is gone.
  std::filesystem::remove_all(ToFsPath(gone));
  Recreate(places);
  run({{"SB_OpenFile", edit, files->Path()},
       {"SB_Boot", std::nullopt, logos.Path()},
       {"SB_Key", std::nullopt, logos.Path()},
       {"SB_Default", std::nullopt, first.Path()},
       {"SB_Radio", std::nullopt, first.Path()}});
  // Written whole, with nothing left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ToFsPath(config.File("flashweld"))),
                          std::filesystem::directory_iterator()),
            1);

  // Without a settings file nothing is remembered from an earlier run; without a first folder
  // a dialog starts in the home folder.
  Recreate({{}, FromPath(first.Path())});
  run({{"SB_OpenFile", std::nullopt, first.Path()}});
  Recreate({});
  run({{"SB_OpenFile", std::nullopt, ToPath(QDir::homePath())}});
}

// A copy that works in its own folder starts with its sample files; an installed one, whose
// samples lie in a system folder, in the home folder.
TEST(FirstDialogFolder, IsTheSamplesOfTheCopyElseHome) {
  struct Case {
    const char* what;
    const char* samples;  // made beside the folder of the programs, relative to it
    bool own_folder;      // the program directory is the programs' folder
    bool home;
  };
  const Case cases[] = {
      {"a build tree", "../samples", true, false},
      {"the Windows zip", "samples", true, false},
      {"a copy without samples", nullptr, true, true},
      {"an installed copy", "../../share/flashweld/samples", false, false},
      {"an installed copy without samples", nullptr, false, true},
      // A build tree's samples are not an installed copy's.
      {"a copy that works elsewhere", "../samples", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempProgramDir tree;
    test::TempProgramDir user;
    const std::string exe = tree.File("lib/flashweld/");
    std::filesystem::create_directories(ToFsPath(exe));
    std::string samples;
    if (c.samples != nullptr) {
      samples = exe + c.samples;
      std::filesystem::create_directories(ToFsPath(samples));
    }
    const std::string expected = c.home ? ToPath(QDir::homePath()) : samples;
    EXPECT_EQ(FirstDialogFolder(c.own_folder ? exe : user.Path(), exe).toStdString(),
              DialogFolder(expected));
  }
}

}  // namespace
}  // namespace flashweld
