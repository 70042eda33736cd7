#pragma once

#include <deque>
#include <map>
#include <ostream>

#include "shell/MainWindowPort.h"

namespace flashweld {

// The window as the command line has it: error boxes go to the error stream and plain boxes
// to the output stream, one message a line; edits are plain texts; there is no dialog.
class ConsolePort : public MainWindowPort {
 public:
  ConsolePort(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // The open dialog answers with the next queued path; with none left it is cancelled.
  std::optional<std::string> ChooseFile(const std::string&, const std::string&) override;
  void QueueAnswer(const std::string& path) { answers_.push_back(path); }
  void ShowErrorBox(const std::string& text) override;
  void ShowMessageBox(const std::string& text) override;
  void ShowStandardErrorBox(const std::string& text) override;
  // Error boxes and standard error boxes shown so far.
  int Errors() const { return errors_; }
  // The text of the last box of any kind, empty before the first.
  const std::string& LastText() const { return last_text_; }
  std::string EditText(EditField field) const override;
  void SetEditText(EditField field, const std::string& text) override;
  bool ModeIdChanged() const override { return modeid_changed_; }
  void ClearModeIdChanged() override { modeid_changed_ = false; }
  void SetModeIdEditable(bool editable) override { modeid_editable_ = editable; }
  bool ModeIdEditable() const { return modeid_editable_; }
  // The command line's counterpart of typing into the ModeID edit.
  void TypeModeId(const std::string& text);
  void EnableImageButtons(bool enabled) override { image_loaded_ = enabled; }
  bool ImageLoaded() const { return image_loaded_; }
  void SetModeCaption(const std::string&) override {}
  void ClearThumbnails() override {}
  void SetThumbnail(LogoKind, const Bitmap&) override {}
  void ProcessMessages() override {}

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::map<EditField, std::string> edits_;
  bool modeid_changed_ = false;
  bool modeid_editable_ = true;
  bool image_loaded_ = false;
  int errors_ = 0;
  std::string last_text_;
  std::deque<std::string> answers_;
};

}  // namespace flashweld
