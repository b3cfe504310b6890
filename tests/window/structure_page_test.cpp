// The structure page offscreen against the real server: the report in lstStruktura, the
// progress bar following the tables, and the states of btnStrukturaNext and btnSendData.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/window/main_window.h"
#include "tests/app/support/wizard_fakes.h"
#include "tests/support/firebird_server.h"

namespace ruv::window {
namespace {

// Collects the texts so that no modal box blocks the test. Messages and errors are kept apart
// because the tests tell a failed connection, which shows neither, from a failed statement, which
// shows an error.
class ReportBoxes : public app::MessageBoxes {
 public:
  void ShowMessage(const std::string& text, const std::string&, app::MessageIcon) override {
    messages.push_back(text);
  }
  void ShowError(const std::string& message) override { errors.push_back(message); }
  std::vector<std::string> messages, errors;
};

// The report queries both tables, so a database needs them for a complete run. They also count as
// tables in the progress: two steps with these alone, three with one more.
const std::string kTables =
    "CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(255));\n"
    "CREATE TABLE jobs (protocolNumber VARCHAR(20));\n";

// Runs the page against real databases but writes the connection data directly into the wizard, so
// no discovery is needed. Each test makes its database, calls Discovered and then
// EnterStructurePage.
class StructurePage : public ::testing::Test {
 protected:
  void SetUp() override {
    RUV_REQUIRE_FIREBIRD(s);
    server_ = s;
    window_ = std::make_unique<TfrmMain>(fb_.module, WindowServices{&boxes_, &dialog_},
                                         app::DeliverySettings{},
                                         [] { return std::string("windows-1250"); });
    window_->show();
    QCoreApplication::processEvents();
    // Records each change of the bar, since the work is over before a test can look. The lambda
    // writes to positions_, which is declared after the window and would be destroyed before it,
    // so TearDown has to remove the window first.
    QObject::connect(window_->ProgressBar, &QProgressBar::valueChanged,
                     [this](int value) { positions_.push_back(value); });
  }

  void TearDown() override {
    window_.reset();
    fb_.module.reset();  // detach before the databases go
    for (const auto& path : databases_) test::DropFixtureDatabase(server_, path);
  }

  // Returns an empty path on failure and then registers nothing, so TearDown drops only databases
  // that were created. Callers must check the result before they use it.
  std::string MakeDatabase(const std::string& script) {
    std::string path = test::CreateFixtureDatabase(server_, test::UniqueName("page"), script);
    if (!path.empty()) databases_.push_back(path);
    return path;
  }

  // What discovery would have found for the database at `path`.
  void Discovered(const std::string& path) {
    TDatabazeSetup& d = window_->wizard().Nastaveni.Databaze;
    d.FBClient = server_.clientLibrary;
    d.Host = server_.host;
    d.Port = server_.port;
    d.UserName = server_.user;
    d.Password = server_.password;
    // The directory keeps its trailing slash, so directory and file name joined give the path
    // again.
    d.Adresar = path.substr(0, path.find_last_of('/') + 1);
    d.Soubor = path.substr(path.find_last_of('/') + 1);
  }

  // The user selects the tab "Struktura" (from another page).
  void EnterStructurePage() {
    // Selecting the current tab again emits no signal and would run no work, so the page is left
    // first, for one that does nothing on entry.
    if (window_->pgcMain->currentIndex() == app::kPageStruktura)
      window_->pgcMain->setCurrentIndex(app::kPageUvod);
    // Cleared after leaving and just before entering, so that the positions belong to this run
    // alone.
    positions_.clear();
    window_->pgcMain->setCurrentIndex(app::kPageStruktura);
    QCoreApplication::processEvents();
  }

  std::vector<std::string> ListLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < window_->lstStruktura->count(); ++i)
      lines.push_back(window_->lstStruktura->item(i)->text().toStdString());
    return lines;
  }

  test::FirebirdServer server_;
  test::SteeredModule fb_;
  ReportBoxes boxes_;
  test::ScriptedSaveDialog dialog_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<int> positions_;
  std::vector<std::string> databases_;
};

TEST_F(StructurePage, ShowsTheReportAndEnablesTheButtons) {
  const std::string path = MakeDatabase(
      kTables +
      "CREATE TABLE ZAKAZNIK (ID INTEGER NOT NULL, NAZEV VARCHAR(40) COLLATE PXW_CSY);\n"
      "COMMENT ON COLUMN ZAKAZNIK.NAZEV IS 'Název\nna dva řádky';\n"
      "INSERT INTO UserSetting VALUES ('DBVer', '57');\n"
      "INSERT INTO jobs VALUES ('EMS1234-0001');\n");
  ASSERT_FALSE(path.empty());
  Discovered(path);

  EnterStructurePage();

  const std::vector<std::string> lines = ListLines();
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "Zapsané verze databáze");
  EXPECT_EQ(lines[2], "DBVer: 57");
  // The station number is cut out of the protocol number: EMS1234-0001 gives 1234.
  EXPECT_EQ(lines[8], "Stanice: 1234");
  EXPECT_EQ(lines[14], "Tabulka: ZAKAZNIK");
  EXPECT_EQ(lines[16], "Struktura tabulek tříděna dle názvu sloupce!");
  // Properties that a column lacks stay as empty fields, so the semicolons keep their positions.
  // ID comes before NAZEV because columns are sorted by name.
  EXPECT_EQ(lines[39], "ID;INTEGER;NOT NULL;;;;;;");
  // A description over two lines stays one item of the list.
  EXPECT_EQ(lines[40], "NAZEV;VARCHAR(40);;WIN1250;PXW_CSY;;;Název\nna dva řádky;");
  EXPECT_EQ(lines[41], "");

  EXPECT_TRUE(window_->btnStrukturaNext->isEnabled());
  EXPECT_TRUE(window_->btnSendData->isEnabled());
  EXPECT_EQ(window_->ProgressBar->maximum(), 3);
  EXPECT_EQ(window_->ProgressBar->value(), 0);
  // The bar moved through the tables while the page was built.
  EXPECT_EQ(positions_, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_TRUE(window_->wizard().AllowExit);
  EXPECT_TRUE(boxes_.messages.empty());
  EXPECT_TRUE(boxes_.errors.empty());

  // "Pokračovat" leads on to the delivery page and runs nothing there.
  window_->btnStrukturaNext->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->pgcMain->currentIndex(), app::kPageOdeslani);
  EXPECT_EQ(window_->lstStruktura->count(), 42);
}

TEST_F(StructurePage, TabSelectedBeforeDiscoveryShowsTheErrorLineAlone) {
  EnterStructurePage();  // nothing discovered: no client library path

  EXPECT_EQ(ListLines(), std::vector<std::string>{"Chyba připojení databáze!"});
  EXPECT_FALSE(window_->btnStrukturaNext->isEnabled());
  EXPECT_FALSE(window_->btnSendData->isEnabled());
  EXPECT_TRUE(boxes_.messages.empty()) << "a failed connection shows no message box";
  EXPECT_TRUE(boxes_.errors.empty());
  EXPECT_TRUE(window_->wizard().AllowExit);
}

// A failed connection must not leave the previous report on view or ready to be sent.
TEST_F(StructurePage, EnteringAgainAfterAFullReportReplacesIt) {
  const std::string path = MakeDatabase(kTables);
  ASSERT_FALSE(path.empty());
  Discovered(path);
  EnterStructurePage();
  ASSERT_TRUE(window_->btnSendData->isEnabled());
  ASSERT_GT(window_->lstStruktura->count(), 1);

  // Only the file name changes, so the server and the login stay valid and just the database
  // cannot be opened.
  window_->wizard().Nastaveni.Databaze.Soubor = "missing.fdb";
  EnterStructurePage();

  EXPECT_EQ(ListLines(), std::vector<std::string>{"Chyba připojení databáze!"});
  EXPECT_FALSE(window_->btnStrukturaNext->isEnabled());
  EXPECT_FALSE(window_->btnSendData->isEnabled());
}

// Here the connection succeeds and a query fails halfway. Unlike a failed connection, this raises
// an error box and leaves the lines written so far in the list.
TEST_F(StructurePage, FailedStatementShowsTheErrorBoxAndKeepsTheLines) {
  const std::string path = MakeDatabase(  // no jobs
      "CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(255));\n");
  ASSERT_FALSE(path.empty());
  Discovered(path);

  EnterStructurePage();

  ASSERT_EQ(boxes_.errors.size(), 1u);
  // Firebird stores unquoted names in capitals, so the message names the missing table as JOBS.
  EXPECT_NE(boxes_.errors[0].find("JOBS"), std::string::npos) << boxes_.errors[0];
  const std::vector<std::string> lines = ListLines();
  // Six lines of the versions block, indices 0 to 5, then the heading of the stations and its
  // underline; the query for the stations fails before it adds a line.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6], "Seznam použitých stanic");
  // The buttons keep their state: btnStrukturaNext as created, btnSendData too.
  EXPECT_FALSE(window_->btnStrukturaNext->isEnabled());
  EXPECT_TRUE(window_->btnSendData->isEnabled());
  EXPECT_TRUE(window_->wizard().AllowExit);
}

}  // namespace
}  // namespace ruv::window
