/*
 * Stands in for the window with two streams and memory: queued paths answer the open dialog, and a
 * map holds the edits. SetEditText on the ModeID clears the change mark and TypeModeId sets it, so
 * a text that the program fills in does not count as typed.
 */
#include "cli/ConsolePort.h"

namespace flashweld {

std::optional<std::string> ConsolePort::ChooseFile(const std::string&, const std::string&) {
  if (answers_.empty()) return std::nullopt;
  std::string answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ConsolePort::ShowErrorBox(const std::string& text) {
  ++errors_;
  last_text_ = text;
  err_ << text << '\n';
}

void ConsolePort::ShowMessageBox(const std::string& text) {
  last_text_ = text;
  out_ << text << '\n';
}

void ConsolePort::ShowStandardErrorBox(const std::string& text) {
  ++errors_;
  last_text_ = text;
  err_ << text << '\n';
}

std::string ConsolePort::EditText(EditField field) const {
  // A field that was never set reads as empty; find is used because operator[] would add an entry
  // and cannot run in a const method.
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
