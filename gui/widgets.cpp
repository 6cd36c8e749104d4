#include "gui/widgets.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include "gui/settings_form.h"

namespace orlen {

SpinEdit::SpinEdit(int min_value, int max_value, QWidget* parent)
    : QAbstractSpinBox(parent), min_value_(min_value), max_value_(max_value) {
  SetValue(min_value);
}

int SpinEdit::Value() const {
  return SpinField{min_value_, max_value_, Text().toStdString()}.Value();
}

void SpinEdit::SetValue(int value) {
  SpinField field{min_value_, max_value_, ""};
  field.SetValue(value);
  SetText(QString::fromStdString(field.text));
}

QString SpinEdit::Text() const {
  return lineEdit()->text();
}

void SpinEdit::SetText(const QString& text) {
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

void SpinEdit::stepBy(int steps) {
  SetValue(Value() + steps);
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
  // Shortcuts (Ctrl+A, Ctrl+V...) are editing keys, whatever text they carry.
  const bool shortcut =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const QString text = event->text();
  if (!shortcut && text.size() == 1 && text[0] >= QChar(' ')) {
    const QChar c = text[0];
    const bool allowed =
        c.isDigit() || c == '+' || c == '-' || QLocale().decimalPoint() == QString(c);
    if (!allowed) {
      event->accept();  // swallowed, as the field takes no other characters
      return;
    }
  }
  QAbstractSpinBox::keyPressEvent(event);
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  SpinField field{min_value_, max_value_, Text().toStdString()};
  field.Limit();
  SetText(QString::fromStdString(field.text));
}

AutoLabel::AutoLabel(const QString& text, QRect design, QWidget* parent)
    : QLabel(text, parent), design_width_(design.width()) {
  setGeometry(design);
  FitText();
}

void AutoLabel::SetText(const QString& text) {
  setText(text);
  FitText();
}

void AutoLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitText();
}

void AutoLabel::FitText() {
  const int natural = fontMetrics().horizontalAdvance(text());
  resize(std::max(design_width_, natural), height());
}

LinkLabel::LinkLabel(const QString& text, QRect design, QWidget* parent)
    : AutoLabel(text, design, parent) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Qt::blue);
  setPalette(p);
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click && on_click) on_click();
}

void Bevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int y = height() - 2;
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(0, y, width() - 1, y);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(0, y + 1, width() - 1, y + 1);
}

}  // namespace orlen
