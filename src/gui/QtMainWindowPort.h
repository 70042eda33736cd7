#pragma once

#include <QHash>
#include <QMessageBox>
#include <QString>
#include <memory>
#include <optional>

#include "session/MainWindowPort.h"

namespace flashweld {

class FolderLock;
class TFormMain;

// Chooses the program directory for this run (the per-user folder for an installed copy) and
// prepares it; when that fails, says why in an error box and gives nothing.
std::optional<std::string> ChooseWindowProgramDirectory();

// Takes the program directory for this run of the window; when another run holds it, says so
// in an error box and gives nothing, and the window is not to start.
std::unique_ptr<FolderLock> TakeProgramDirectory(const std::string& program_dir);

// A path as the platform layer spells it, from Qt's spelling, and back: the system's separators
// and encoding.
QString FromPath(const std::string& path);
std::string ToPath(const QString& path);

// Where the rows' open dialogs start.
struct DialogPlaces {
  // The ini file that keeps the folder each row last used across runs; empty: this run only.
  QString settings_file;
  // Where a row's dialog starts that was never used; empty: the home folder.
  QString first_folder;
};

// For a run of the window whose program directory is program_dir: window.ini in the per-user
// configuration folder, and FirstDialogFolder of the running copy.
DialogPlaces WindowDialogPlaces(const std::string& program_dir);

// Where a never used row's dialog starts: the copy's sample files when there are some, else the
// home folder. A copy that works in its own folder (a development run, an unpacked tree, the
// Windows zip) has them beside it ("../samples" from build/bin, or "samples" beside the
// programs); an installed copy in its prefix's shared data ("share/flashweld/samples").
QString FirstDialogFolder(const std::string& program_dir, const std::string& exe_dir);

// Turns a filter of the form "description|pattern;pattern" into Qt's "description (pattern
// pattern)"; several description|patterns pairs become several filters.
QStringList QtNameFilters(const std::string& filter);

// The folder that each dialog of a window (a row of the main window, a field of the batch
// window) last used, by its name, kept across runs in places.settings_file.
class RememberedFolders {
 public:
  explicit RememberedFolders(DialogPlaces places);
  // The folder the dialog starts in: the one last used, while it exists, else the first.
  QString StartFolder(const QString& dialog) const;
  void Remember(const QString& dialog, const QString& folder);

 private:
  DialogPlaces places_;
  QHash<QString, QString> last_folders_;
};

// A message box over parent, with the ordinary cursor while it shows, its text as the core words
// it (the paths it names as the platform layer spells them).
void ShowTextBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                 const std::string& text);

// The main window behind the commands' port: real widgets, dialogs and message boxes.
class QtMainWindowPort : public MainWindowPort {
 public:
  QtMainWindowPort(TFormMain& form, DialogPlaces places);

  // The row (its button's name) whose dialog the next ChooseFile shows: each row's dialog
  // starts in the folder last used for that row, in this run or an earlier one.
  void SetDialogRow(const QString& row) { dialog_row_ = row; }
  // A file dropped on the window: the next ChooseFile gives it as the dialog's answer, and
  // shows no dialog. Forgotten when no command asked for it.
  void AnswerNextChoice(std::string path) { dropped_ = std::move(path); }
  void ForgetAnswer() { dropped_.reset(); }

  std::optional<std::string> ChooseFile(const std::string& filter,
                                        const std::string& title) override;
  void ShowErrorBox(const std::string& text) override;
  void ShowMessageBox(const std::string& text) override;
  void ShowStandardErrorBox(const std::string& text) override;
  std::string EditText(EditField field) const override;
  void SetEditText(EditField field, const std::string& text) override;
  bool ModeIdChanged() const override;
  void ClearModeIdChanged() override;
  void SetModeIdEditable(bool editable) override;
  void EnableImageButtons(bool enabled) override;
  void SetModeCaption(const std::string& caption) override;
  void ClearThumbnails() override;
  void SetThumbnail(LogoKind kind, const Bitmap& picture) override;
  void SetThumbnailNote(LogoKind kind, const std::string& text) override;
  void ProcessMessages() override;

 private:
  TFormMain& form_;
  RememberedFolders folders_;
  QString dialog_row_;
  std::optional<std::string> dropped_;
};

}  // namespace flashweld
