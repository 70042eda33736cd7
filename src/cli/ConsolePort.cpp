#include "cli/ConsolePort.h"

namespace flashweld {

std::string ConsolePort::EditText(EditField field) const {
  const auto it = edits_.find(field);
  return it == edits_.end() ? std::string() : it->second;
}

void ConsolePort::SetEditText(EditField field, const std::string& text) {
  edits_[field] = text;
  if (field == EditField::ModeId) modeid_changed_ = false;
}

void ConsolePort::TypeModeId(const std::string& text) {
  edits_[EditField::ModeId] = text;
  modeid_changed_ = true;
}

}  // namespace flashweld
