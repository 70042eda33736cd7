/*
 * Keeps what the commands show or ask for in plain containers, so that a caller without a screen
 * can queue input beforehand and inspect the outcome afterwards. Thumbnails and notes are stored
 * only while they have content, so a missing key stands for an empty one.
 */
#include "session/HeadlessPort.h"

#include <algorithm>

#include "logo/Bitmap.h"

namespace flashweld {

int HeadlessPort::Errors() const {
  return int(std::count_if(boxes.begin(), boxes.end(),
                           [](const Box& box) { return box.kind != "message"; }));
}

void HeadlessPort::TypeModeId(const std::string& text) {
  edits[EditField::ModeId] = text;
  modeid_changed = true;
}

std::optional<std::string> HeadlessPort::ChooseFile(const std::string& filter,
                                                    const std::string& title) {
  // Recorded before the queue is looked at, so a request that ends as cancelled is listed too.
  dialog_requests.push_back({filter, title});
  if (dialog_answers.empty()) return std::nullopt;
  // A queued answer may itself be empty: that cancels this one dialog and leaves the later answers
  // in place.
  std::optional<std::string> answer = dialog_answers.front();
  dialog_answers.pop_front();
  return answer;
}

void HeadlessPort::SetThumbnail(LogoKind kind, const Bitmap& picture) {
  if (picture.Width() == 0) {
    thumbnails.erase(kind);
  } else {
    thumbnails[kind] = {picture.Width(), picture.Height(), picture.BitsPerPixel()};
  }
}

void HeadlessPort::SetThumbnailNote(LogoKind kind, const std::string& text) {
  if (text.empty()) {
    thumbnail_notes.erase(kind);
  } else {
    thumbnail_notes[kind] = text;
  }
}

std::string HeadlessPort::EditText(EditField field) const {
  const auto it = edits.find(field);
  return it == edits.end() ? std::string() : it->second;
}

void HeadlessPort::SetEditText(EditField field, const std::string& text) {
  edits[field] = text;
  if (field == EditField::ModeId) modeid_changed = false;
}

void HeadlessPort::Show(const char* kind, const std::string& text, std::ostream* stream) {
  boxes.push_back({kind, text});
  if (stream != nullptr) *stream << text << '\n';
}

}  // namespace flashweld
