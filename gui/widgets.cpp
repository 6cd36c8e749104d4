/*
 * Implements small Qt widgets that keep themselves usable under differing fonts and styles. The
 * number field holds its value only as text and passes it through a temporary SpinField to read,
 * set or limit it, while the length-limited edit trims input in a validator. Labels and the check
 * box work out their size or shown text again from stored originals, at construction or SetText
 * and again from changeEvent. Links and buttons add Return handling, focus frames and click
 * callbacks.
 */
#include "gui/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSpinBox>
#include <QValidator>

#include "gui/settings_form.h"

namespace orlen {

namespace {

bool IsActivateKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Presses the button it watches on Return and Enter.
class ReturnPresses : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning true stops the key from reaching the button. Auto-repeats of a held key are
  // swallowed without a click, so one press gives one click. Ctrl+Return and the like pass
  // through, but the keypad modifier is ignored because the keypad Enter carries it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsActivateKey(key) || key->modifiers() & ~Qt::KeypadModifier) return false;
    if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(watched)->click();
    return true;
  }
};

// One Fusion style for every field that needs it, freed with the application.
QStyle* FusionStyle() {
  // Created on the first call, so the QApplication must already exist by then to become the
  // parent.
  static QStyle* fusion = [] {
    QStyle* style = QStyleFactory::create("Fusion");
    style->setParent(qApp);
    return style;
  }();
  return fusion;
}

}  // namespace

SpinEdit::SpinEdit(int min_value, int max_value, QWidget* parent)
    : QAbstractSpinBox(parent), min_value_(min_value), max_value_(max_value) {
  SetValue(min_value);
}

// Both arrows stay enabled at the ends of the range, since stepBy leaves the limits to SpinField.
QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  return isReadOnly() ? StepNone : StepUpEnabled | StepDownEnabled;
}

// Asks the current style where it would put the parts at the present size and font. Stacked
// buttons in a field with 12 pixels for them get 6 each, below kArrowRoom, so the style is
// refused.
bool SpinEdit::StyleFits() const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
  const QRect down =
      style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this);
  const QRect edit =
      style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this);
  const int widest = fontMetrics().horizontalAdvance(QString::number(max_value_));
  // An arrow needs a few pixels each way to be seen; buttons smaller than
  // that, or overlapping, get squashed arrows or signs drawn over each other.
  constexpr int kArrowRoom = 7;
  return !up.intersects(down) && up.height() >= kArrowRoom && down.height() >= kArrowRoom &&
         up.width() >= kArrowRoom && down.width() >= kArrowRoom && edit.width() >= widest + 2;
}

void SpinEdit::ChooseStyle() {
  // setStyle sends a StyleChange that leads back here through changeEvent; the first test ends
  // that loop. It also means a field that has switched to Fusion stays with it, even if it grows
  // later.
  if (style() == FusionStyle() || StyleFits()) return;
  setStyle(FusionStyle());
}

void SpinEdit::changeEvent(QEvent* event) {
  QAbstractSpinBox::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) ChooseStyle();
}

void SpinEdit::resizeEvent(QResizeEvent* event) {
  QAbstractSpinBox::resizeEvent(event);
  ChooseStyle();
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

// An unchanged text is not written again, because QLineEdit::setText moves the cursor to the end
// and drops the selection and undo history.
void SpinEdit::SetText(const QString& text) {
  if (lineEdit()->text() != text) lineEdit()->setText(text);
}

// Negative steps go down. Page Up asks for 10 at once, so a field showing 5 passes 15 to SetValue.
void SpinEdit::stepBy(int steps) {
  SetValue(Value() + steps);
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
  // Shortcuts (Ctrl+A, Ctrl+V...) are editing keys, whatever text they carry.
  const bool shortcut =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const QString text = event->text();
  // Only single printable characters are checked: arrow keys carry no text, and Return's control
  // character sorts below the space. Pasted text does not pass this check.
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

// Limit is applied on leaving the field, so a half-typed number is not rewritten by this step
// during typing.
void SpinEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  SpinField field{min_value_, max_value_, Text().toStdString()};
  field.Limit();
  SetText(QString::fromStdString(field.text));
}

// Cuts whatever exceeds the larger of the limit and the length before the edit, so a longer loaded
// text may stay and shrink but not grow. With limit 5, pasting "XYZ" into "abcd" after "ab" gives
// "abXYZcd" with the cursor at 5; the excess of 2 is removed from index 3, leaving "abXcd" and the
// cursor at 3.
class LimitedEdit::Limit : public QValidator {
 public:
  explicit Limit(LimitedEdit* edit) : QValidator(edit), edit_(*edit) {}

  State validate(QString& input, int& pos) const override {
    if (edit_.loading_) return Acceptable;
    const int excess = static_cast<int>(input.size()) - std::max(edit_.limit_, edit_.length_);
    if (excess <= 0) return Acceptable;
    // What was just typed or pasted ends at the cursor: its end is cut.
    if (pos < excess) return Invalid;
    input.remove(pos - excess, excess);
    pos -= excess;
    return Acceptable;
  }

 private:
  const LimitedEdit& edit_;
};

LimitedEdit::LimitedEdit(int limit, QWidget* parent) : QLineEdit(parent), limit_(limit) {
  // setValidator takes no ownership; the validator is freed as a child of this edit.
  setValidator(new Limit(this));
  // textChanged comes after validation, so during validate length_ still holds the size before the
  // edit.
  connect(this, &QLineEdit::textChanged, this,
          [this](const QString& text) { length_ = static_cast<int>(text.size()); });
}

// Loads text of any length. A plain setText would run the validator with loading_ false and could
// lose the end of the text.
void LimitedEdit::SetText(const QString& text) {
  loading_ = true;
  setText(text);
  loading_ = false;
}

AutoCheckBox::AutoCheckBox(const QString& text, QRect design, QWidget* parent)
    : QCheckBox(text, parent), design_(design) {
  Fit();
}

void AutoCheckBox::changeEvent(QEvent* event) {
  QCheckBox::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) Fit();
}

// Grows from the design rectangle, keeping the left edge and the vertical centre: design y 10 and
// height 17 with a hint of 21 give y 8. Starting from design_ each time keeps repeated calls from
// drifting.
void AutoCheckBox::Fit() {
  const QSize hint = sizeHint();
  const int w = std::max(design_.width(), hint.width());
  const int h = std::max(design_.height(), hint.height());
  setGeometry(design_.x(), design_.y() - (h - design_.height()) / 2, w, h);
}

AutoLabel::AutoLabel(const QString& text, QRect design, QWidget* parent)
    : QLabel(text, parent), design_width_(design.width()) {
  // Must come before FitText, which changes the width but keeps the current height.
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

// The design width is a minimum: with 80, a text of 95 pixels widens the label to 95, and a later
// one of 40 brings it back to 80.
void AutoLabel::FitText() {
  const int natural = fontMetrics().horizontalAdvance(text());
  resize(std::max(design_width_, natural), height());
}

ElidedLabel::ElidedLabel(QRect place, QWidget* parent) : QLabel(parent) {
  setGeometry(place);
  // Without this, QLabel could take text that looks like markup for rich text and not show it
  // literally.
  setTextFormat(Qt::PlainText);
}

void ElidedLabel::SetText(const QString& text) {
  text_ = text;
  Fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) Fit();
}

// Elides from the full text_, not from what is shown, so a smaller font can bring cut words back.
// The tooltip appears only when something was cut.
void ElidedLabel::Fit() {
  setText(fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  setToolTip(text() == text_ ? QString() : text_);
}

// Lightness runs from 0 to 255, so a window colour below the middle counts as dark and takes the
// palette's own link colour.
QColor LinkColor(const QPalette& palette) {
  const bool dark = palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
  return dark ? palette.color(QPalette::Active, QPalette::Link) : QColor(Qt::blue);
}

void PressOnReturn(QAbstractButton* button) {
  // The button is the filter's parent and so frees it; taking a QAbstractButton here is what makes
  // the cast in eventFilter valid.
  button->installEventFilter(new ReturnPresses(button));
}

LinkLabel::LinkLabel(const QString& text, QRect design, QWidget* parent)
    : AutoLabel(text, design, parent) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  UpdateColor();
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

// setPalette sends a PaletteChange back to changeEvent before it returns; updating_color_ keeps
// that from calling this again without end.
void LinkLabel::UpdateColor() {
  // Set in the active and inactive groups only: a disabled link greys out.
  updating_color_ = true;
  QPalette p = palette();
  const QColor color = LinkColor(p);
  p.setColor(QPalette::Active, QPalette::WindowText, color);
  p.setColor(QPalette::Inactive, QPalette::WindowText, color);
  setPalette(p);
  updating_color_ = false;
}

void LinkLabel::changeEvent(QEvent* event) {
  AutoLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !updating_color_) UpdateColor();
}

// Space works here as well as Return and Enter. A held key is consumed but calls on_click once;
// other keys and modified ones go to the base class.
void LinkLabel::keyPressEvent(QKeyEvent* event) {
  if ((IsActivateKey(event) || event->key() == Qt::Key_Space) &&
      !(event->modifiers() & ~Qt::KeypadModifier)) {
    if (!event->isAutoRepeat() && on_click) on_click();
    return;
  }
  AutoLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
  AutoLabel::paintEvent(event);
  if (!hasFocus()) return;
  // Opened only after the base class has finished painting, as a widget can have one active
  // painter at a time. The frame then lies over the text.
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(backgroundRole());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

SpeedButton::SpeedButton(const QString& text, QWidget* parent) : QToolButton(parent) {
  setText(text);
  setAutoRaise(true);
  setFocusPolicy(Qt::TabFocus);  // a click leaves the focus where it was
}

void SpeedButton::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  // Drawn one pixel inside the edge: a 24 by 24 button gets a 22 by 22 frame.
  option.rect = rect().adjusted(1, 1, -1, -1);
  option.backgroundColor = palette().color(backgroundRole());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

// A click needs both a left press and a left release inside the label, so dragging off before
// letting go cancels it. pressed_ is cleared before on_click runs, so the handler never sees a
// stale press.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click && on_click) on_click();
}

// Draws a groove in the bottom two pixel rows, dark above light: at height 10 these are rows 8 and
// 9.
void Bevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int y = height() - 2;
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(0, y, width() - 1, y);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(0, y + 1, width() - 1, y + 1);
}

}  // namespace orlen
