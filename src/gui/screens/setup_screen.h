#pragma once

// The first-run form: BH Tag with its look-up, contact details, "Get Started". Built once and
// kept in step with the view-model.

#include <QWidget>

#include "gui/models/setup_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvell {

class Spinner;

class SetupScreen : public QWidget {
  Q_OBJECT

 public:
  // Takes `model` (it becomes a child). `onDone` runs once the configuration is stored.
  SetupScreen(SetupViewModel* model, std::function<void()> onDone, QWidget* parent = nullptr);
  ~SetupScreen() override;

  SetupViewModel* model() const { return model_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void build();

  SetupViewModel* model_;
  std::function<void()> onDone_;
  QLineEdit* bhTag_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* phone_ = nullptr;
  Spinner* tagSpinner_ = nullptr;
  QLabel* tagIndicatorIcon_ = nullptr;
  QLabel* tagIndicatorText_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* greeting_ = nullptr;
  QPushButton* getStarted_ = nullptr;
  Spinner* saveSpinner_ = nullptr;
  int themeListener_ = 0;
};

}  // namespace corvell
