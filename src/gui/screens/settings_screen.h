#pragma once

// Contact details, BH Tag (on the maker's network only), auto-start, dark theme, drive alerts,
// test channel
// and the manual update check. The form is built once and kept in step with the view-model, so
// a late network answer never takes the focus from a field being typed in.

#include <QWidget>

#include "gui/models/settings_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace corvell {

class Spinner;

class SettingsScreen : public QWidget {
  Q_OBJECT

 public:
  // Takes `model` (it becomes a child); loads the configuration and starts the network check.
  explicit SettingsScreen(SettingsViewModel* model, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  SettingsViewModel* model() const { return model_; }

 private:
  QWidget* buildForm();
  void refresh();

  SettingsViewModel* model_;
  QStackedWidget* body_;
  QLineEdit* email_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* bhTag_ = nullptr;
  QPushButton* updateRow_ = nullptr;
  QLabel* updateSubtitle_ = nullptr;
  QLabel* updateFailure_ = nullptr;
  Spinner* updateSpinner_ = nullptr;
  QLabel* updateIcon_ = nullptr;
  QWidget* tagSection_ = nullptr;
  QWidget* tagChecking_ = nullptr;
  QWidget* tagInputRow_ = nullptr;
  QCheckBox* autoStart_ = nullptr;
  QCheckBox* darkMode_ = nullptr;
  QCheckBox* alerts_ = nullptr;
  QWidget* testSection_ = nullptr;
  QCheckBox* testMode_ = nullptr;
  int themeListener_ = 0;
};

}  // namespace corvell
