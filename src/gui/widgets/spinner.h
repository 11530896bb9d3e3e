#pragma once

#include <QTimer>
#include <QWidget>

namespace corvell {

// A small busy indicator: a rotating arc in the primary colour. Its timer runs only while the
// spinner is visible, so hidden pages cost nothing.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(int diameter = 20, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool isSpinning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int diameter_;
  int angle_ = 0;
};

}  // namespace corvell
