// The headless run: command line, streams and exit status, against temporary drive-C trees and
// (for a completed run) the real Firebird server.
#include "app/core/headless.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/core/send_email_thread.h"
#include "tests/app/support/wizard_fakes.h"
#include "tests/support/firebird_server.h"

namespace ruv::app {
namespace {

using test::SteeredModule;
using test::TempDriveC;

// One command line and the parse it must give. `options` is compared in Headless rows alone, so
// the empty braces in the other rows claim nothing about the options.
struct UsageRow {
  std::vector<std::string> args;
  CommandLine::Kind kind;
  HeadlessOptions options;
};

// The rows fix these rules: help wins even beside --headless; the order of --headless and --save
// is free; --save and --send need --headless, and --cc needs --send. A switch is not taken as a
// file name, so --headless --save --send is bad usage rather than a save to a file called
// "--send".
TEST(HeadlessCommandLine, ParsesAsDocumented) {
  const UsageRow rows[] = {
      {{}, CommandLine::Window, {}},
      {{"-platform", "offscreen"}, CommandLine::Window, {}},
      {{"--help"}, CommandLine::Help, {}},
      {{"--headless", "--help"}, CommandLine::Help, {}},
      {{"-h"}, CommandLine::Help, {}},
      {{"--headless"}, CommandLine::Headless, {}},
      {{"--headless", "--save", "out.txt"}, CommandLine::Headless, {true, "out.txt", false, ""}},
      {{"--save", "a b.txt", "--headless"}, CommandLine::Headless, {true, "a b.txt", false, ""}},
      {{"--headless", "--send"}, CommandLine::Headless, {false, "", true, ""}},
      {{"--headless", "--send", "--cc", "a@x.cz, b@y.cz"},
       CommandLine::Headless,
       {false, "", true, "a@x.cz, b@y.cz"}},
      {{"--headless", "--save", "f", "--send"}, CommandLine::Headless, {true, "f", true, ""}},
      {{"--save", "f"}, CommandLine::BadUsage, {}},
      {{"--send"}, CommandLine::BadUsage, {}},
      {{"--headless", "--save"}, CommandLine::BadUsage, {}},
      {{"--headless", "--save", "--send"}, CommandLine::BadUsage, {}},
      {{"--headless", "--save", ""}, CommandLine::BadUsage, {}},
      {{"--headless", "--cc", "a@x.cz"}, CommandLine::BadUsage, {}},
      {{"--headless", "--bogus"}, CommandLine::BadUsage, {}},
      {{"--headless", "extra"}, CommandLine::BadUsage, {}},
  };
  for (const UsageRow& row : rows) {
    // Brackets keep the borders between arguments visible in a failure message: a file name with a
    // space shows as [a b.txt], an empty argument as [].
    std::string shown;
    for (const auto& a : row.args) shown += "[" + a + "]";
    CommandLine c = ParseCommandLine(row.args);
    EXPECT_EQ(c.kind, row.kind) << shown;
    // The wording of the error is left open; a bad command line must only say something.
    if (row.kind == CommandLine::BadUsage) {
      EXPECT_FALSE(c.error.empty()) << shown;
    }
    if (row.kind != CommandLine::Headless) continue;
    EXPECT_EQ(c.options.save, row.options.save) << shown;
    EXPECT_EQ(c.options.saveFile, row.options.saveFile) << shown;
    EXPECT_EQ(c.options.send, row.options.send) << shown;
    EXPECT_EQ(c.options.copyTo, row.options.copyTo) << shown;
  }
}

// Splits at "\n" and drops it. A final newline adds no element: "a\n" gives one line, while
// "a\n\n" gives "a" and an empty line. Empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Delivery that fails on the local machine, so a run with `send` set tests the failure path
// without any mail leaving it.
DeliverySettings NowhereDelivery() {
  DeliverySettings d;
  d.senderEmail = "sender@example.test";
  d.recipientEmail = "maker@example.test";
  d.smtpServer = "127.0.0.1";
  d.smtpPort = 1;  // nobody listens
  return d;
}

// Googletest builds a new fixture object for each test, so the streams and the `destroyed` count
// start afresh. Diagnostics are collected in `err`, the report in `out`.
class Headless : public ::testing::Test {
 protected:
  // The code page is fixed here instead of coming from the machine's locale, so the bytes of a
  // saved report can be compared with literals.
  int Run(const HeadlessOptions& options = {}, DeliverySettings delivery = NowhereDelivery()) {
    return RunHeadless(options, fb.module, out, err, std::move(delivery),
                       [] { return std::string("windows-1250"); });
  }
  TempDriveC drive;
  // Declared before `fb`, which is given its address: members are destroyed in reverse order, so
  // the counter outlives the module that may still report to it.
  int destroyed = 0;
  SteeredModule fb{true, &destroyed};
  std::ostringstream out, err;
};

TEST_F(Headless, ServiceDownStopsAfterTheServiceLineAndTheBox) {
  // The state must be set before Run. With the service down no program is looked for, so none of
  // the discovery lines follow.
  fb.services->running = false;
  EXPECT_EQ(Run(), kExitStopped);
  EXPECT_EQ(Lines(err.str()), (std::vector<std::string>{
                                  "Stav spuštění služby Firebird - CHYBA !",
                                  "Systémová služba Firebird (ovladač databáze) není spuštěna.",
                                  "Aplikace nemůže bez ovladače dále pokračovat.",
                              }));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(destroyed, 1);  // released as closing the window would
}

// Only the Kestra program is in the tree, so its line alone of the five after the service line
// reads OK. Programs not found do not end the run by themselves: it still reaches the report.
TEST_F(Headless, NoConnectionPrintsTheSixLinesAndTheErrorReport) {
  TempDriveC::Put("C:\\Programy\\RUV-Kestra\\RUV-Kestra.exe");
  EXPECT_EQ(Run(), kExitStopped);
  EXPECT_EQ(Lines(err.str()), (std::vector<std::string>{
                                  "Stav spuštění služby Firebird - OK",
                                  "Aplikace RUV-Orbena Server    - nenalezeno",
                                  "Aplikace RUV-Dravel           - nenalezeno",
                                  "Aplikace RUV-Sůlmo            - nenalezeno",
                                  "Aplikace RUV-Kestra           - OK",
                                  "Soubory pro SSL komunikaci    - nenalezeno",
                              }));
  // The connection error is a line of the report, so it goes to `out`, although the exit status
  // says the run stopped.
  EXPECT_EQ(out.str(), "Chyba připojení databáze!\n");
}

TEST_F(Headless, AnErrorInDiscoveryIsPrintedAndStops) {
  TempDriveC::Put("C:\\Programy\\RUV-Orbena Server\\RUVOrbenaServerLib.dll");
  // /proc/self/mem can be opened, but reading it from the start fails because nothing is mapped at
  // address 0. This gives a read error even for root, whom file modes would not stop.
  TempDriveC::Link("C:\\Programy\\RUV-Orbena Server\\SetupApp.xml", "/proc/self/mem");
  EXPECT_EQ(Run(), kExitStopped);
  auto lines = Lines(err.str());
  // Six discovery lines come first, so the error is the seventh, at index 6. The size is asserted
  // because the next line indexes the vector.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[6].find("SetupApp.xml"), std::string::npos) << lines[6];
  EXPECT_EQ(out.str(), "");
}

// A completed run needs a database: the real server with a small fixture.
class HeadlessWithDatabase : public Headless {
 protected:
  // Called from the test body, once the test has its server. The rows inserted here come back in
  // the report: DBVer as "DBVer: 57", and the protocol number EMS1234-0001 as station 1234.
  void SetUpDatabase(const test::FirebirdServer& server) {
    database = test::CreateFixtureDatabase(server, test::UniqueName("headless"), R"(
      CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(200));
      CREATE TABLE jobs (protocolNumber VARCHAR(20));
      CREATE TABLE ZAKAZNIK (ID INTEGER NOT NULL, NAZEV VARCHAR(40) COLLATE PXW_CSY);
      INSERT INTO UserSetting VALUES ('DBVer', '57');
      INSERT INTO jobs VALUES ('EMS1234-0001');
      COMMIT;
    )");
    ASSERT_FALSE(database.empty());
    // The setup file holds folder and file name apart, and the folder keeps its slash: /data/x.fdb
    // becomes dbPath "/data/" and dbName "x.fdb".
    auto slash = database.find_last_of('/');
    TempDriveC::Put("C:\\Programy\\RUV-Dravel\\RUV-Dravel.exe");
    TempDriveC::Put("C:\\Programy\\RUV-Dravel\\RUV-Dravel Setup.xml",
                    "<?xml version=\"1.0\" encoding=\"windows-1250\"?><RUVDravel><databaze>"
                    "<fbClient>" + server.clientLibrary + "</fbClient><host>" + server.host +
                        "</host><port>" + std::to_string(server.port) + "</port><dbPath>" +
                        database.substr(0, slash + 1) + "</dbPath><dbName>" +
                        database.substr(slash + 1) + "</dbName><uzivatel>" + server.user +
                        "</uzivatel><heslo>" + server.password + "</heslo></databaze></RUVDravel>");
  }
  // The server is looked up again because the test held it in a local variable. `database` stays
  // empty when no fixture was created, and then nothing is dropped.
  void TearDown() override {
    if (auto server = test::ConfiguredFirebirdServer(); server && !database.empty()) {
      fb.module.reset();  // detach before the drop
      test::DropFixtureDatabase(*server, database);
    }
  }
  std::string database;
};

TEST_F(HeadlessWithDatabase, CompletedRunPrintsTheReportAndSaves) {
  RUV_REQUIRE_FIREBIRD(server);
  SetUpDatabase(server);
  auto file = drive.Root() / "report.txt";
  HeadlessOptions options;
  options.save = true;
  options.saveFile = file.string();

  EXPECT_EQ(Run(options), kExitCompleted) << err.str();

  auto report = Lines(out.str());
  // A lower bound that covers the fixed indexes below.
  ASSERT_GE(report.size(), 26u) << out.str();
  EXPECT_EQ(report[0], "Zapsané verze databáze");
  EXPECT_EQ(report[2], "DBVer: 57");
  EXPECT_EQ(report[8], "Stanice: 1234");
  // Lines drops the last newline, so an empty last element means that the output ends with a blank
  // line.
  EXPECT_EQ(report.back(), "");
  auto diagnostics = Lines(err.str());
  // The six discovery lines, then one message about the save.
  ASSERT_EQ(diagnostics.size(), 7u) << err.str();
  EXPECT_EQ(diagnostics[6],
            "Struktura byla uložena do souboru. Odešlete prosím jako přílohu z vašeho e-mailu.");
  // Binary mode keeps the bytes as they are on disk, line ends included.
  std::ifstream saved(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(saved), {}};
  // The heading has 22 characters, one byte each in windows-1250, and CR LF makes 24. On `out` the
  // same heading is UTF-8.
  EXPECT_EQ(bytes.substr(0, 24), "Zapsan\xE9 verze datab\xE1ze\r\n");
}

// Both deliveries fail in one run. The messages for both must appear, which shows that a failed
// save does not keep the mail from being tried.
TEST_F(HeadlessWithDatabase, FailedSaveOrSendStops) {
  RUV_REQUIRE_FIREBIRD(server);
  SetUpDatabase(server);
  HeadlessOptions options;
  options.save = true;
  options.saveFile = (drive.Root() / "missing-folder" / "r.txt").string();
  options.send = true;
  options.copyTo = "me@example.test";

  EXPECT_EQ(Run(options), kExitStopped);

  auto diagnostics = Lines(err.str());
  // Six discovery lines, at least one for the save and two for the mail make nine. The mail lines
  // are counted from the end, so extra lines in between do not matter.
  ASSERT_GE(diagnostics.size(), 9u) << err.str();
  EXPECT_NE(diagnostics[6].find("r.txt"), std::string::npos) << diagnostics[6];
  EXPECT_EQ(diagnostics[diagnostics.size() - 2],
            "E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání mailu.");
  EXPECT_EQ(diagnostics.back(),
            "Uložte data jako soubor a odešlete prosím jako přílohu z vaší adresy.");
}

}  // namespace
}  // namespace ruv::app
