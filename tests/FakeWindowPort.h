/*
 * Records what the program asks of its window and replies from public fields, so that no real
 * window is needed. Answers and edit texts are put in before a command runs; the overrides then
 * append to the lists or overwrite a state field, to be compared afterwards. No override waits or
 * refuses a call.
 */
#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/MainWindowPort.h"

namespace flashweld::test {

// The window as a script: dialog answers are queued in advance, and every box shown is
// recorded with its kind.
class FakeWindowPort : public MainWindowPort {
 public:
  struct Box {
    std::string kind;  // "error", "message" or "standard"
    std::string text;
    // Compares kind and text together, so a whole list of boxes can be checked in order with one
    // comparison.
    bool operator==(const Box&) const = default;
  };
  struct DialogRequest {
    std::string filter;
    std::string title;
  };

  // One is taken from the front per dialog; a nullopt element plays a dialog closed without a
  // choice.
  std::deque<std::optional<std::string>> dialog_answers;
  std::vector<DialogRequest> dialog_requests;
  std::vector<Box> boxes;
  // A field missing here reads as empty text.
  std::map<EditField, std::string> edits;
  bool modeid_changed = false;
  bool modeid_editable = true;
  bool image_buttons_enabled = false;
  std::string mode_caption = "Mode: ";
  // A count, because clearing an empty map would otherwise leave no trace.
  int thumbnails_cleared = 0;
  // Width, height and depth of the picture each thumbnail shows.
  std::map<LogoKind, std::array<int, 3>> thumbnails;
  int messages_processed = 0;

  std::optional<std::string> ChooseFile(const std::string& filter,
                                        const std::string& title) override;
  void ShowErrorBox(const std::string& text) override { boxes.push_back({"error", text}); }
  void ShowMessageBox(const std::string& text) override { boxes.push_back({"message", text}); }
  void ShowStandardErrorBox(const std::string& text) override {
    boxes.push_back({"standard", text});
  }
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
  }
  void SetThumbnail(LogoKind kind, const Bitmap& picture) override;
  void ProcessMessages() override { ++messages_processed; }
};

}  // namespace flashweld::test
