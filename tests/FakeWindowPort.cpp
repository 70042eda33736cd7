/*
 * Answers file dialogs from a queue filled beforehand and keeps edit texts and picture sizes in
 * maps that can be inspected afterwards.
 */
#include "FakeWindowPort.h"

#include "logo/Bitmap.h"

namespace flashweld::test {

std::optional<std::string> FakeWindowPort::ChooseFile(const std::string& filter,
                                                      const std::string& title) {
  dialog_requests.push_back({filter, title});
  // A dialog beyond the queued answers ends like a cancelled one; dialog_requests still shows that
  // it was opened.
  if (dialog_answers.empty()) return std::nullopt;
  std::optional<std::string> answer = dialog_answers.front();
  dialog_answers.pop_front();
  return answer;
}

void FakeWindowPort::SetThumbnail(LogoKind kind, const Bitmap& picture) {
  thumbnails[kind] = {picture.Width(), picture.Height(), picture.BitsPerPixel()};
}

std::string FakeWindowPort::EditText(EditField field) const {
  const auto it = edits.find(field);
  return it == edits.end() ? std::string() : it->second;
}

void FakeWindowPort::SetEditText(EditField field, const std::string& text) {
  edits[field] = text;
  // Text set through the port is not a user's change, so the flag is cleared along with it.
  if (field == EditField::ModeId) modeid_changed = false;
}

}  // namespace flashweld::test
