/*
 * Exercises the main window offscreen, both through its widgets, with simulated mouse and keys,
 * and through Port(), the interface by which program code sets fields and enables buttons. The
 * fixture gives each test a fresh temporary program folder, a work state and a shown form, so what
 * the window does to files can be checked on disk. Controls are looked up by object name, which
 * makes those names part of what the tests fix. Tests that follow the focus with Tab first make
 * the window active, as Qt reports a focus widget only for an active window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <memory>

#include "TestSupport.h"
#include "gui/TFormMain.h"
#include "platform/FileOps.h"
#include "session/DefineConst.h"

namespace flashweld {
namespace {

using test::Bytes;

// The order of the members matters: the form works on the state and the state on the folder, and
// members are destroyed in reverse, so the form goes first and the folder last.
class TFormMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program file must exist before the form is built, because the form's startup copies it;
    // the first test checks that copy.
    test::WriteFile(dir.File(std::string(kProgramFileName) + kExecutableSuffix),
                    Bytes{'P', 'R', 'G'});
    form = std::make_unique<TFormMain>(state);
    form->show();
    // A fatal failure in SetUp keeps the test body from running on a window that never showed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  template <typename W = QWidget>
  W* Control(const char* name) {
    // A control of another class than W counts as not found. The failure then names the control,
    // and the caller gets null.
    W* widget = form->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  std::vector<std::string> EnabledButtons() {
    std::vector<std::string> enabled;
    // The result follows the order of this list, not that of the window, so expected lists must be
    // written in the same order.
    for (const char* name : {"SB_OpenFile", "SB_Boot", "SB_Menu", "SB_Radio", "SB_Default",
                             "SB_Key", "SB_Reset", "SB_Start", "SB_Close"}) {
      if (Control(name)->isEnabled()) enabled.push_back(name);
    }
    return enabled;
  }

  test::TempProgramDir dir;
  std::unique_ptr<WorkState> owned_state = test::NewWorkState(dir);
  WorkState& state = *owned_state;
  std::unique_ptr<TFormMain> form;
};

// The buttons usable before an image is open, in the order that EnabledButtons reports them.
const std::vector<std::string> kNoImageButtons = {"SB_OpenFile", "SB_Reset", "SB_Close"};

TEST_F(TFormMainTest, StartsInTheNoImageState) {
  EXPECT_EQ(QApplication::applicationName(), "[Flashweld 3.1.07]");
  EXPECT_EQ(form->windowTitle(), "Flashweld 3.1.07");
  EXPECT_EQ(form->size(), QSize(600, 401));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(Control<QLabel>("L_Mode")->text(), "Mode: ST51XX_4MB (NET)");
  EXPECT_EQ(EnabledButtons(), kNoImageButtons);
  EXPECT_EQ(QApplication::focusWidget(), Control("E_OpenFile"));
  EXPECT_EQ(test::ReadFile(dir.File(std::string(kProgramCopyName) + kExecutableSuffix)),
            (Bytes{'P', 'R', 'G'}));
}

// Built into the program: it shows wherever the program runs from.
TEST_F(TFormMainTest, TheWindowCarriesTheApplicationsIconInEverySize) {
  const QIcon icon = form->windowIcon();
  for (const int size : {16, 32, 48, 256}) {
    SCOPED_TRACE(size);
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    // QIcon scales down but does not enlarge, so an icon whose largest picture is under 256 pixels
    // would come back smaller and fail here.
    ASSERT_EQ(image.size(), QSize(size, size));
    // Drawn, not a blank square.
    int opaque = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    // More than a quarter of the pixels must be mostly opaque: for size 16, more than 64 of 256.
    EXPECT_GT(opaque, size * size / 4);
  }
}

TEST_F(TFormMainTest, ControlsSitWhereTheLayoutPutsThem) {
  struct Place {
    const char* name;
    QRect geometry;  // relative to the parent widget
  };
  // The numbers fit together: P_Main ends at 26 + 225 = 251, where P_Picture starts, and that ends
  // at 401, the form's height. Three panels of 200 fill the width of 600, and each thumbnail
  // leaves 2 pixels on every side, 200 - 4 = 196 by 150 - 4 = 146. Changing one size means
  // changing its neighbours.
  const Place places[] = {
      {"P_Main", {0, 26, 600, 225}},      {"E_OpenFile", {130, 15, 436, 22}},
      {"SB_OpenFile", {567, 15, 25, 22}}, {"E_Boot", {130, 45, 436, 22}},
      {"SB_Boot", {567, 45, 25, 22}},     {"E_Menu", {130, 75, 436, 22}},
      {"SB_Menu", {567, 75, 25, 22}},     {"E_Radio", {130, 105, 436, 22}},
      {"SB_Radio", {567, 105, 25, 22}},   {"E_Default", {130, 135, 436, 22}},
      {"SB_Default", {567, 135, 25, 22}}, {"E_Key", {130, 165, 436, 22}},
      {"SB_Key", {567, 165, 25, 22}},     {"E_ModeID", {130, 195, 240, 22}},
      {"P_Button", {375, 193, 221, 26}},  {"P_Picture", {0, 251, 600, 150}},
      {"P_Boot", {0, 0, 200, 150}},       {"P_Menu", {200, 0, 200, 150}},
      {"P_Radio", {400, 0, 200, 150}},    {"I_Boot", {2, 2, 196, 146}},
      {"I_Menu", {2, 2, 196, 146}},       {"I_Radio", {2, 2, 196, 146}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    EXPECT_EQ(Control(place.name)->geometry(), place.geometry);
  }
  const char* captions[][2] = {{"SB_Reset", "Reset"},
                               {"SB_Start", "Start"},
                               {"SB_Close", "Cancel"},
                               {"L_Boot", "Boot Logo"},
                               {"L_Menu", "Menu Logo"},
                               {"L_Radio", "Radio Logo"},
                               {"L_OpenFile", "Open Edit File:"},
                               {"L_ModeID", "ModeID:"}};
  for (const auto& [name, caption] : captions) {
    QWidget* control = Control(name);
    // Reading the caption as a property works for labels and buttons alike, without knowing the
    // class of each.
    const QString text = control->property("text").toString();
    EXPECT_EQ(text, caption) << name;
  }
  EXPECT_TRUE(Control<QLineEdit>("E_OpenFile")->isReadOnly());
  EXPECT_FALSE(Control<QLineEdit>("E_ModeID")->isReadOnly());
  EXPECT_EQ(Control("SB_Start")->palette().color(QPalette::Active, QPalette::ButtonText),
            QColor(Qt::blue));
  EXPECT_EQ(Control("E_Key")->font().pixelSize(), 14);
}

// Blue caption pixels in a rendering of the button: an enabled Start has them, a disabled one
// is drawn in the style's grey.
int BluePixels(QWidget* button) {
  const QImage image = button->grab().toImage();
  int blue = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limits are loose because smoothed glyph edges blend with the background; only pixels
      // near pure blue count.
      if (c.blue() > 200 && c.red() < 60 && c.green() < 60) ++blue;
    }
  }
  return blue;
}

TEST_F(TFormMainTest, ADisabledStartLooksDisabled) {
  QWidget* start = Control("SB_Start");
  ASSERT_FALSE(start->isEnabled());
  EXPECT_EQ(BluePixels(start), 0);
  EXPECT_NE(start->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(Qt::blue));
  // Enables the buttons directly, so that no image has to be opened for this test.
  form->Port().EnableImageButtons(true);
  EXPECT_GT(BluePixels(start), 10);
}

TEST_F(TFormMainTest, ResetClearsTheWindowAndCopiesTheProgramAgain) {
  form->E_OpenFile->setText("abc.bin");
  form->E_Boot->setText("/pics/boot.jpg");
  form->E_ModeID->SetProgramText("MODE");
  form->Port().EnableImageButtons(true);
  state.KeyPending = true;
  // New contents tell a fresh copy from the one made when the form was built.
  test::WriteFile(dir.File(std::string(kProgramFileName) + kExecutableSuffix),
                  Bytes{'N', 'E', 'W'});

  QTest::mouseClick(Control("SB_Reset"), Qt::LeftButton);

  EXPECT_EQ(form->E_OpenFile->text(), "");
  EXPECT_EQ(form->E_Boot->text(), "");
  EXPECT_EQ(form->E_ModeID->text(), "");
  EXPECT_FALSE(state.KeyPending);
  EXPECT_EQ(EnabledButtons(), kNoImageButtons);
  EXPECT_EQ(test::ReadFile(dir.File(std::string(kProgramCopyName) + kExecutableSuffix)),
            (Bytes{'N', 'E', 'W'}));
}

TEST_F(TFormMainTest, ResetWithoutTheProgramFileStillCompletes) {
  // Both files go: with the old copy left in place, the last check could not show that Reset made
  // none.
  std::remove(dir.File(std::string(kProgramFileName) + kExecutableSuffix).c_str());
  std::remove(dir.File(std::string(kProgramCopyName) + kExecutableSuffix).c_str());
  form->E_OpenFile->setText("abc.bin");
  QTest::mouseClick(Control("SB_Reset"), Qt::LeftButton);
  EXPECT_EQ(form->E_OpenFile->text(), "");
  EXPECT_FALSE(test::Exists(dir.File(std::string(kProgramCopyName) + kExecutableSuffix)));
}

TEST_F(TFormMainTest, CancelAndTheCloseBoxBothDeleteTheWorkingFiles) {
  // Both ways of closing run on the same form, which is shown again at the end of each round; the
  // files are written anew each time.
  for (bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "Cancel" : "close box");
    DeriveWorkingPaths(state, "/images/abc.dld");
    for (const char* name : {"abc_MergeDld.bin", "abc_MergeBin.bin", "mfginfo.cfg", "boot.bmp"}) {
      test::WriteFile(dir.File(name), Bytes{1});
      // Noting a file marks it as written by this run. menu.bmp below is never noted and so
      // survives, while abc_MergeBin.bin survives although it is noted, so being noted is not
      // enough to have a file deleted.
      NoteWrittenFile(state, dir.File(name));
    }
    // A picture of the user's under a working name is not this run's to delete.
    test::WriteFile(dir.File("menu.bmp"), Bytes{2});
    if (by_cancel) {
      QTest::mouseClick(Control("SB_Close"), Qt::LeftButton);
    } else {
      form->close();  // what the title bar's close box and the system menu do
    }
    EXPECT_FALSE(form->isVisible());
    for (const char* name : {"abc_MergeDld.bin", "mfginfo.cfg", "boot.bmp"}) {
      EXPECT_FALSE(test::Exists(dir.File(name))) << name;
    }
    // The merged image is the last Start's output, not a working file.
    EXPECT_TRUE(test::Exists(dir.File("abc_MergeBin.bin")));
    EXPECT_TRUE(test::Exists(dir.File("menu.bmp")));
    form->show();
  }
}

// The names that Tab visits from the edit file's field until it comes back to it.
std::vector<std::string> TabWalk(QWidget* start) {
  start->setFocus(Qt::OtherFocusReason);
  std::vector<std::string> visited{start->objectName().toStdString()};
  // The limit ends the walk if Tab never returns to the start; the list is then too long and the
  // comparison fails.
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Stops before the starting control would be listed a second time.
    if (QApplication::focusWidget() == start) break;
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  return visited;
}

TEST_F(TFormMainTest, TabVisitsEveryEnabledControlInReadingOrder) {
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // Each row's field, then its button, top to bottom; the ModeID, then the command buttons.
  EXPECT_EQ(TabWalk(Control("E_OpenFile")),
            (std::vector<std::string>{"E_OpenFile", "SB_OpenFile", "E_Boot", "E_Menu", "E_Radio",
                                      "E_Default", "E_Key", "E_ModeID", "SB_Reset", "SB_Close"}));
  // Six more stops appear, 16 instead of 10: the five other file buttons and Start. The fields
  // were reachable before, even while their buttons were off.
  form->Port().EnableImageButtons(true);
  EXPECT_EQ(TabWalk(Control("E_OpenFile")),
            (std::vector<std::string>{"E_OpenFile", "SB_OpenFile", "E_Boot", "SB_Boot", "E_Menu",
                                      "SB_Menu", "E_Radio", "SB_Radio", "E_Default", "SB_Default",
                                      "E_Key", "SB_Key", "E_ModeID", "SB_Reset", "SB_Start",
                                      "SB_Close"}));
}

TEST_F(TFormMainTest, AButtonReachedByTabShowsAFocusMark) {
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  for (const char* name : {"SB_OpenFile", "SB_Reset", "SB_Close"}) {
    SCOPED_TRACE(name);
    QWidget* button = Control(name);
    // Taken before the button gets the focus, so that the focus is what differs between the two
    // pictures.
    const QImage plain = button->grab().toImage();
    // From the control before it in the chain, as a keyboard user gets there.
    button->previousInFocusChain()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button);
    EXPECT_NE(button->grab().toImage(), plain);
  }
}

TEST_F(TFormMainTest, EveryControlHasANameAScreenReaderCanSay) {
  const char* names[][2] = {
      {"E_OpenFile", "Open Edit File"}, {"SB_OpenFile", "Open Edit File: choose a file"},
      {"E_Radio", "Open Radio Logo"},   {"SB_Key", "Open Key File: choose a file"},
      {"E_ModeID", "ModeID"},           {"SB_Start", "Start"},
      {"SB_Close", "Cancel"},           {"I_Menu", "Menu Logo"}};
  for (const auto& [name, spoken] : names) {
    EXPECT_EQ(Control(name)->accessibleName(), spoken) << name;
  }
  // Every field, button and thumbnail, beyond the ones named above.
  for (QWidget* control : form->findChildren<QWidget*>()) {
    // Only these three kinds are checked; panels and captions are passed over.
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractButton*>(control) ||
        qobject_cast<ClickableImage*>(control)) {
      EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    }
  }
}

TEST_F(TFormMainTest, ModeIdTypingStopsAtTwentyButProgramTextShowsWhole) {
  ModeIdEdit* edit = Control<ModeIdEdit>("E_ModeID");
  edit->setFocus();
  QTest::keyClicks(edit, "ABCDEFGHIJKLMNOPQRSTU");  // 21 characters
  // The twenty-first character, U, is dropped and the first twenty stay.
  EXPECT_EQ(edit->text(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_TRUE(form->Port().ModeIdChanged());

  const std::string long_text(30, 'M');
  form->Port().SetEditText(EditField::ModeId, long_text);
  EXPECT_EQ(form->Port().EditText(EditField::ModeId), long_text);
  // The flag tells typing from program text: typing set it above, and setting the text from the
  // program clears it, whatever the length.
  EXPECT_FALSE(form->Port().ModeIdChanged());
  // Puts the cursor at the end with nothing selected; with a selection, the X would replace text
  // instead of adding to it.
  edit->end(false);
  QTest::keyClicks(edit, "X");
  EXPECT_EQ(edit->text().size(), 30);  // no typing past the limit
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text().size(), 29);  // but shortening works
  EXPECT_TRUE(form->Port().ModeIdChanged());

  // Clearing the field from the program also resets the flag that the Backspace had set.
  form->Port().SetEditText(EditField::ModeId, "");
  EXPECT_FALSE(form->Port().ModeIdChanged());

  // One byte per character: Latin-1 is taken and stored as such, anything beyond it is not.
  // Typed as a keyboard layout sends them: key events that carry the character as text.
  for (const QChar c : QString::fromUtf8("Caf\xC3\xA9\xE2\x82\xAC!")) {
    // The key code is 0, so the field can go only by the event's text.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
  EXPECT_EQ(edit->text(), QString::fromUtf8("Caf\xC3\xA9!"));
  EXPECT_EQ(form->Port().EditText(EditField::ModeId), "Caf\xE9!");
}

}  // namespace
}  // namespace flashweld
