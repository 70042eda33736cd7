#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace flashweld::test {

// Answers the window's modal dialogs as a user would: the open dialog with the next queued path
// (or Cancel), every message box with OK. What each dialog showed is recorded.
class ModalScript : public QObject {
  Q_OBJECT
 public:
  struct Seen {
    std::string kind;  // "file" or "box"
    std::string title;
    QStringList filters;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool busy_cursor = false;  // the application showed the busy cursor meanwhile
    std::string directory;     // the folder an open dialog started in
  };

  ModalScript();
  // The path to pick in the next open dialog; nothing cancels it.
  void AnswerFile(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
  // Runs once the next open dialog has been answered, while the command goes on.
  void AfterNextFile(std::function<void()> action) { after_file_ = std::move(action); }
  // Runs while each message box shows, before it is answered.
  void DuringEachBox(std::function<void()> action) { during_box_ = std::move(action); }
  // The texts of the message boxes shown so far.
  std::vector<std::string> BoxTexts() const;

  std::vector<Seen> seen;
  // The busy cursor was seen at some point between dialogs.
  bool busy_cursor_seen = false;

 private:
  void Poll();

  QTimer timer_;
  std::deque<std::optional<std::string>> answers_;
  std::function<void()> after_file_;
  std::function<void()> during_box_;
};

}  // namespace flashweld::test
