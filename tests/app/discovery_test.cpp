// Settings discovery over temporary drive-C trees, with the service steered by the test.
#include "app/core/discovery.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <system_error>

#include "mail/openssl_folder.h"
#include "ruv_build_config.h"
#include "tests/app/support/wizard_fakes.h"

namespace ruv::app {
namespace {

using test::RecordingView;
using test::SteeredModule;
using test::TempDriveC;

// The four product folders in table order, indexes 0 to 3. The trailing backslash is needed,
// because library names are appended directly.
constexpr const char* kOrbena = "C:\\Programy\\RUV-Orbena Server\\";
constexpr const char* kDravel = "C:\\Programy\\RUV-Dravel\\";
constexpr const char* kSulmo = "C:\\Programy\\RUV-Sůlmo\\";
constexpr const char* kKestra = "C:\\Programy\\RUV-Kestra\\";

// Product i (table order) installed, with or without the two libraries and a setup file.
void Install(int i) { TempDriveC::Put(kProducts[i].Marker); }
// Does not need Install first, so a row can place libraries in a product without its marker. With
// both false only kLibEay is written.
void Libraries(int i, bool both = true) {
  TempDriveC::Put(std::string(kProducts[i].Folder) + kLibEay);
  if (both) TempDriveC::Put(std::string(kProducts[i].Folder) + kSslEay);
}
// Sets the host alone, so a test can tell from it whose file was read. The text goes into the XML
// unescaped.
void SetupFile(int i, const std::string& host) {
  TempDriveC::Put(kProducts[i].SetupFile,
                  "<?xml version=\"1.0\"?><Setup><databaze><host>" + host +
                      "</host></databaze></Setup>");
}

// googletest builds a new fixture for each test, so settings, view and flag start fresh. The
// OpenSSL library path lies outside the fixture and has to be set by hand.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view gets the flag's address so that its value during the run can be checked, not just
    // the value left at the end.
    view.allowExit = &AllowExit;
    // A value no test expects discovery to choose: "stale" afterwards means the path was not
    // touched, while "" means it was reset.
    IdOpenSSLSetLibPath("stale");
  }
  // Works on the fixture's own objects, so a second call in one test starts from what the first
  // one left.
  void Run() { SearchSystemSettings(*fb.module, Nastaveni, view, AllowExit); }

  TempDriveC drive;
  SteeredModule fb{true};
  TNastaveni Nastaveni;
  RecordingView view;
  bool AllowExit = true;
};

TEST_F(Discovery, ServiceDownGivesOneLineAndTheErrorBoxAndTouchesNothingElse) {
  Install(0);
  Libraries(0);
  fb.services->running = false;
  // These values differ from the defaults, so an unwanted reset would show. SvcStatus starts true
  // for the opposite reason: the false expected below proves that it was written.
  Nastaveni.ROServer = true;
  Nastaveni.SSLPath = "C:\\earlier\\";
  Nastaveni.Databaze.Host = "earlier-host";
  Nastaveni.Databaze.SvcStatus = true;

  Run();

  EXPECT_EQ(view.statusLines, std::vector<std::string>{"Stav spuštění služby Firebird - CHYBA !"});
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text,
            "Systémová služba Firebird (ovladač databáze) není spuštěna.\r"
            "Aplikace nemůže bez ovladače dále pokračovat.");
  EXPECT_EQ(view.boxes[0].title, "Závažná chyba");
  EXPECT_EQ(view.boxes[0].icon, MessageIcon::Error);
  EXPECT_FALSE(view.boxes[0].error);
  EXPECT_FALSE(view.boxes[0].allowExitWhenShown);  // the box is part of the running work
  // Only the first step is begun; the empty text after it is the step display being cleared.
  EXPECT_EQ(view.stepTexts, (std::vector<std::string>{"Firebird Service", ""}));
  EXPECT_FALSE(view.searchNextEnabled);
  // The flag is false while the box is shown and true again here, so the run has to restore it on
  // this early way out too.
  EXPECT_TRUE(AllowExit);
  EXPECT_FALSE(Nastaveni.Databaze.SvcStatus);
  EXPECT_TRUE(Nastaveni.ROServer);
  EXPECT_EQ(Nastaveni.SSLPath, "C:\\earlier\\");
  EXPECT_EQ(Nastaveni.Databaze.Host, "earlier-host");
  // The early end comes before the library path is set, not even to the empty path.
  EXPECT_EQ(IdOpenSSLGetLibPath(), "stale");
}

TEST_F(Discovery, NothingInstalledGivesTheSixLinesAndTheDefaults) {
  Run();

  EXPECT_EQ(view.statusLines, (std::vector<std::string>{
                                  "Stav spuštění služby Firebird - OK",
                                  "Aplikace RUV-Orbena Server    - nenalezeno",
                                  "Aplikace RUV-Dravel           - nenalezeno",
                                  "Aplikace RUV-Sůlmo            - nenalezeno",
                                  "Aplikace RUV-Kestra           - nenalezeno",
                                  "Soubory pro SSL komunikaci    - nenalezeno",
                              }));
  EXPECT_EQ(view.stepTexts, (std::vector<std::string>{"Firebird Service", "Aplikace Valtemo...",
                                                      "SSL knihovny...", "Připojení k DB...",
                                                      ""}));
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_TRUE(view.searchNextEnabled);
  EXPECT_TRUE(AllowExit);
  // Finding no libraries still replaces "stale" with the empty path.
  EXPECT_EQ(IdOpenSSLGetLibPath(), "");
  const TDatabazeSetup& d = Nastaveni.Databaze;
  EXPECT_TRUE(d.SvcStatus);
  EXPECT_EQ(d.FBClient, "");
  EXPECT_EQ(d.Host, "localhost");
  EXPECT_EQ(d.Port, 3050);
  EXPECT_EQ(d.UserName, "SYSDBA");
  // Compared with the build's constant, so the test follows a change of the default.
  EXPECT_EQ(d.Password, ruv::build::kDbDefaultPassword);
  EXPECT_EQ(d.Charset, "WIN1250");
  EXPECT_EQ(d.Protocol, "firebird-2.5");
  EXPECT_EQ(d.Adresar, "C:\\Databaze\\");
  EXPECT_EQ(d.Soubor, "RUV-ORBENA.FDB");
  EXPECT_EQ(d.Interval, 0);
}

TEST_F(Discovery, EveryProductInstalledGivesOkLinesInTableOrder) {
  for (int i = 0; i < 4; ++i) Install(i);
  // Only the last product gets libraries, so the search has to pass over three installed products
  // to reach them.
  Libraries(3);
  Run();
  EXPECT_EQ(view.statusLines, (std::vector<std::string>{
                                  "Stav spuštění služby Firebird - OK",
                                  "Aplikace RUV-Orbena Server    - OK",
                                  "Aplikace RUV-Dravel           - OK",
                                  "Aplikace RUV-Sůlmo            - OK",
                                  "Aplikace RUV-Kestra           - OK",
                                  "Soubory pro SSL komunikaci    - OK",
                              }));
  EXPECT_TRUE(Nastaveni.ROServer && Nastaveni.RUVDravel && Nastaveni.RUVSulmo &&
              Nastaveni.RUVKestra);
  EXPECT_EQ(Nastaveni.SSLPath, kKestra);
  EXPECT_EQ(IdOpenSSLGetLibPath(), kKestra);
}

// One arrangement of files with its expected outcome. installed follows the table order, and an
// empty sslPath means that no folder was chosen.
struct PrecedenceRow {
  const char* name;
  // A function, not ready-made files: the rows are built before any test runs, when the fixture's
  // temporary drive does not exist yet.
  std::function<void()> arrange;
  std::array<bool, 4> installed;
  std::string sslPath;
  std::string host;
};

// googletest finds this by the argument's type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const PrecedenceRow& row, std::ostream* os) { *os << row.name; }

class DiscoveryPrecedence : public Discovery,
                            public ::testing::WithParamInterface<PrecedenceRow> {};

TEST_P(DiscoveryPrecedence, ChoosesAsTheTableOrderSays) {
  const PrecedenceRow& row = GetParam();
  row.arrange();
  Run();
  EXPECT_EQ((std::array<bool, 4>{Nastaveni.ROServer, Nastaveni.RUVDravel, Nastaveni.RUVSulmo,
                                 Nastaveni.RUVKestra}),
            row.installed);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(view.statusLines.at(1 + i),
              StatusLine(kProducts[i].Label, row.installed[i] ? "- OK" : "- nenalezeno"));
  // The chosen folder has to reach both the settings and the OpenSSL library path.
  EXPECT_EQ(Nastaveni.SSLPath, row.sslPath);
  EXPECT_EQ(IdOpenSSLGetLibPath(), row.sslPath);
  EXPECT_EQ(view.statusLines.at(5),
            StatusLine("Soubory pro SSL komunikaci", row.sslPath.empty() ? "- nenalezeno" : "- OK"));
  EXPECT_EQ(Nastaveni.Databaze.Host, row.host);
  EXPECT_TRUE(view.searchNextEnabled);
  EXPECT_TRUE(view.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiscoveryPrecedence,
    ::testing::Values(
        PrecedenceRow{"first_without_libraries_second_with_both",
                      [] {
                        // Product 0 is installed but has no libraries, so the search goes on to
                        // product 1.
                        Install(0);
                        Install(1);
                        Libraries(1);
                      },
                      {true, true, false, false}, kDravel, "localhost"},
        PrecedenceRow{"first_installed_with_both_wins",
                      [] {
                        // Products 0 and 3 both qualify; the earlier one supplies the path, yet
                        // both are reported as installed.
                        Install(0);
                        Libraries(0);
                        Install(3);
                        Libraries(3);
                      },
                      {true, false, false, true}, kOrbena, "localhost"},
        PrecedenceRow{"libraries_without_marker_not_chosen",
                      [] {
                        // Product 0 has both libraries but no marker, and product 1 has the marker
                        // but no libraries, so neither is chosen.
                        Libraries(0);
                        Install(1);
                      },
                      {false, true, false, false}, "", "localhost"},
        PrecedenceRow{"only_one_library_not_chosen",
                      [] {
                        Install(0);
                        // One library is not enough: product 0 is passed over for product 2, which
                        // has both.
                        Libraries(0, false);
                        Install(2);
                        Libraries(2);
                      },
                      {true, false, true, false}, kSulmo, "localhost"},
        PrecedenceRow{"libraries_as_links_count",
                      [] {
                        Install(1);
                        // Both names lead to one real file, so only the names in the product
                        // folder and the kind of their target matter.
                        auto lib = TempDriveC::Put("C:\\lib\\real.dll");
                        TempDriveC::Link(std::string(kDravel) + kLibEay, lib);
                        TempDriveC::Link(std::string(kDravel) + kSslEay, lib);
                      },
                      {false, true, false, false}, kDravel, "localhost"},
        PrecedenceRow{"library_folders_do_not_count",
                      [] {
                        Install(1);
                        // Folders bearing the library names: a test for mere existence would
                        // accept them.
                        TempDriveC::Folder(std::string(kDravel) + kLibEay);
                        TempDriveC::Folder(std::string(kDravel) + kSslEay);
                      },
                      {false, true, false, false}, "", "localhost"},
        PrecedenceRow{"first_of_two_setup_files_read",
                      [] {
                        // Both products have a marker and a setup file, and the host shows that
                        // the earlier one was read.
                        Install(1);
                        SetupFile(1, "dravel-db");
                        Install(3);
                        SetupFile(3, "kestra-db");
                      },
                      {false, true, false, true}, "", "dravel-db"},
        PrecedenceRow{"setup_file_without_marker_ignored",
                      [] {
                        // Product 0 comes first in the table, but without its marker its setup
                        // file must not supply the host.
                        SetupFile(0, "orbena-db");
                        Install(2);
                        SetupFile(2, "sulmo-db");
                      },
                      {false, false, true, false}, "", "sulmo-db"},
        PrecedenceRow{"only_setup_file_without_marker_gives_defaults",
                      [] { SetupFile(0, "orbena-db"); }, {false, false, false, false}, "",
                      "localhost"},
        PrecedenceRow{"installed_without_setup_file_passes_on",
                      [] {
                        // A missing setup file does not end the search; the next installed
                        // product's file is used.
                        Install(0);
                        Install(2);
                        SetupFile(2, "sulmo-db");
                      },
                      {true, false, true, false}, "", "sulmo-db"},
        PrecedenceRow{"later_setup_files_are_not_opened",
                      [] {
                        Install(0);
                        SetupFile(0, "orbena-db");
                        Install(1);
                        // Opening this link works but reading it fails, as
                        // UnreadableSetupFileEndsDiscoveryWithTheErrorAndTheGuardUp relies on. Had
                        // product 1's file been read after product 0's, the run would throw.
                        TempDriveC::Link(kProducts[1].SetupFile, "/proc/self/mem");
                      },
                      {true, true, false, false}, "", "orbena-db"},
        PrecedenceRow{"product_folder_that_is_a_file",
                      [] {
                        // A plain file stands where the folder should be, so looking up anything
                        // below it fails. That must count as "not installed" and not stop the run,
                        // so product 2 is still found.
                        TempDriveC::Put("C:\\Programy\\RUV-Dravel", "not a folder");
                        Install(2);
                      },
                      {false, false, true, false}, "", "localhost"},
        PrecedenceRow{"marker_links",
                      [] {
                        // Four kinds of marker: a link to a file counts, while a dangling link, a
                        // folder and a link to a folder do not. Putting the file also creates the
                        // folder that the last link points to.
                        auto target = TempDriveC::Put("C:\\elsewhere\\lib.dll");
                        TempDriveC::Link(kProducts[0].Marker, target);
                        TempDriveC::Link(kProducts[1].Marker, "/nonexistent/target");
                        TempDriveC::Folder(kProducts[2].Marker);
                        TempDriveC::Link(kProducts[3].Marker, TempDriveC::Native("C:\\elsewhere"));
                      },
                      {true, false, false, false}, "", "localhost"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, RunAgainRebuildsTheListResetsTheDefaultsAndKeepsAnEarlierClientPath) {
  Install(0);
  Libraries(0);
  // The first run gets a client path, host and port that all differ from the defaults.
  TempDriveC::Put(kProducts[0].SetupFile,
                  "<r><databaze><fbClient>/opt/fb/libfbclient.so</fbClient><host>first</host>"
                  "<port>3051</port></databaze></r>");
  Run();
  ASSERT_EQ(Nastaveni.Databaze.FBClient, "/opt/fb/libfbclient.so");
  ASSERT_EQ(Nastaveni.Databaze.Host, "first");
  ASSERT_EQ(Nastaveni.SSLPath, kOrbena);

  // With one of its two libraries gone, product 0 no longer qualifies, so the path from the first
  // run has to be cleared.
  std::filesystem::remove(TempDriveC::Native(std::string(kOrbena) + kSslEay));
  Install(3);
  // The new file names only the user. Host and port therefore fall back to localhost and 3050
  // instead of keeping "first" and 3051.
  TempDriveC::Put(kProducts[0].SetupFile, "<r><databaze><uzivatel>RUV</uzivatel></databaze></r>");
  Nastaveni.Databaze.Charset = "UTF8";  // reset by the defaults as well
  Run();

  // Six lines, not twelve: the second run does not append to the first run's list.
  EXPECT_EQ(view.statusLines.size(), 6u);
  EXPECT_EQ(view.statusLines[4], "Aplikace RUV-Kestra           - OK");
  EXPECT_TRUE(Nastaveni.RUVKestra);
  EXPECT_EQ(Nastaveni.SSLPath, "");
  EXPECT_EQ(IdOpenSSLGetLibPath(), "");
  // The exception to the reset: the client path stays although the new setup file does not mention
  // it.
  EXPECT_EQ(Nastaveni.Databaze.FBClient, "/opt/fb/libfbclient.so");
  EXPECT_EQ(Nastaveni.Databaze.Host, "localhost");
  EXPECT_EQ(Nastaveni.Databaze.Port, 3050);
  EXPECT_EQ(Nastaveni.Databaze.UserName, "RUV");
  EXPECT_EQ(Nastaveni.Databaze.Charset, "WIN1250");
}

TEST_F(Discovery, ServiceDownAfterAGoodRunChangesOnlyTheServiceState) {
  Install(1);
  Libraries(1);
  SetupFile(1, "dravel-db");
  Run();
  ASSERT_TRUE(view.searchNextEnabled);
  // A copy taken between the runs, against which the second run is compared.
  TNastaveni before = Nastaveni;

  fb.services->running = false;
  Run();

  // The good run's six lines are gone, replaced by the single failure line.
  EXPECT_EQ(view.statusLines, std::vector<std::string>{"Stav spuštění služby Firebird - CHYBA !"});
  EXPECT_FALSE(Nastaveni.Databaze.SvcStatus);
  EXPECT_EQ(Nastaveni.RUVDravel, before.RUVDravel);
  EXPECT_EQ(Nastaveni.SSLPath, before.SSLPath);
  EXPECT_EQ(Nastaveni.Databaze.Host, "dravel-db");
  EXPECT_EQ(IdOpenSSLGetLibPath(), kDravel);
  EXPECT_EQ(view.stepText, "");
}

TEST_F(Discovery, UnreadableSetupFileEndsDiscoveryWithTheErrorAndTheGuardUp) {
  Install(0);
  // On Linux a read of /proc/self/mem from offset 0 fails, because no memory is mapped there. This
  // gives a file that opens but cannot be read, whatever rights the test runs with.
  TempDriveC::Link(kProducts[0].SetupFile, "/proc/self/mem");
  EXPECT_THROW(Run(), std::system_error);
  // The step text is not cleared when the error leaves the run; it still names the step that
  // failed.
  EXPECT_EQ(view.stepText, "Připojení k DB...");
  EXPECT_FALSE(view.searchNextEnabled);
  // The flag is true again even though an exception ended the run.
  EXPECT_TRUE(AllowExit);
  // All six lines were already written when the setup file was read, so the failure costs none of
  // them.
  EXPECT_EQ(view.statusLines.size(), 6u);
}

TEST(StatusLine, PadsTheLabelToThirtyCharactersNotBytes) {
  // The label has 18 characters but 19 bytes, as "ů" takes two in UTF-8. Padding to 30 characters
  // adds 12 spaces; counting bytes would add 11 and shift the column.
  EXPECT_EQ(StatusLine("Aplikace RUV-Sůlmo", "- OK"), "Aplikace RUV-Sůlmo            - OK");
  // Eleven two-byte letters need 19 spaces; counted as 22 bytes they would get only 8.
  EXPECT_EQ(StatusLine("ěščřžýáíéůú", "x"), "ěščřžýáíéůú" + std::string(19, ' ') + "x");
  // At exactly 30 characters no space is added, and the longer label below is not cut.
  EXPECT_EQ(StatusLine(std::string(30, 'a'), "x"), std::string(30, 'a') + "x");
  EXPECT_EQ(StatusLine(std::string(31, 'a'), "x"), std::string(31, 'a') + "x");
}

}  // namespace
}  // namespace ruv::app
