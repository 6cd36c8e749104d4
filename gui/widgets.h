#pragma once
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

class QAbstractButton;

namespace orlen {

// The small controls the toolkit lacks in the form the settings window needs.

// A numeric field with up and down buttons that, unlike QSpinBox, keeps an
// out-of-range value typed into it until it loses the focus. It takes only
// digits, signs, the decimal separator and editing keys; a text that is not
// an integer counts as the lower bound (SpinField).
class SpinEdit : public QAbstractSpinBox {
 public:
  SpinEdit(int min_value, int max_value, QWidget* parent);
  int min_value() const { return min_value_; }
  int max_value() const { return max_value_; }
  int Value() const;
  void SetValue(int value);  // limited to the bounds
  QString Text() const;
  void SetText(const QString& text);  // as it stands, for the form's own values

  void stepBy(int steps) override;
  // Whether the style lays the field out with room for its widest value and
  // for two arrows that can be told apart. Where it does not, the field is
  // drawn in the Fusion style, which fits any size and follows the palette.
  bool StyleFits() const;

 protected:
  StepEnabled stepEnabled() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ChooseStyle();
  int min_value_;
  int max_value_;
};

// An edit field with a typing limit. Unlike QLineEdit's maximum length, the
// limit holds only for what the user types or pastes: a longer text set by
// the program (a value read from the file) is shown and kept whole. Input that
// would make the text longer than the limit, or longer than it already was,
// is cut to fit.
class LimitedEdit : public QLineEdit {
 public:
  LimitedEdit(int limit, QWidget* parent);
  int limit() const { return limit_; }
  void SetText(const QString& text);  // whole, whatever its length

 private:
  class Limit;
  int limit_;
  int length_ = 0;  // of the text before the edit that is being checked
  bool loading_ = false;
};

// A label that sizes itself to its text, keeping its place, and never gets
// narrower than it was laid out.
class AutoLabel : public QLabel {
 public:
  AutoLabel(const QString& text, QRect design, QWidget* parent);
  void SetText(const QString& text);
  int design_width() const { return design_width_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FitText();
  int design_width_;
};

// A one-line label of a fixed place: as much of its text as fits, ending in
// "…" when it does not, and the whole text as its tool tip.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QRect place, QWidget* parent);
  void SetText(const QString& text);
  const QString& FullText() const { return text_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  QString text_;
};

// A check box that keeps its place and grows to show its whole text in any
// style (some draw a larger box or leave more room beside it).
class AutoCheckBox : public QCheckBox {
 public:
  AutoCheckBox(const QString& text, QRect design, QWidget* parent);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  QRect design_;
};

// A label shown as a link: underlined, hand cursor, LinkColor; a click calls
// back. It takes the focus from the keyboard (Tab), shows a focus frame then,
// and Return, Enter or Space open it like a click.
class LinkLabel : public AutoLabel {
 public:
  LinkLabel(const QString& text, QRect design, QWidget* parent);
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateColor();
  bool pressed_ = false;
  bool updating_color_ = false;
};

// The colour of a link: plain blue, as laid out, on a light window; on a dark
// one, where that blue is hard to read, the palette's own link colour.
QColor LinkColor(const QPalette& palette);

// Return and Enter press the focused button, as Space does.
void PressOnReturn(QAbstractButton* button);

// A flat button ("..."): raised only under the mouse. It takes the focus from
// the keyboard only and then always shows a focus frame, which some styles
// leave out on flat buttons.
class SpeedButton : public QToolButton {
 public:
  SpeedButton(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A separator drawn as a sunken line along the bottom of its area.
class Bevel : public QWidget {
 public:
  explicit Bevel(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orlen
