/*
 * A 5 ms timer looks for the active modal widget, records what it shows and then answers it. This
 * works while the code that opened the dialog is blocked, because a modal dialog runs an event
 * loop of its own in which the timer still fires.
 */
#include "gui/ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>

namespace flashweld::test {

ModalScript::ModalScript() {
  connect(&timer_, &QTimer::timeout, this, &ModalScript::Poll);
  timer_.start(5);
}

std::vector<std::string> ModalScript::BoxTexts() const {
  std::vector<std::string> texts;
  for (const Seen& s : seen) {
    if (s.kind == "box") texts.push_back(s.text);
  }
  return texts;
}

void ModalScript::Poll() {
  const bool busy = QApplication::overrideCursor() != nullptr &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) {
    busy_cursor_seen = busy_cursor_seen || busy;
    return;
  }
  if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    seen.push_back({"file", dialog->windowTitle().toStdString(), dialog->nameFilters(), "",
                    QMessageBox::NoIcon, 0, busy,
                    dialog->directory().absolutePath().toStdString()});
    std::optional<std::string> answer;
    // An empty queue cancels the dialog, just as a queued nullopt does.
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    if (answer) {
      dialog->selectFile(QString::fromStdString(*answer));
      // QFileDialog makes accept() protected; the cast reaches it through QDialog, and the virtual
      // call still runs the override.
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
    // The zero timer runs the action from the event loop after this poll returns, and the exchange
    // makes it run once.
    if (after_file_) QTimer::singleShot(0, std::exchange(after_file_, nullptr));
  } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    seen.push_back({"box",
                    box->windowTitle().toStdString(),
                    {},
                    box->text().toStdString(),
                    box->icon(),
                    int(box->buttons().size()),
                    busy});
    if (during_box_) during_box_();
    box->button(QMessageBox::Ok)->click();
  }
}

}  // namespace flashweld::test
