/*
 * Carries out the application's message and save-file requests with modal Qt dialogs, so each call
 * returns only after the user has answered. A dialog is built on the stack for one call, over the
 * stored parent widget, and nothing is kept between calls. Titles, filters and file names are
 * converted from UTF-8 on the way in, and the chosen path goes back to the caller as UTF-8.
 */
#include "app/window/qt_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "app/window/display_text.h"

namespace ruv::window {
namespace {

QMessageBox::Icon ToQt(ruv::app::MessageIcon icon) {
  switch (icon) {
    case ruv::app::MessageIcon::Error: return QMessageBox::Critical;
    case ruv::app::MessageIcon::Warning: return QMessageBox::Warning;
    case ruv::app::MessageIcon::Information: return QMessageBox::Information;
    case ruv::app::MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// "Text|*.txt|All|*.*" -> {"Text (*.txt)", "All (*)"}: on Windows "*.*" means every file,
// while the toolkit would take it literally (names with a dot only).
QStringList NameFilters(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Parts are taken in pairs, label then pattern. A last part without a partner is dropped, and an
  // empty filter splits into one empty part, so it gives an empty list.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    pattern.replace(QLatin1String("*.*"), QLatin1String("*"));
    // Qt separates the patterns of one filter with spaces: "*.txt;*.log" becomes "*.txt *.log".
    pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << parts[i] + QLatin1String(" (") + pattern + QLatin1Char(')');
  }
  return filters;
}

}  // namespace

void QtMessageBoxes::ShowMessage(const std::string& text, const std::string& title,
                                 ruv::app::MessageIcon icon) {
  QMessageBox box(ToQt(icon), QString::fromStdString(title), DisplayText(text),
                  QMessageBox::Ok, parent_);
  box.exec();
}

void QtMessageBoxes::ShowError(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                  DisplayText(message), QMessageBox::Ok, parent_);
  box.exec();
}

bool QtSaveDialog::Execute(const ruv::app::SaveDialogOptions& options, std::string& FileName) {
  QFileDialog dialog(parent_, QString::fromStdString(options.Title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt does not ask about an existing file, so a true result may name one that is already there.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  QStringList filters = NameFilters(options.Filter);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
  dialog.setDefaultSuffix(QString::fromStdString(options.DefaultExt));
  dialog.selectFile(QString::fromStdString(FileName));
  // FileName is both the proposed name and the result; on cancel it keeps the caller's value.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().constFirst().toStdString();
  return true;
}

}  // namespace ruv::window
