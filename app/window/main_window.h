// TfrmMain: the wizard's one window with its four pages. The flow lives in ruv::app::Wizard;
// the window binds it to its controls and forwards the toolkit's events to it.
#pragma once

#include <QWidget>

#include <memory>
#include <mutex>

#include "app/core/wizard.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace ruv::window {

// The outside effects the window uses; null ones are the toolkit's real boxes and dialog.
struct WindowServices {
  ruv::app::MessageBoxes* boxes = nullptr;
  ruv::app::SaveDialog* dlgSave = nullptr;
};

inline constexpr const char* kWindowCaption = "Struktura databáze RUV-ORBENA";
inline constexpr const char* kCopyAddressHint = "jan.novak@example.com";

class TfrmMain : public QWidget, private ruv::app::WizardView {
  Q_OBJECT

 public:
  // Creates the window (FormCreate runs here). Firebird is the application's module holder,
  // which start-up fills after the window exists and FormClose empties.
  explicit TfrmMain(std::unique_ptr<TFirebird>& Firebird, WindowServices services = {},
                    ruv::app::DeliverySettings delivery = ruv::app::DeliverySettings::FromBuild(),
                    ruv::app::CodePageSource codePage = ruv::app::ReportCodePage);
  ~TfrmMain() override;

  ruv::app::Wizard& wizard() { return wizard_; }

  // The controls, named as on the form (also their object names).
  QTabWidget* pgcMain;
  QWidget *tbsUvod, *tbsHledani, *tbsStruktura, *tbsOdeslani;
  QPlainTextEdit* Memo1;
  QPushButton* btnUvodNext;
  QLabel *Label1, *lblCoHledam;
  QListWidget* lstHledani;
  QPushButton* btnHledaniNext;
  QLabel* Label2;
  QListWidget* lstStruktura;
  QPushButton* btnStrukturaNext;
  QLabel *Label3, *Label4, *Label5;
  QLineEdit* inlKopieMail;
  QPushButton *btnSendData, *btnUlozit;
  QLabel* lblEmail;
  QWidget* JvStatusBar1;
  QProgressBar* ProgressBar;

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormCloseQuery, then FormClose

 private slots:
  void pgcMainChange();
  void NextPage();
  void btnUlozitClick();
  void btnSendDataClick();

 private:
  void BuildControls();
  void ApplySendOutcome(bool uspech);

  // DiscoveryView
  void ClearStatusLines() override;
  void AddStatusLine(const std::string& line) override;
  void SetStepText(const std::string& text) override;
  void EnableSearchNext() override;
  void ShowMessage(const std::string& text, const std::string& title,
                   ruv::app::MessageIcon icon) override;
  // ReportSink
  void ClearReport() override;
  void AppendLine(const std::string& line) override;
  void SetProgressMax(int maximum) override;
  void SetProgressPosition(int position) override;
  void SetReportButtonsEnabled(bool enabled) override;
  // WizardView
  int ActivePage() const override;
  void SelectPage(int index) override;
  void SetSendEnabled(bool enabled) override;
  void SetEmailText(const std::string& text) override;
  std::string CopyAddress() const override;
  std::vector<std::string> ReportLines() const override;
  void ShowError(const std::string& message) override;
  TSendEmailThread::Finished SendOutcomeReceiver() override;

  // Where a mail worker delivers its outcome: the window while it exists, nothing after.
  struct OutcomeMailbox {
    std::mutex mutex;
    TfrmMain* window = nullptr;
  };

  std::unique_ptr<ruv::app::MessageBoxes> ownBoxes_;
  std::unique_ptr<ruv::app::SaveDialog> ownDialog_;
  ruv::app::MessageBoxes& boxes_;
  ruv::app::SaveDialog& dlgSave_;
  std::shared_ptr<OutcomeMailbox> mailbox_;
  ruv::app::Wizard wizard_;
};

}  // namespace ruv::window
