#include "app/core/wizard.h"

#include <exception>
#include <stdexcept>

#include "app/core/allow_exit_guard.h"
#include "app/core/report_saver.h"

namespace ruv::app {

const SaveDialogOptions kSaveDialogOptions = {
    "Uložit strukturu dat", "Textový soubor|*.txt|Všechny soubory|*.*", "txt"};

Wizard::Wizard(std::unique_ptr<TFirebird>& Firebird, WizardView& view, SaveDialog& dlgSave,
               DeliverySettings delivery, CodePageSource codePage)
    : Firebird_(Firebird),
      view_(view),
      dlgSave_(dlgSave),
      delivery_(std::move(delivery)),
      codePage_(std::move(codePage)) {}

void Wizard::FormCreate() {
  AllowExit = true;
  view_.SelectPage(kPageUvod);
}

bool Wizard::FormCloseQuery() {
  bool CanClose = AllowExit;
  if (!AllowExit) view_.ShowMessage(kCloseRefusedText, kCloseRefusedTitle, MessageIcon::Warning);
  return CanClose;
}

void Wizard::FormClose() { Firebird_.reset(); }

TFirebird& Wizard::Module() {
  if (!Firebird_) throw std::logic_error("the database module is not available");
  return *Firebird_;
}

// The boundary between page work and the event loop: an error ends the work and is shown in
// the standard error box. The guard sits inside the try, so the window is closable again by
// the time the box appears, even when the work failed before its own guard existed.
template <class Work>
void Wizard::RunReportingErrors(Work work) {
  try {
    AllowExitGuard guard(AllowExit);
    work();
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  } catch (...) {
    view_.ShowError("Neznámá chyba.");
  }
}

void Wizard::pgcMainChange() {
  switch (view_.ActivePage()) {
    case kPageHledani:
      RunReportingErrors([&] { SearchSystemSettings(Module(), Nastaveni, view_, AllowExit); });
      break;
    case kPageStruktura:
      RunReportingErrors(
          [&] { ReadDatabaseStructure(Module(), Nastaveni.Databaze, view_, AllowExit); });
      break;
    default:
      break;
  }
}

void Wizard::NextPage() {
  int next = view_.ActivePage() + 1;
  if (next >= kPageCount) return;  // the last page has no Next button
  view_.SelectPage(next);
  pgcMainChange();
}

bool Wizard::btnUlozitClick() {
  std::string FileName = dlgSaveFileName_;
  if (!dlgSave_.Execute(kSaveDialogOptions, FileName)) return false;
  dlgSaveFileName_ = FileName;
  try {
    SaveReport(FileName, view_.ReportLines(), codePage_());
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
    return false;
  }
  view_.ShowMessage(kSavedText, kSavedTitle, MessageIcon::None);
  return true;
}

void Wizard::btnSendDataClick() {
  view_.SetSendEnabled(false);
  view_.SetEmailText(kSendingText);
  try {
    std::unique_ptr<TSendEmailThread> worker(TSendEmailThread::Create(delivery_));
    worker->PrijemceKopie(view_.CopyAddress());
    for (const std::string& line : view_.ReportLines()) worker->AddMail(line);
    worker->OnFinished(view_.SendOutcomeReceiver());
    worker.release()->Start();  // from here on the worker owns itself
  } catch (const std::exception& e) {
    // A worker that could not be started sends nothing: say so where the outcome goes.
    view_.SetEmailText(kNotSentText);
    view_.ShowError(e.what());
  }
}

void Wizard::ApplySendOutcome(bool uspech) {
  view_.SetEmailText(uspech ? kSentText : kNotSentText);
  view_.SetSendEnabled(false);
}

}  // namespace ruv::app
