#pragma once

#include <QString>
#include <memory>

#include "shell/MainWindowPort.h"

namespace flashweld {

class FolderLock;
class TFormMain;

// Takes the program directory for this run of the window; when another run holds it, says so
// in an error box and gives nothing, and the window is not to start.
std::unique_ptr<FolderLock> TakeProgramDirectory();

// Turns a filter of the form "description|pattern;pattern" into Qt's "description (pattern
// pattern)"; several description|patterns pairs become several filters.
QStringList QtNameFilters(const std::string& filter);

// The main window behind the commands' port: real widgets, dialogs and message boxes.
class QtMainWindowPort : public MainWindowPort {
 public:
  explicit QtMainWindowPort(TFormMain& form) : form_(form) {}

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
  void ProcessMessages() override;

 private:
  TFormMain& form_;
};

}  // namespace flashweld
