// The outside effects of the wizard that need a person: message boxes and the save dialog.
// The window passes its real ones in; tests and the headless run pass their own.
#pragma once

#include <string>

namespace ruv::app {

enum class MessageIcon { None, Error, Warning, Information };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A modal box with the text, the title, the icon and one OK button. A carriage return in
  // the text is a line break.
  virtual void ShowMessage(const std::string& text, const std::string& title,
                           MessageIcon icon) = 0;
  // The application's standard error box: the error's own message, an error icon, OK.
  virtual void ShowError(const std::string& message) = 0;
};

struct SaveDialogOptions {
  std::string Title;
  // Pairs of description and pattern separated by '|': "Text|*.txt|All|*.*"; the first pair
  // is selected when the dialog opens.
  std::string Filter;
  // Appended (after a dot) when the user types a name without an extension.
  std::string DefaultExt;
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog with FileName as the proposed name. True when the user chose a file,
  // whose full path is then in FileName; false (FileName unchanged) when cancelled. An
  // existing file is chosen without an overwrite question.
  virtual bool Execute(const SaveDialogOptions& options, std::string& FileName) = 0;
};

}  // namespace ruv::app
