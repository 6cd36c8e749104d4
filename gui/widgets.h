#pragma once
#include <QAbstractSpinBox>
#include <QLabel>
#include <QWidget>
#include <functional>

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

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int min_value_;
  int max_value_;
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

// A label shown as a link: blue, underlined, hand cursor; a click calls back.
class LinkLabel : public AutoLabel {
 public:
  LinkLabel(const QString& text, QRect design, QWidget* parent);
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

// A separator drawn as a sunken line along the bottom of its area.
class Bevel : public QWidget {
 public:
  explicit Bevel(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace orlen
