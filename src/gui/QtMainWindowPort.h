#pragma once

#include <QHash>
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

// Turns a filter of the form "description|pattern;pattern" into Qt's "description (pattern
// pattern)"; several description|patterns pairs become several filters.
QStringList QtNameFilters(const std::string& filter);

// The main window behind the commands' port: real widgets, dialogs and message boxes.
class QtMainWindowPort : public MainWindowPort {
 public:
  explicit QtMainWindowPort(TFormMain& form);

  // The row (its button's name) whose dialog the next ChooseFile shows: each row's dialog
  // starts in the folder last used for that row.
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
  QString dialog_row_;
  QHash<QString, QString> last_folders_;
  // Where a row's dialog starts before that row was used: where the program was started, as
  // the commands change the current directory.
  QString start_folder_;
  std::optional<std::string> dropped_;
};

}  // namespace flashweld
