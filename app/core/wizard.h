// The wizard's flow without widgets: which work runs when a page is entered, the Next
// buttons, the close guard, the release of the database module, and the two delivery
// buttons. The window (and the headless run) implement WizardView and forward their events
// to the handlers below, all on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/discovery.h"
#include "app/core/nastaveni.h"
#include "app/core/report_code_page.h"
#include "app/core/send_email_thread.h"
#include "app/core/structure_report.h"
#include "app/core/ui_services.h"
#include "db/dm_Firebird.h"

namespace ruv::app {

enum WizardPage { kPageUvod = 0, kPageHledani = 1, kPageStruktura = 2, kPageOdeslani = 3 };
inline constexpr int kPageCount = 4;

inline constexpr const char* kCloseRefusedText = "Běžící aplikaci nyní nelze ukončit.";
inline constexpr const char* kCloseRefusedTitle = "Ukončení aplikace";
inline constexpr const char* kSavedText =
    "Struktura byla uložena do souboru. Odešlete prosím jako přílohu z vašeho e-mailu.";
inline constexpr const char* kSavedTitle = "Uložení struktury databáze";
inline constexpr const char* kSaveDialogInitialName = "Skelmar.txt";
extern const SaveDialogOptions kSaveDialogOptions;  // dlgSave

// The controls the flow drives. Discovery's part (page 1) and the report's part (page 2,
// ReportSink) come from their own interfaces.
class WizardView : public DiscoveryView, public ReportSink {
 public:
  virtual int ActivePage() const = 0;
  // Selects a page from code: no page-change notification.
  virtual void SelectPage(int index) = 0;
  virtual void SetSendEnabled(bool enabled) = 0;        // btnSendData
  virtual void SetEmailText(const std::string& text) = 0;  // lblEmail; CR is a line break
  virtual std::string CopyAddress() const = 0;          // inlKopieMail, as typed
  virtual std::vector<std::string> ReportLines() const = 0;  // lstStruktura's items
  virtual void ShowError(const std::string& message) = 0;    // the standard error box
  // A callable that the mail worker calls on its own thread with the outcome; it must hand
  // the outcome to the UI thread (there to reach Wizard::ApplySendOutcome) and must not touch
  // the view itself, which may be gone by then.
  virtual TSendEmailThread::Finished SendOutcomeReceiver() = 0;
};

class Wizard {
 public:
  // Firebird: the application's one module holder; it may still be empty when the window is
  // created (start-up creates the module after the window) and is emptied by FormClose.
  Wizard(std::unique_ptr<TFirebird>& Firebird, WizardView& view, SaveDialog& dlgSave,
         DeliverySettings delivery = DeliverySettings::FromBuild(),
         CodePageSource codePage = ReportCodePage);

  bool AllowExit = false;
  TNastaveni Nastaveni;

  // AllowExit true and page 0 selected (from code, so nothing runs).
  void FormCreate();
  // The close guard: true when the window may close; otherwise shows the warning box.
  bool FormCloseQuery();
  // Releases the database module (once; later calls find it gone).
  void FormClose();
  // The dispatch: entering page 1 runs discovery, page 2 the structure report. Any error
  // that escapes the page's work is shown in the standard error box; nothing escapes here.
  void pgcMainChange();
  // Selects the next page from code and runs the dispatch once.
  void NextPage();

  // Saves the report through the save dialog. True when the file was written (and the
  // confirmation shown); false when cancelled or when writing failed (error box shown).
  bool btnUlozitClick();
  // Starts mailing the report; the outcome arrives through the view's SendOutcomeReceiver.
  void btnSendDataClick();
  // On the UI thread: shows the mailing outcome in lblEmail; btnSendData stays disabled.
  void ApplySendOutcome(bool uspech);

 private:
  TFirebird& Module();
  template <class Work>
  void RunReportingErrors(Work work);

  std::unique_ptr<TFirebird>& Firebird_;
  WizardView& view_;
  SaveDialog& dlgSave_;
  DeliverySettings delivery_;
  CodePageSource codePage_;
  std::string dlgSaveFileName_ = kSaveDialogInitialName;  // remembered within the run
};

}  // namespace ruv::app
