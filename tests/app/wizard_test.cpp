// The flow without a window: dispatch, Next, the close guard, the error boundary, the release
// of the module, and the two delivery buttons.
#include "app/core/wizard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "tests/app/support/wizard_fakes.h"

namespace ruv::app {
namespace {

using test::RecordingView;
using test::ScriptedSaveDialog;
using test::SteeredModule;
using test::TempDriveC;

// Delivery to a loopback port where nothing listens: every send fails quickly.
DeliverySettings NowhereDelivery() {
  DeliverySettings d;
  d.senderEmail = "sender@example.test";
  d.senderPassword = "secret";
  d.recipientEmail = "maker@example.test";
  d.smtpServer = "127.0.0.1";
  d.smtpPort = 1;
  return d;
}

class WizardFlow : public ::testing::Test {
 protected:
  // The code page is fixed at windows-1250, so the bytes that the save tests expect do not depend
  // on the locale of the machine.
  WizardFlow() : fb(true, &modulesDestroyed), wizard(fb.module, view, dialog, NowhereDelivery(),
                                                     [] { return std::string("windows-1250"); }) {
    // The view reads the wizard's own flag through this pointer, so a recorded box can tell
    // whether closing was allowed at the moment it was shown.
    view.allowExit = &wizard.AllowExit;
    wizard.FormCreate();
  }

  // Binary mode keeps line ends as they are on disk, so a test can tell CR LF from a bare LF.
  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Declaration order matters here. The wizard comes last because its constructor takes the
  // module, the view and the dialog, and it is destroyed before them. The counter precedes the
  // module holder that receives its address.
  TempDriveC drive;
  int modulesDestroyed = 0;
  SteeredModule fb;
  RecordingView view;
  ScriptedSaveDialog dialog;
  Wizard wizard;
};

// The guard being up means that AllowExit is true and the window may close.
TEST_F(WizardFlow, OpensOnTheIntroductionWithTheGuardUpAndNothingRun) {
  EXPECT_TRUE(wizard.AllowExit);
  EXPECT_EQ(view.page, kPageUvod);
  EXPECT_EQ(fb.services->queries, 0);
  EXPECT_TRUE(view.statusLines.empty());
  EXPECT_EQ(view.reportClears, 0);
  EXPECT_EQ(wizard.Nastaveni.Databaze.Port, 0);
}

// The count of 1 shows that discovery is not started a second time by the page change. The
// untouched report shows that the work of the structure page has not begun.
TEST_F(WizardFlow, NextFromTheIntroductionRunsDiscoveryOnce) {
  wizard.NextPage();
  EXPECT_EQ(view.page, kPageHledani);
  EXPECT_EQ(fb.services->queries, 1);
  EXPECT_EQ(view.statusLines.size(), 6u);
  EXPECT_TRUE(view.searchNextEnabled);
  EXPECT_EQ(view.reportClears, 0);
}

// Setting the page by hand and calling the handler tests the dispatch alone, without the page
// change that NextPage makes.
TEST_F(WizardFlow, DispatchRunsTheWorkOfPagesOneAndTwoOnly) {
  for (int page : {kPageUvod, kPageOdeslani}) {
    view.page = page;
    wizard.pgcMainChange();
  }
  EXPECT_EQ(fb.services->queries, 0);
  EXPECT_EQ(view.reportClears, 0);

  // The structure page straight from the introduction: nothing discovered, no client path,
  // so the connection fails and the report is its error line.
  view.page = kPageStruktura;
  wizard.pgcMainChange();
  EXPECT_EQ(view.reportLines, std::vector<std::string>{"Chyba připojení databáze!"});
  EXPECT_FALSE(view.strukturaNextEnabled);
  EXPECT_FALSE(view.sendEnabled);
  // A failed connection is an expected result: it goes into the report and raises no error box.
  EXPECT_TRUE(view.ErrorTexts().empty());
  EXPECT_TRUE(wizard.AllowExit);
}

TEST_F(WizardFlow, NextFromTheStructurePageShowsDeliveryAndRunsNothing) {
  view.page = kPageStruktura;
  wizard.NextPage();
  EXPECT_EQ(view.page, kPageOdeslani);
  EXPECT_EQ(fb.services->queries, 0);
  EXPECT_EQ(view.reportClears, 0);
  wizard.NextPage();  // the last page has no Next
  EXPECT_EQ(view.page, kPageOdeslani);
}

// The stopped service makes discovery show a box while NextPage is still on the stack, and the
// callback asks to close from inside it. The refusal opens a box of its own under another title,
// so the callback does not recurse. That gives two boxes, and the later permitted close adds none.
TEST_F(WizardFlow, CloseIsRefusedWhileWorkRunsAndAllowedAfter) {
  fb.services->running = false;
  std::vector<bool> answers;
  view.onBox = [&](const RecordingView::Box& box) {
    if (box.title == "Závažná chyba") answers.push_back(wizard.FormCloseQuery());
  };
  wizard.NextPage();

  ASSERT_EQ(answers, std::vector<bool>{false});
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_EQ(view.boxes[1].text, "Běžící aplikaci nyní nelze ukončit.");
  EXPECT_EQ(view.boxes[1].title, "Ukončení aplikace");
  EXPECT_EQ(view.boxes[1].icon, MessageIcon::Warning);
  EXPECT_TRUE(wizard.FormCloseQuery());
  EXPECT_EQ(view.boxes.size(), 2u);
}

TEST_F(WizardFlow, AnErrorEscapingPageWorkIsShownWithTheGuardAlreadyUp) {
  TempDriveC::Put("C:\\Programy\\RUV-Dravel\\RUV-Dravel.exe");
  // The link opens like a file, but reading it from offset 0 fails, which gives a read error after
  // the program has been found.
  TempDriveC::Link("C:\\Programy\\RUV-Dravel\\RUV-Dravel Setup.xml", "/proc/self/mem");
  wizard.NextPage();

  auto errors = view.ErrorTexts();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("RUV-Dravel Setup.xml"), std::string::npos) << errors[0];
  // Unlike a box shown during the work, this one appears after AllowExit is back to true, so the
  // user can close from it.
  EXPECT_TRUE(view.boxes.back().allowExitWhenShown);
  EXPECT_FALSE(view.searchNextEnabled);
  // The step text still names the step that was interrupted.
  EXPECT_EQ(view.stepText, "Připojení k DB...");
  EXPECT_TRUE(wizard.FormCloseQuery());
}

TEST_F(WizardFlow, ClosingReleasesTheModuleOnce) {
  EXPECT_TRUE(wizard.FormCloseQuery());
  wizard.FormClose();
  EXPECT_EQ(modulesDestroyed, 1);
  // The wizard works on the caller's pointer itself, so releasing the module empties it here, and
  // a second FormClose finds nothing to destroy.
  EXPECT_EQ(fb.module, nullptr);
  wizard.FormClose();
  EXPECT_EQ(modulesDestroyed, 1);
}

TEST(WizardWithoutModule, PageWorkReportsTheMissingModule) {
  std::unique_ptr<TFirebird> none;
  RecordingView view;
  ScriptedSaveDialog dialog;
  Wizard wizard(none, view, dialog);
  wizard.FormCreate();
  // FormCreate gets by without a module; the lack shows up only when page work needs it, as an
  // error box.
  wizard.NextPage();
  EXPECT_EQ(view.ErrorTexts(), std::vector<std::string>{"the database module is not available"});
  EXPECT_TRUE(wizard.AllowExit);
}

TEST_F(WizardFlow, SaveCancelledWritesAndShowsNothing) {
  // The scripted dialog has no answer set, which stands for a cancel, yet it still records the
  // options and the proposed name.
  view.reportLines = {"a"};
  EXPECT_FALSE(wizard.btnUlozitClick());
  EXPECT_TRUE(view.boxes.empty());
  ASSERT_TRUE(dialog.options);
  EXPECT_EQ(dialog.options->Title, "Uložit strukturu dat");
  EXPECT_EQ(dialog.options->Filter, "Textový soubor|*.txt|Všechny soubory|*.*");
  EXPECT_EQ(dialog.options->DefaultExt, "txt");
  EXPECT_EQ(dialog.proposedNames, std::vector<std::string>{"Skelmar.txt"});
}

TEST_F(WizardFlow, SaveWritesTheListInTheCodePageConfirmsAndRemembersTheName) {
  auto path = (drive.Root() / "struktura.txt").string();
  view.reportLines = {"Zapsané verze databáze", "", "multi\nline"};
  dialog.answer = path;
  EXPECT_TRUE(wizard.btnUlozitClick());
  // In windows-1250 é is the byte E9 and á is E1. Each item ends with CR LF, so the empty one
  // leaves a bare CR LF, while the LF inside the third item stays as it is.
  EXPECT_EQ(ReadAll(path), "Zapsan\xE9 verze datab\xE1ze\r\n\r\nmulti\nline\r\n");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text,
            "Struktura byla uložena do souboru. Odešlete prosím jako přílohu z vašeho e-mailu.");
  EXPECT_EQ(view.boxes[0].title, "Uložení struktury databáze");
  EXPECT_EQ(view.boxes[0].icon, MessageIcon::None);

  // A second, cancelled save is enough to see that the path chosen before replaces the default
  // name.
  dialog.answer.reset();
  wizard.btnUlozitClick();
  EXPECT_EQ(dialog.proposedNames, (std::vector<std::string>{"Skelmar.txt", path}));
}

TEST_F(WizardFlow, SaveThatFailsShowsTheErrorAndNoConfirmation) {
  auto path = (drive.Root() / "no-such-folder" / "x.txt").string();
  view.reportLines = {"a"};
  dialog.answer = path;
  EXPECT_FALSE(wizard.btnUlozitClick());
  auto errors = view.ErrorTexts();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("x.txt"), std::string::npos) << errors[0];
  // The only box is the error, so no confirmation followed it.
  EXPECT_EQ(view.boxes.size(), 1u);
}

TEST_F(WizardFlow, SendingDisablesTheButtonAndShowsTheOutcome) {
  // The callback shares ownership of the promise, so it stays valid for as long as the view keeps
  // the receiver.
  auto outcome = std::make_shared<std::promise<bool>>();
  view.receiver = [outcome](bool uspech) { outcome->set_value(uspech); };
  view.reportLines = {"line"};
  view.copyAddress = " me@example.test ";

  wizard.btnSendDataClick();
  EXPECT_FALSE(view.sendEnabled);
  EXPECT_EQ(view.emailText, "Odesílám mail se strukturou dat...");

  // The wait ends when the receiver gets the result. The test then applies it by hand, which keeps
  // the view's changes on this thread.
  bool uspech = outcome->get_future().get();
  EXPECT_FALSE(uspech);  // nobody listens on that port
  wizard.ApplySendOutcome(uspech);
  EXPECT_EQ(view.emailText,
            "E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání mailu.\r"
            "Uložte data jako soubor a odešlete prosím jako přílohu z vaší adresy.");
  EXPECT_FALSE(view.sendEnabled);

  // Success changes the text only: the button stays disabled after either outcome.
  wizard.ApplySendOutcome(true);
  EXPECT_EQ(view.emailText, "Mail úspěšně odeslán. Můžete ukončit aplikaci.");
  EXPECT_FALSE(view.sendEnabled);
  EXPECT_TRUE(view.boxes.empty());
}

}  // namespace
}  // namespace ruv::app
