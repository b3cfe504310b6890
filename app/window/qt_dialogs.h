// The real message boxes and save dialog of the window.
#pragma once

#include "app/core/ui_services.h"

class QWidget;

namespace ruv::window {

class QtMessageBoxes : public ruv::app::MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& text, const std::string& title,
                   ruv::app::MessageIcon icon) override;
  // Titled with the application's name, as the toolkit's standard error report is.
  void ShowError(const std::string& message) override;

 private:
  QWidget* parent_;
};

class QtSaveDialog : public ruv::app::SaveDialog {
 public:
  explicit QtSaveDialog(QWidget* parent) : parent_(parent) {}
  bool Execute(const ruv::app::SaveDialogOptions& options, std::string& FileName) override;

 private:
  QWidget* parent_;
};

}  // namespace ruv::window
