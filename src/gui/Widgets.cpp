/*
 * Gives Qt's standard controls the behaviour that the windows need: bevelled panels, buttons
 * pressed by Enter, clickable pictures and a ModeID field with a typing limit. ModeIdEdit and its
 * validator work as a pair: the edit reports each new text length, and lifts the check while the
 * program sets a text.
 */
#include "gui/Widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "image/Text.h"

namespace flashweld {

BevelPanel::BevelPanel(Bevel outer, Bevel inner, QWidget* parent)
    : QFrame(parent), outer_(outer), inner_(inner) {
  setAutoFillBackground(true);
}

int BevelPanel::BevelWidth() const {
  return (outer_ != Bevel::None ? 1 : 0) + (inner_ != Bevel::None ? 1 : 0);
}

void BevelPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  // Drawn lines include their end points, so the last pixel is at width - 1 and height - 1.
  QRect edge = rect().adjusted(0, 0, -1, -1);
  for (Bevel bevel : {outer_, inner_}) {
    if (bevel == Bevel::None) continue;
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor& top_left = bevel == Bevel::Raised ? light : dark;
    const QColor& bottom_right = bevel == Bevel::Raised ? dark : light;
    painter.setPen(top_left);
    painter.drawLine(edge.topLeft(), edge.topRight());
    painter.drawLine(edge.topLeft(), edge.bottomLeft());
    painter.setPen(bottom_right);
    painter.drawLine(edge.bottomLeft(), edge.bottomRight());
    painter.drawLine(edge.topRight(), edge.bottomRight());
    // Only a drawn bevel moves the edge inwards, which keeps the painting in step with BevelWidth.
    edge.adjust(1, 1, -1, -1);
  }
}

CommandButton::CommandButton(QWidget* parent) : QToolButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void CommandButton::keyPressEvent(QKeyEvent* event) {
  // Space is the button's own; a tool button takes no Return or Enter otherwise.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // A held key presses once; its repeats go to the base class.
  if (enter && !event->isAutoRepeat()) {
    click();
    return;
  }
  QToolButton::keyPressEvent(event);
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the picture cancels the click, as with a button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}

QValidator::State TypingLimitValidator::validate(QString& input, int&) const {
  // Otherwise the larger of limit and current length applies. With a limit of 10 and a program
  // text of 14, edits up to 14 pass; once shortened to 12, the most is 12.
  if (allow_next_) return Acceptable;
  // The rules of every front end; a longer text that the program set stays as it is.
  const ModeIdCheck check = ValidateModeId(
      input.toStdString(), std::size_t(std::max<qsizetype>(limit_, accepted_length_)));
  return check.verdict == ModeIdCheck::Verdict::Fits ? Acceptable : Invalid;
}

ModeIdEdit::ModeIdEdit(int typing_limit, QWidget* parent)
    : QLineEdit(parent), validator_(new TypingLimitValidator(typing_limit, this)) {
  setValidator(validator_);
  connect(this, &QLineEdit::textChanged, this,
          [this](const QString& text) { validator_->SetAcceptedLength(text.size()); });
}

void ModeIdEdit::SetProgramText(const QString& text) {
  // Without this, setText would be subject to the validator and a long text could be refused.
  validator_->AllowNextText(true);
  setText(text);
  validator_->AllowNextText(false);
  // Needed when the text is unchanged, as textChanged is then not emitted.
  validator_->SetAcceptedLength(text.size());
}

}  // namespace flashweld
