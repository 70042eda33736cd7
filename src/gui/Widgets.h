#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QValidator>

namespace flashweld {

// A panel drawn with the classic one-pixel bevels: an outer and an inner edge, each raised,
// lowered or absent.
class BevelPanel : public QFrame {
  Q_OBJECT
 public:
  enum class Bevel { None, Raised, Lowered };
  BevelPanel(Bevel outer, Bevel inner, QWidget* parent);
  // Width of the bevels on each side: children that fill the panel start here.
  int BevelWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Bevel outer_;
  Bevel inner_;
};

// A speed button that the keyboard reaches too: it takes focus by Tab and click, shows the
// style's focus mark, and Space, Return and Enter press it.
class CommandButton : public QToolButton {
  Q_OBJECT
 public:
  explicit CommandButton(QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// An image that reports clicks.
class ClickableImage : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Refuses typed changes that would make the text longer than the limit or bring in a character
// outside Latin-1; a text that the program puts in is taken whole.
class TypingLimitValidator : public QValidator {
  Q_OBJECT
 public:
  TypingLimitValidator(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
  State validate(QString& input, int& pos) const override;
  void SetAcceptedLength(qsizetype length) { accepted_length_ = length; }
  void AllowNextText(bool allow) { allow_next_ = allow; }

 private:
  int limit_;
  qsizetype accepted_length_ = 0;
  bool allow_next_ = false;
};

// The ModeID edit: a typing limit that does not cut program text, and the changed mark
// (QLineEdit's modified flag: set by typing, cleared by program text).
class ModeIdEdit : public QLineEdit {
  Q_OBJECT
 public:
  ModeIdEdit(int typing_limit, QWidget* parent);
  void SetProgramText(const QString& text);

 private:
  TypingLimitValidator* validator_;
};

}  // namespace flashweld
