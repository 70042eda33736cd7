#include "gui/QtMainWindowPort.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <cstdio>
#include <utility>

#include "gui/QtPictures.h"
#include "gui/TFormMain.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/ProgramDirectory.h"
#include "session/DefineConstruction.h"

namespace flashweld {

QString FromPath(const std::string& path) {
#ifdef _WIN32
  return QDir::toNativeSeparators(QString::fromUtf8(path.c_str()));
#else
  return QFile::decodeName(path.c_str());
#endif
}

std::string ToPath(const QString& path) {
  // On Windows the platform layer speaks UTF-8, and a Windows user reads backslashes; Qt's
  // dialogs and drags give forward slashes.
#ifdef _WIN32
  return QDir::toNativeSeparators(path).toUtf8().toStdString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

namespace {

// A modal dialog or box shows the ordinary cursor even while a command holds the window busy.
class OrdinaryCursor {
 public:
  OrdinaryCursor() : busy_(QApplication::overrideCursor() != nullptr) {
    if (busy_) QApplication::restoreOverrideCursor();
  }
  ~OrdinaryCursor() {
    if (busy_) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  OrdinaryCursor(const OrdinaryCursor&) = delete;
  OrdinaryCursor& operator=(const OrdinaryCursor&) = delete;

 private:
  bool busy_;
};

// A message as the core words it: the fixed texts, and the paths they name as the platform layer
// spells them (UTF-8 on Windows, whatever the system's code page).
QString FromMessageText(const std::string& text) {
#ifdef _WIN32
  return QString::fromUtf8(text.c_str());
#else
  return QFile::decodeName(text.c_str());
#endif
}

}  // namespace

void ShowTextBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                 const std::string& text) {
  QMessageBox box(icon, title, FromMessageText(text), QMessageBox::Ok, parent);
  const OrdinaryCursor cursor;
  box.exec();
}

std::optional<std::string> ChooseWindowProgramDirectory() {
  // Said where an administrator who starts it from a terminal, or the session's log, shows it;
  // the window itself works on in the per-user folder.
  if (const std::string warning = InstalledMarkerWarning(); !warning.empty()) {
    std::fprintf(stderr, "Flashweld: %s\n", warning.c_str());
  }
  try {
    return UseProgramDirectory();
  } catch (const IoError& error) {
    ShowTextBox(nullptr, QMessageBox::Critical, QApplication::applicationName(), error.what());
    return std::nullopt;
  }
}

std::unique_ptr<FolderLock> TakeProgramDirectory(const std::string& program_dir) {
  std::string why;
  auto lock = LockProgramDirectory(program_dir, why);
  if (!lock) ShowTextBox(nullptr, QMessageBox::Critical, QApplication::applicationName(), why);
  return lock;
}

QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromLatin1(filter.c_str()).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters;
}

namespace {

// Each row's folder under this group, by its button's name.
constexpr const char* kDialogGroup = "dialogs";

}  // namespace

DialogPlaces WindowDialogPlaces(const std::string& program_dir) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return {config.isEmpty() ? QString() : config + QStringLiteral("/flashweld/window.ini"),
          FirstDialogFolder(program_dir, ExecutableDirectory())};
}

QString FirstDialogFolder(const std::string& program_dir, const std::string& exe_dir) {
  // A copy that works in its own folder (a build tree, the Windows zip) has its samples beside
  // it; an installed one has them in the shared data folder of its prefix (PREFIX/lib/flashweld
  // beside PREFIX/share/flashweld/samples), read-only examples that a first merge only reads.
  const QStringList places =
      SameFile(program_dir, exe_dir)
          ? QStringList{QStringLiteral("samples"), QStringLiteral("../samples")}
          : QStringList{QStringLiteral("../../share/flashweld/samples")};
  const QDir exe(FromPath(exe_dir));
  for (const QString& samples : places) {
    const QFileInfo folder(exe.filePath(samples));
    if (folder.isDir()) return QDir::cleanPath(folder.absoluteFilePath());
  }
  return QDir::homePath();
}

RememberedFolders::RememberedFolders(DialogPlaces places) : places_(std::move(places)) {
  if (places_.settings_file.isEmpty()) return;
  QSettings settings(places_.settings_file, QSettings::IniFormat);
  settings.beginGroup(QString::fromLatin1(kDialogGroup));
  for (const QString& dialog : settings.childKeys()) {
    last_folders_.insert(dialog, settings.value(dialog).toString());
  }
}

QString RememberedFolders::StartFolder(const QString& dialog) const {
  // A folder removed or unmounted since is passed over.
  for (const QString& folder : {last_folders_.value(dialog), places_.first_folder}) {
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  }
  return QDir::homePath();
}

void RememberedFolders::Remember(const QString& dialog, const QString& folder) {
  last_folders_.insert(dialog, folder);
  if (places_.settings_file.isEmpty()) return;
  QSettings settings(places_.settings_file, QSettings::IniFormat);
  // Written whole (a temporary file beside it, then a rename) or not at all; another window's
  // folders, written meanwhile, are kept.
  settings.setAtomicSyncRequired(true);
  settings.setValue(QString::fromLatin1(kDialogGroup) + QLatin1Char('/') + dialog, folder);
  settings.sync();
}

QtMainWindowPort::QtMainWindowPort(TFormMain& form, DialogPlaces places)
    : form_(form), folders_(std::move(places)) {}

std::optional<std::string> QtMainWindowPort::ChooseFile(const std::string& filter,
                                                        const std::string& title) {
  const QString row = std::exchange(dialog_row_, QString());
  std::optional<std::string> chosen = std::exchange(dropped_, std::nullopt);
  if (!chosen) {
    QFileDialog dialog(&form_, QString::fromLatin1(title.c_str()));
    dialog.setObjectName(QStringLiteral("OpenDlg"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The description already names its patterns; Qt would repeat them.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtNameFilters(filter));
    dialog.setDirectory(folders_.StartFolder(row));
    const OrdinaryCursor cursor;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    chosen = ToPath(dialog.selectedFiles().constFirst());
  }
  if (!row.isEmpty()) folders_.Remember(row, QFileInfo(FromPath(*chosen)).absolutePath());
  return chosen;
}

void QtMainWindowPort::ShowErrorBox(const std::string& text) {
  ShowTextBox(&form_, QMessageBox::Critical, QStringLiteral("Error"), text);
}

void QtMainWindowPort::ShowMessageBox(const std::string& text) {
  ShowTextBox(&form_, QMessageBox::NoIcon, QApplication::applicationName(), text);
}

void QtMainWindowPort::ShowStandardErrorBox(const std::string& text) {
  ShowTextBox(&form_, QMessageBox::Critical, QApplication::applicationName(), text);
}

namespace {

QLineEdit* Edit(TFormMain& form, EditField field) {
  switch (field) {
    case EditField::OpenFile: return form.E_OpenFile;
    case EditField::Boot: return form.E_Boot;
    case EditField::Menu: return form.E_Menu;
    case EditField::Radio: return form.E_Radio;
    case EditField::Default: return form.E_Default;
    case EditField::Key: return form.E_Key;
    case EditField::ModeId: return form.E_ModeID;
  }
  return nullptr;
}

}  // namespace

std::string QtMainWindowPort::EditText(EditField field) const {
  const QString text = Edit(form_, field)->text();
  // The ModeID is one 8-bit character per byte; the other edits show paths.
  return field == EditField::ModeId ? text.toLatin1().toStdString() : ToPath(text);
}

void QtMainWindowPort::SetEditText(EditField field, const std::string& text) {
  if (field == EditField::ModeId) {
    form_.E_ModeID->SetProgramText(QString::fromLatin1(text.data(), qsizetype(text.size())));
  } else {
    Edit(form_, field)->setText(FromPath(text));
  }
}

bool QtMainWindowPort::ModeIdChanged() const {
  return form_.E_ModeID->isModified();
}

void QtMainWindowPort::ClearModeIdChanged() {
  form_.E_ModeID->setModified(false);
}

void QtMainWindowPort::SetModeIdEditable(bool editable) {
  form_.E_ModeID->setReadOnly(!editable);
}

void QtMainWindowPort::EnableImageButtons(bool enabled) {
  for (QWidget* button : {form_.SB_Start, form_.SB_Boot, form_.SB_Menu, form_.SB_Radio,
                          form_.SB_Default, form_.SB_Key}) {
    button->setEnabled(enabled);
  }
}

void QtMainWindowPort::SetModeCaption(const std::string& caption) {
  form_.L_Mode->setText(QString::fromLatin1(caption.c_str()));
  form_.L_Mode->adjustSize();
}

void QtMainWindowPort::ClearThumbnails() {
  for (LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) {
    SetThumbnail(kind, {});
    SetThumbnailNote(kind, {});
  }
}

namespace {

ClickableImage* Thumbnail(TFormMain& form, LogoKind kind) {
  ClickableImage* images[] = {form.I_Boot, form.I_Menu, form.I_Radio};
  return images[static_cast<int>(kind)];
}

}  // namespace

void QtMainWindowPort::SetThumbnail(LogoKind kind, const Bitmap& picture) {
  if (picture.Width() == 0) {
    Thumbnail(form_, kind)->clear();
  } else {
    Thumbnail(form_, kind)->setPixmap(QPixmap::fromImage(ToQImage(picture)));
  }
}

void QtMainWindowPort::SetThumbnailNote(LogoKind kind, const std::string& text) {
  // An empty tool tip shows none.
  Thumbnail(form_, kind)->setToolTip(FromMessageText(text));
  QLabel* const marks[] = {form_.L_BootStored, form_.L_MenuStored, form_.L_RadioStored};
  QLabel* mark = marks[static_cast<int>(kind)];
  if (text.empty()) {
    mark->hide();
    return;
  }
  // A word a technician sees at a glance; the whole sentence is the tip's, and the screen
  // reader's.
  const bool cropped = text.rfind("Stored cropped", 0) == 0;
  mark->setText(cropped ? QStringLiteral("cropped") : QStringLiteral("framed"));
  mark->setToolTip(FromMessageText(text));
  mark->setAccessibleName(FromMessageText(text));
  mark->adjustSize();
  const QWidget* panel = mark->parentWidget();
  mark->move(panel->width() - mark->width() - 6, 6);
  mark->raise();
  mark->show();
}

void QtMainWindowPort::ProcessMessages() {
  QApplication::processEvents();
}

}  // namespace flashweld
