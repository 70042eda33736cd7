/*
 * Builds the fixed-size main window in code and turns clicks, file drops and closing into session
 * commands on one shared WorkState. Handlers that do work pass a lambda to RunWindowCommand, which
 * refuses a second command while one runs and defers a close until it ends; the commands reach the
 * window through port_. A drop is handled as a click on a row's button with the file choice
 * already answered. Start may leave a packer running: packer_watch_ then polls for its end, and
 * Open, Start and closing wait for it first. The controls must exist before the port, and the port
 * before FormCreate.
 */
#include "gui/TFormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include "gui/BatchWindow.h"
#include "gui/QtMainWindowPort.h"
#include "gui/QtPictures.h"
#include "gui/ShowPicture.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "session/DefineConst.h"
#include "workflow/BlockFileSelection.h"
#include "workflow/LogoCommands.h"
#include "workflow/OpenEditFile.h"
#include "workflow/Start.h"

namespace flashweld {

namespace {

using Bevel = BevelPanel::Bevel;

// The three bands stack to the client height: 26 for the mode line, 225 for the main panel and 150
// for the pictures make 401. A change to one height needs the total changed too.
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 401;
constexpr int kModeBandHeight = 26;
constexpr int kMainPanelHeight = 225;
constexpr int kPicturePanelHeight = 150;
constexpr int kFirstRowTop = 15;
// Seven rows use this pitch. Row 6, the ModeID, starts at 15 + 6 * 30 = 195 and ends at 217,
// inside the main panel's 225.
constexpr int kRowPitch = 30;
constexpr int kCaptionLeft = 12;
constexpr int kEditLeft = 130;
constexpr int kEditWidth = 436;
// Ends at 130 + 240 = 370, just left of the command panel at 375, which shares this row.
constexpr int kModeIdWidth = 240;
constexpr int kEditHeight = 22;
constexpr int kRowButtonLeft = 567;
constexpr int kRowButtonWidth = 25;
constexpr int kButtonPanelLeft = 375;
constexpr int kButtonPanelWidth = 221;
constexpr int kButtonPanelHeight = 26;
// Three panels side by side fill the width: 3 * 200 = 600.
constexpr int kThumbPanelWidth = 200;

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kFuchsia(0xFF, 0x00, 0xFF);
const QColor kButtonFace(0xF0, 0xF0, 0xF0);

// Sized in pixels, not points, so that text keeps its proportion to the fixed pixel geometry
// whatever the screen's font resolution.
QFont ArialPixels(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Only the active and inactive looks take the colour: a disabled control keeps the style's
// greyed text, so that a disabled Start does not look like an enabled one.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    // Labels draw with WindowText, edits with Text and buttons with ButtonText; setting all three
    // lets one helper serve every kind of control here.
    palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(group, QPalette::Text, colour);
    palette.setColor(group, QPalette::ButtonText, colour);
  }
  widget->setPalette(palette);
}

// Returns the widget with its own type, so that creating, naming and assigning it fit in one
// expression.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

int RowTop(int row) {
  return kFirstRowTop + row * kRowPitch;
}

// What a screen reader calls a row's controls: its caption, without the colon.
QString RowName(const char* caption) {
  QString name = QString::fromLatin1(caption);
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return name;
}

// Keeps a button disabled while its command works, and gives it back as it was, its focus too.
class HeldButton {
 public:
  // The focus is read before the button is disabled, because Qt takes the focus away from a widget
  // that becomes disabled.
  explicit HeldButton(QWidget* button)
      : button_(button),
        enabled_(button->isEnabled()),
        focused_(button->window()->focusWidget() == button) {
    button_->setEnabled(false);
  }
  // Runs on every way out of the command's scope, an exception included. A button that was
  // disabled to begin with stays so and is not given the focus.
  ~HeldButton() {
    button_->setEnabled(enabled_);
    if (focused_ && enabled_) button_->setFocus(Qt::OtherFocusReason);
  }
  HeldButton(const HeldButton&) = delete;
  HeldButton& operator=(const HeldButton&) = delete;

 private:
  QWidget* button_;
  bool enabled_;
  bool focused_;
};

// The one local file that a drag carries; nothing for several files, or anything else.
std::optional<std::string> DraggedFile(const QMimeData* mime) {
  // The count must be exactly one: with several files there would be no telling which one the row
  // should take.
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) return std::nullopt;
  const QUrl url = mime->urls().constFirst();
  if (!url.isLocalFile()) return std::nullopt;
  return ToPath(url.toLocalFile());
}

}  // namespace

// The order matters: controls first, then the port that works on them, then the first reset
// through that port. state is held by reference and must outlive the window.
TFormMain::TFormMain(WorkState& state, DialogPlaces places, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromLatin1(kMainWindowCaption));
  setWindowIcon(ApplicationIcon());
  // The controls sit at absolute positions without a layout, so the window cannot be resized.
  setFixedSize(kClientWidth, kClientHeight);
  setAcceptDrops(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kButtonFace);
  palette.setColor(QPalette::Button, kButtonFace);
  setPalette(palette);

  CreateControls();
  // The batch's own window, beside this one: it adds nothing to this window's layout.
  auto* batch = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
  batch->setObjectName(QStringLiteral("OpenBatchWindow"));
  // The lambda holds its own copy of places, taken here, before the original is moved into the
  // port further down.
  connect(batch, &QShortcut::activated, this, [this, places] {
    BatchWindowSetup setup;
    setup.program_dir = state_.ProgramDir;
    setup.places = places;
    auto* window = new BatchWindow(std::move(setup));
    // The batch window has no parent to delete it, so it deletes itself when closed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
  });
  port_ = std::make_unique<QtMainWindowPort>(*this, std::move(places));
  // Only the interval is set here; the timer starts when a Start hands over a packer.
  packer_watch_.setInterval(50);
  connect(&packer_watch_, &QTimer::timeout, this, [this] {
    // A tick during a command is skipped, so that no box appears in the middle of it. The timer
    // keeps running, and a tick after the command reports the end.
    if (!command_running_) ReportPackerEnd();
  });

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Subtracting the window's own centre gives its top left corner. For an available area of 1920
    // by 1040 at the origin, (959, 519) - (299, 200) puts the window at (660, 319).
    move(area.center() - rect().center());
  }
  E_OpenFile->setFocus();
  FormCreate();
}

TFormMain::~TFormMain() = default;

MainWindowPort& TFormMain::Port() {
  return *port_;
}

// Creates the controls from small tables whose entries hold the address of the member to fill, so
// a new row or button needs a table entry as well as a member. Each control has a Qt parent that
// deletes it; the member pointers do not own anything.
void TFormMain::CreateControls() {
  L_Mode = Named(new QLabel(QStringLiteral("Mode: "), this), "L_Mode");
  L_Mode->setFont(ArialPixels(14, true));
  SetTextColour(L_Mode, kFuchsia);
  L_Mode->move(kCaptionLeft, 6);
  L_Mode->adjustSize();

  P_Main = Named(new BevelPanel(Bevel::Raised, Bevel::Lowered, this), "P_Main");
  P_Main->setGeometry(0, kModeBandHeight, kClientWidth, kMainPanelHeight);

  struct Row {
    const char* caption;
    const char* label_name;
    const char* edit_name;
    const char* button_name;
    QLineEdit** edit;
    QToolButton** button;
  };
  // The order is the row number: it sets the vertical place, and DropTarget lists the row buttons
  // in the same order.
  const Row rows[] = {
      {"Open Edit File:", "L_OpenFile", "E_OpenFile", "SB_OpenFile", &E_OpenFile, &SB_OpenFile},
      {"Open Boot Logo:", "L_BootFile", "E_Boot", "SB_Boot", &E_Boot, &SB_Boot},
      {"Open Menu Logo:", "L_MenuFile", "E_Menu", "SB_Menu", &E_Menu, &SB_Menu},
      {"Open Radio Logo:", "L_RadioFile", "E_Radio", "SB_Radio", &E_Radio, &SB_Radio},
      {"Open Default File:", "L_Default", "E_Default", "SB_Default", &E_Default, &SB_Default},
      {"Open Key File:", "L_Key", "E_Key", "SB_Key", &E_Key, &SB_Key},
  };
  const QIcon folder = style()->standardIcon(QStyle::SP_DirOpenIcon);
  auto row_caption = [this](int row, const char* text, const char* name) {
    QLabel* label = Named(new QLabel(QString::fromLatin1(text), P_Main), name);
    label->setFont(ArialPixels(14));
    SetTextColour(label, kNavy);
    label->adjustSize();
    // Centres the caption on the edit beside it; adjustSize must come first, since the height is
    // used here.
    label->move(kCaptionLeft, RowTop(row) + (kEditHeight - label->height()) / 2);
  };
  auto style_edit = [](QLineEdit* edit) {
    edit->setFont(ArialPixels(14));
    SetTextColour(edit, kNavy);
  };
  for (int i = 0; i < 6; ++i) {
    const Row& row = rows[i];
    row_caption(i, row.caption, row.label_name);
    QLineEdit* edit = Named(new QLineEdit(P_Main), row.edit_name);
    edit->setGeometry(kEditLeft, RowTop(i), kEditWidth, kEditHeight);
    // The user cannot type a path here; a file comes in through the row's button or a drop, and so
    // passes through the command's checks.
    edit->setReadOnly(true);
    edit->setAccessibleName(RowName(row.caption));
    // A line edit takes drops by default. Refusing them here lets the drag reach the window, whose
    // handlers pick the row.
    edit->setAcceptDrops(false);
    style_edit(edit);
    // Starts from the palette that style_edit has just coloured, so the navy text is kept while
    // the background turns to the panel's grey.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, kButtonFace);
    edit->setPalette(palette);
    *row.edit = edit;

    QToolButton* button = Named(new CommandButton(P_Main), row.button_name);
    button->setGeometry(kRowButtonLeft, RowTop(i), kRowButtonWidth, kEditHeight);
    button->setAutoRaise(true);
    button->setIcon(folder);
    // A picture alone says nothing to a screen reader.
    button->setAccessibleName(RowName(row.caption) + QStringLiteral(": choose a file"));
    *row.button = button;
  }

  row_caption(6, "ModeID:", "L_ModeID");
  E_ModeID = Named(new ModeIdEdit(kModeIdTypingLimit, P_Main), "E_ModeID");
  E_ModeID->setGeometry(kEditLeft, RowTop(6), kModeIdWidth, kEditHeight);
  style_edit(E_ModeID);
  E_ModeID->setAccessibleName(RowName("ModeID:"));
  // A file dropped here opens it, as anywhere outside the file rows; the ModeID is typed.
  E_ModeID->setAcceptDrops(false);

  P_Button = Named(new BevelPanel(Bevel::Raised, Bevel::Lowered, P_Main), "P_Button");
  // The panel is 4 pixels taller than an edit, so it starts 2 pixels higher, at 193, to be centred
  // on the ModeID row.
  P_Button->setGeometry(kButtonPanelLeft, RowTop(6) - (kButtonPanelHeight - kEditHeight) / 2,
                        kButtonPanelWidth, kButtonPanelHeight);
  struct Command {
    const char* caption;
    const char* name;
    QColor colour;
    QToolButton** button;
  };
  const Command commands[] = {{"Reset", "SB_Reset", Qt::black, &SB_Reset},
                              {"Start", "SB_Start", Qt::blue, &SB_Start},
                              {"Cancel", "SB_Close", Qt::red, &SB_Close}};
  const int inner = P_Button->BevelWidth();
  // Takes off both bevels and two gaps of 2 pixels: (221 - 4 - 4) / 3 = 71. The buttons start at
  // 2, 75 and 148, and the last ends at 219, where the right bevel begins.
  const int command_width = (kButtonPanelWidth - 2 * inner - 4) / 3;
  for (int i = 0; i < 3; ++i) {
    QToolButton* button = Named(new CommandButton(P_Button), commands[i].name);
    button->setText(QString::fromLatin1(commands[i].caption));
    button->setAccessibleName(button->text());
    button->setFont(ArialPixels(14, true));
    SetTextColour(button, commands[i].colour);
    button->setGeometry(inner + i * (command_width + 2), inner, command_width,
                        kButtonPanelHeight - 2 * inner);
    *commands[i].button = button;
  }

  P_Picture = Named(new BevelPanel(Bevel::None, Bevel::None, this), "P_Picture");
  P_Picture->setGeometry(0, kClientHeight - kPicturePanelHeight, kClientWidth, kPicturePanelHeight);
  struct Thumb {
    const char* panel_name;
    const char* image_name;
    const char* label_name;
    const char* mark_name;
    const char* caption;
    BevelPanel** panel;
    ClickableImage** image;
    QLabel** label;
    QLabel** mark;
  };
  const Thumb thumbs[] = {
      {"P_Boot", "I_Boot", "L_Boot", "L_BootStored", "Boot Logo", &P_Boot, &I_Boot, &L_Boot,
       &L_BootStored},
      {"P_Menu", "I_Menu", "L_Menu", "L_MenuStored", "Menu Logo", &P_Menu, &I_Menu, &L_Menu,
       &L_MenuStored},
      {"P_Radio", "I_Radio", "L_Radio", "L_RadioStored", "Radio Logo", &P_Radio, &I_Radio, &L_Radio,
       &L_RadioStored},
  };
  for (int i = 0; i < 3; ++i) {
    const Thumb& thumb = thumbs[i];
    BevelPanel* panel =
        Named(new BevelPanel(Bevel::Raised, Bevel::Lowered, P_Picture), thumb.panel_name);
    panel->setGeometry(i * kThumbPanelWidth, 0, kThumbPanelWidth, kPicturePanelHeight);
    const int bevel = panel->BevelWidth();
    ClickableImage* image = Named(new ClickableImage(panel), thumb.image_name);
    // The picture stays inside the bevels, 196 by 146 pixels, or it would cover the edges that the
    // panel paints.
    image->setGeometry(bevel, bevel, kThumbPanelWidth - 2 * bevel, kPicturePanelHeight - 2 * bevel);
    // The picture is stretched to the label without keeping its proportions.
    image->setScaledContents(true);
    image->setAccessibleName(QString::fromLatin1(thumb.caption));
    QLabel* label = Named(new QLabel(QString::fromLatin1(thumb.caption), panel), thumb.label_name);
    label->setFont(ArialPixels(12));
    SetTextColour(label, Qt::red);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->adjustSize();
    label->move(bevel + 2, kPicturePanelHeight - bevel - 2 - label->height());
    label->raise();
    // Its text and place are set when it is shown; clicks reach the thumbnail under it.
    QLabel* mark = Named(new QLabel(panel), thumb.mark_name);
    mark->setFont(ArialPixels(11, true));
    mark->setStyleSheet(
        QStringLiteral("QLabel { color: black; background: #ffd200; padding: 1px 3px; }"));
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->hide();
    *thumb.panel = panel;
    *thumb.image = image;
    *thumb.label = label;
    *thumb.mark = mark;
  }

  // Reading order: each row's field, then its button, top to bottom; then the ModeID and the
  // command buttons from left to right.
  QWidget* const reading_order[] = {E_OpenFile, SB_OpenFile, E_Boot,    SB_Boot,    E_Menu, SB_Menu,
                                    E_Radio,    SB_Radio,    E_Default, SB_Default, E_Key,  SB_Key,
                                    E_ModeID,   SB_Reset,    SB_Start,  SB_Close};
  // setTabOrder links just two widgets, so the chain is built pair by pair from the front.
  for (std::size_t i = 1; i < std::size(reading_order); ++i) {
    setTabOrder(reading_order[i - 1], reading_order[i]);
  }

  connect(SB_OpenFile, &QToolButton::clicked, this, &TFormMain::SB_OpenFileClick);
  // The three logo buttons share one slot, which tells them apart by sender(); a button added here
  // needs a case there.
  for (QToolButton* button : {SB_Boot, SB_Menu, SB_Radio}) {
    connect(button, &QToolButton::clicked, this, &TFormMain::SB_BootClick);
  }
  for (QToolButton* button : {SB_Default, SB_Key}) {
    connect(button, &QToolButton::clicked, this, &TFormMain::SB_DefaultClick);
  }
  connect(SB_Start, &QToolButton::clicked, this, &TFormMain::SB_StartClick);
  connect(SB_Reset, &QToolButton::clicked, this, &TFormMain::SB_ResetClick);
  connect(SB_Close, &QToolButton::clicked, this, &TFormMain::SB_CloseClick);
  for (ClickableImage* image : {I_Boot, I_Menu, I_Radio}) {
    connect(image, &ClickableImage::clicked, this, &TFormMain::I_BootClick);
  }
}

// Calls RunCommand directly, not RunWindowCommand, so the constructor starts no busy cursor and no
// deferred close.
void TFormMain::FormCreate() {
  RunCommand(*port_, [this] { ResetWorkState(state_, *port_); });
}

void TFormMain::FormClose() {
  // The wait comes before the deletion, because a running packer may still be reading the working
  // files.
  RunCommand(*port_, [this] {
    FinishPacker();
    DeleteWorkingFiles(state_);
  });
}

// Called from the timer and from FinishPacker; whichever comes first after the end reports it, and
// the other finds packer_ empty.
void TFormMain::ReportPackerEnd() {
  if (!packer_ || !packer_->Finished()) return;
  packer_watch_.stop();
  // The result is taken while the process object still exists. packer_ is cleared before the box
  // opens, so that events handled while the box waits cannot report the same end again.
  const auto problem = PackerProblem(*packer_, packer_container_);
  packer_.reset();
  if (problem) port_->ShowErrorBox(*problem);
}

void TFormMain::FinishPacker() {
  // If the wait gives up while the packer still runs, ReportPackerEnd returns without touching it
  // and the timer goes on watching.
  WaitForPacker(packer_, *port_);
  ReportPackerEnd();
}

void TFormMain::RunWindowCommand(const std::function<void()>& command) {
  // A command started from events handled inside another one is dropped, not queued. Both would
  // otherwise change the same WorkState.
  if (command_running_) return;
  command_running_ = true;
  // The busy cursor shows while a command holds the window; its dialogs and boxes show the
  // ordinary one.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RunCommand(*port_, command);
  QApplication::restoreOverrideCursor();
  // Cleared before close() below; closeEvent would otherwise see a running command and put the
  // close off again.
  command_running_ = false;
  if (close_requested_) {
    close_requested_ = false;
    close();
  }
}

// During a command the close is only noted and refused, since the command still uses this window
// and its port. RunWindowCommand calls close() again once it has finished.
void TFormMain::closeEvent(QCloseEvent* event) {
  if (command_running_) {
    close_requested_ = true;
    event->ignore();
    return;
  }
  // Nothing else starts while the close waits for a running packer.
  command_running_ = true;
  FormClose();
  command_running_ = false;
  // The program ends with its main window: open previews go too.
  for (TFormShowJpg* preview : findChildren<TFormShowJpg*>()) preview->close();
  event->accept();
}

QToolButton* TFormMain::DropTarget(const QPoint& pos, const std::string& path) const {
  // Refusing during a command makes the drag show at once that the file would not be taken.
  if (command_running_) return nullptr;
  QToolButton* const buttons[] = {SB_OpenFile, SB_Boot, SB_Menu, SB_Radio, SB_Default, SB_Key};
  // A row reaches halfway to its neighbours, across the whole panel.
  const QPoint in_panel = P_Main->mapFrom(this, pos);
  // The margin is (30 - 22) / 2 = 4, so row 0 covers panel heights 11 to 40 and row 1 covers 41 to
  // 70, with no gap between them. A drop at window height 60 is at 34 in the panel and goes to row
  // 0.
  const int margin = (kRowPitch - kEditHeight) / 2;
  for (int row = 0; row < 6; ++row) {
    const QRect band(0, RowTop(row) - margin, kClientWidth, kRowPitch);
    // A disabled row refuses the file outright; it does not fall through to opening the file as an
    // image.
    if (band.contains(in_panel)) return buttons[row]->isEnabled() ? buttons[row] : nullptr;
  }
  // Outside the rows the position says nothing about the purpose, so the extension has to.
  const bool image =
      ExtensionEqualsIgnoringCase(path, ".bin") || ExtensionEqualsIgnoringCase(path, ".dld");
  return image && SB_OpenFile->isEnabled() ? SB_OpenFile : nullptr;
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  // Accepts a single local file at any position, because Qt sends the later move events only after
  // an accepted enter. The moves then decide place by place.
  if (DraggedFile(event->mimeData())) event->acceptProposedAction();
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
  const auto path = DraggedFile(event->mimeData());
  if (path && DropTarget(event->position().toPoint(), *path)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFormMain::dropEvent(QDropEvent* event) {
  const auto path = DraggedFile(event->mimeData());
  // Checked again at the drop itself, since a command may have started or a button changed since
  // the last move.
  QToolButton* target = path ? DropTarget(event->position().toPoint(), *path) : nullptr;
  if (target == nullptr) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The command runs once the drop has ended, so that the program the file came from is not
  // held while its boxes wait for the user.
  QTimer::singleShot(0, this, [this, target, file = *path] {
    // The answer must be in place before the click, whose handler runs to its end inside click().
    port_->AnswerNextChoice(file);
    target->click();  // its own handler, with every check and message the dialog has
    // If the click did nothing, because a command had begun or the button was disabled meanwhile,
    // the dropped file must not answer a later dialog.
    port_->ForgetAnswer();
  });
}

void TFormMain::SB_OpenFileClick() {
  RunWindowCommand([this] {
    port_->SetDialogRow(SB_OpenFile->objectName());
    // The last packer is dealt with before another image is opened, since opening may replace the
    // files it reads.
    FinishPacker();
    OpenEditFile(state_, *port_);
  });
}

void TFormMain::SB_DefaultClick() {
  // sender() is valid only during the slot call, so the kind and the row name are worked out
  // before the command is handed over.
  const BlockKind kind = sender() == SB_Default ? BlockKind::Default : BlockKind::Key;
  const QString row = sender()->objectName();
  RunWindowCommand([this, kind, row] {
    port_->SetDialogRow(row);
    SelectBlockFile(state_, *port_, kind);
  });
}

void TFormMain::SB_BootClick() {
  // Radio is what remains when the sender is neither of the other two, so a fourth button
  // connected here would count as Radio.
  const LogoKind kind = sender() == SB_Boot   ? LogoKind::Boot
                        : sender() == SB_Menu ? LogoKind::Menu
                                              : LogoKind::Radio;
  const QString row = sender()->objectName();
  RunWindowCommand([this, kind, row] {
    port_->SetDialogRow(row);
    ImportLogo(state_, *port_, kind);
  });
}

void TFormMain::I_BootClick() {
  const LogoKind kind = sender() == I_Boot   ? LogoKind::Boot
                        : sender() == I_Menu ? LogoKind::Menu
                                             : LogoKind::Radio;
  const LogoRow& row = RowOf(kind);
  // An empty edit means that no logo is chosen, and the click on the thumbnail is ignored.
  if (port_->EditText(row.edit).empty()) return;
  const std::string path = state_.*row.source;
  const std::string framing = state_.*row.framing;
  // Capturing by reference is sound because RunWindowCommand has finished with the lambda when it
  // returns, while these locals still exist.
  RunWindowCommand([&] {
    ShowLogoPreview(row.caption, path, ExtensionEqualsIgnoringCase(path, ".jpg"), this, framing);
  });
}

void TFormMain::SB_StartClick() {
  RunWindowCommand([this] {
    // Start holds the window until it is done, its boxes included: its button says so.
    const HeldButton held(SB_Start);
    // Waits for the previous packer first: packer_ holds one process, and its end must be reported
    // before a new one takes its place.
    FinishPacker();
    StartOutcome outcome = StartMerge(state_, *port_, {}, SucceedBox::NamingOutputFolder);
    // Without a packer there is nothing to watch, and the timer stays stopped.
    if (outcome.packer) {
      packer_ = std::move(outcome.packer);
      // Kept beside the process because PackerProblem needs the container's path when the packer
      // ends.
      packer_container_ = outcome.container;
      packer_watch_.start();
    }
  });
}

void TFormMain::SB_ResetClick() {
  RunWindowCommand([this] { ResetWorkState(state_, *port_); });
}

void TFormMain::SB_CloseClick() {
  // Goes through closeEvent like the title bar's button, so a running command also delays this
  // close.
  close();
}

}  // namespace flashweld
