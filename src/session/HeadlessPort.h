#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session/MainWindowPort.h"

namespace flashweld {

// The window without a screen, for the command line, a batch and the tests: the open dialog
// answers with paths queued in advance, every box is recorded with its kind and, when streams
// are given, written as one message a line (error boxes to the error stream, plain boxes to the
// output stream); edits are plain texts.
class HeadlessPort : public MainWindowPort {
 public:
  struct Box {
    std::string kind;  // "error", "message" or "standard"
    std::string text;
    bool operator==(const Box&) const = default;
  };
  struct DialogRequest {
    std::string filter;
    std::string title;
  };

  HeadlessPort() = default;
  HeadlessPort(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

  // The open dialog's answers in order; with none left it is cancelled.
  std::deque<std::optional<std::string>> dialog_answers;
  std::vector<DialogRequest> dialog_requests;
  std::vector<Box> boxes;
  std::map<EditField, std::string> edits;
  bool modeid_changed = false;
  bool modeid_editable = true;
  bool image_buttons_enabled = false;
  std::string mode_caption = "Mode: ";
  int thumbnails_cleared = 0;
  // Width, height and depth of the picture each thumbnail shows.
  std::map<LogoKind, std::array<int, 3>> thumbnails;
  // The thumbnails' notes that are not empty.
  std::map<LogoKind, std::string> thumbnail_notes;
  int messages_processed = 0;

  void QueueAnswer(const std::string& path) { dialog_answers.emplace_back(path); }
  // Error boxes and standard error boxes shown so far.
  int Errors() const;
  // The text of the last box of any kind, empty before the first.
  std::string LastText() const { return boxes.empty() ? std::string() : boxes.back().text; }
  // The counterpart of typing into the ModeID edit: the text, and the changed mark.
  void TypeModeId(const std::string& text);

  std::optional<std::string> ChooseFile(const std::string& filter,
                                        const std::string& title) override;
  void ShowErrorBox(const std::string& text) override { Show("error", text, err_); }
  void ShowMessageBox(const std::string& text) override { Show("message", text, out_); }
  void ShowStandardErrorBox(const std::string& text) override { Show("standard", text, err_); }
  std::string EditText(EditField field) const override;
  void SetEditText(EditField field, const std::string& text) override;
  bool ModeIdChanged() const override { return modeid_changed; }
  void ClearModeIdChanged() override { modeid_changed = false; }
  void SetModeIdEditable(bool editable) override { modeid_editable = editable; }
  void EnableImageButtons(bool enabled) override { image_buttons_enabled = enabled; }
  void SetModeCaption(const std::string& caption) override { mode_caption = caption; }
  void ClearThumbnails() override {
    ++thumbnails_cleared;
    thumbnails.clear();
    thumbnail_notes.clear();
  }
  void SetThumbnail(LogoKind kind, const Bitmap& picture) override;
  void SetThumbnailNote(LogoKind kind, const std::string& text) override;
  void ProcessMessages() override { ++messages_processed; }

 private:
  void Show(const char* kind, const std::string& text, std::ostream* stream);

  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

}  // namespace flashweld
