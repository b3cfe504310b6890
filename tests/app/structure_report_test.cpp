// The structure report against the real server: layout, type texts, stations, connection and
// statement failures, progress, buttons and the close guard.
#include "app/core/structure_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/ZDbcError.h"
#include "db/dm_Firebird.h"
#include "tests/app/support/report_test_support.h"
#include "tests/support/firebird_server.h"

namespace ruv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// The report reads its versions from this table and its stations from jobs, so a script without
// either one ends in a statement error. The names are unquoted, so the server stores them in
// capitals and the report lists USERSETTING and JOBS.
const std::string kUserSettingTable =
    "CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(255));\n";
const std::string kJobsTable = "CREATE TABLE jobs (protocolNumber VARCHAR(20));\n";
const std::string kHeader = "NAME;TYPE;NULL;CHARSET;COLLATION;DEFAULT;CHECK;DESCRIPTION";
// As many dashes as the header has characters. The header doesn't end in a semicolon, but each
// column row does: its eight fields are each closed by one.
const std::string kHeaderRule(58, '-');

// The lines every successful report starts with, up to its station list.
std::vector<std::string> VersionLines(const std::string& db, const std::string& sulmo,
                                      const std::string& server) {
  // Six lines, the last one blank. A version with no value leaves its label with the blank after
  // the colon, as in "SulmoDBVer: ".
  return {"Zapsané verze databáze", "----------------------", "DBVer: " + db,
          "SulmoDBVer: " + sulmo,   "ServerDBVer: " + server,  ""};
}

// Each test makes its own databases with MakeDatabase, runs the report through Build and reads the
// result from the recorder sink_. One TFirebird serves all builds of a test, so a test with
// several builds also checks the change from one database to another.
class StructureReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RUV_REQUIRE_FIREBIRD(s);
    server_ = s;
    // The test keeps its share of the services after handing them to TFirebird, so it can stop the
    // service between builds and see which machines were asked about.
    services_ = std::make_shared<ReportServices>();
    firebird_ = std::make_unique<TFirebird>(services_);
    // The recorder gets the address of the flag, not its value, so it can look at the close guard
    // during each call from the report. That is how guardUpAtSomeCall catches a guard that was up
    // only for a while.
    sink_.WatchCloseGuard(&allowExit_);
  }

  void TearDown() override {
    firebird_.reset();  // detach before the databases go
    for (const auto& path : databases_) DropFixtureDatabase(server_, path);
  }

  // Gives back an empty path when the database could not be created, so callers assert on it
  // before building. Only databases that exist are noted for TearDown to drop.
  std::string MakeDatabase(const std::string& script, const std::string& charset = "WIN1250") {
    std::string path = CreateFixtureDatabase(server_, UniqueName("report"), script, charset);
    if (!path.empty()) databases_.push_back(path);
    return path;
  }

  TDatabazeSetup SetupFor(const std::string& path) const { return ReportSetupFor(server_, path); }

  // Forgets the calls of an earlier build but not the button state or the progress maximum.
  // FailedStatementKeepsTheLinesAndRaises depends on these surviving from one build to the next.
  void Build(const TDatabazeSetup& setup) {
    sink_.ForgetCalls();
    // Starts each build from the same flag, so a check afterwards speaks of this build and not of
    // the one before.
    allowExit_ = true;
    app::ReadDatabaseStructure(*firebird_, setup, sink_, allowExit_);
  }

  // Builds and expects the statement error; returns its text.
  std::string BuildExpectingStatementError(const TDatabazeSetup& setup) {
    // Only EZSQLException is caught. Another kind of exception leaves the test body and gtest
    // reports it as a failure of its own.
    try {
      Build(setup);
    } catch (const EZSQLException& e) {
      return e.what();
    }
    // FAIL() would not compile here, since it returns without a value and this function returns a
    // string.
    ADD_FAILURE() << "the build did not raise EZSQLException";
    return {};
  }

  FirebirdServer server_;
  std::shared_ptr<ReportServices> services_;
  std::unique_ptr<TFirebird> firebird_;
  ReportRecorder sink_;
  bool allowExit_ = true;
  std::vector<std::string> databases_;
};

// The four protocol numbers give two stations: both EMS1234 numbers give 1234, which is listed
// once, EMS414243001 gives 414243, which is left out, and EMS567890001 gives 567890. No SulmoDBVer
// row is inserted, so that label stays empty. HODNOTA comes before PROMENNA although it is
// declared second, because columns are sorted by name.
TEST_F(StructureReportTest, WorkedExampleReadsLineByLine) {
  const std::string path = MakeDatabase(
      kUserSettingTable + kJobsTable +
      "CREATE TABLE ZAKAZNIK (ID INTEGER NOT NULL, NAZEV VARCHAR(40) COLLATE PXW_CSY);\n"
      "INSERT INTO UserSetting VALUES ('DBVer', '57');\n"
      "INSERT INTO UserSetting VALUES ('ServerDBVer', '12');\n"
      "INSERT INTO jobs VALUES ('EMS1234-0001');\n"
      "INSERT INTO jobs VALUES ('EMS1234-0002');\n"
      "INSERT INTO jobs VALUES ('EMS414243001');\n"
      "INSERT INTO jobs VALUES ('EMS567890001');\n");
  ASSERT_FALSE(path.empty());

  Build(SetupFor(path));

  const std::vector<std::string> expected = {
      "Zapsané verze databáze",
      "----------------------",
      "DBVer: 57",
      "SulmoDBVer: ",
      "ServerDBVer: 12",
      "",
      "Seznam použitých stanic",
      "-----------------------",
      "Stanice: 1234",
      "Stanice: 567890",
      "",
      "Seznam tabulek databáze",
      "-----------------------",
      "Tabulka: JOBS",
      "Tabulka: USERSETTING",
      "Tabulka: ZAKAZNIK",
      "",
      "Struktura tabulek tříděna dle názvu sloupce!",
      "============================================",
      "",
      "",
      "Struktura tabulky JOBS:",
      "",
      kHeader,
      kHeaderRule,
      "PROTOCOLNUMBER;VARCHAR(20);;WIN1250;WIN1250;;;;",
      "",
      "",
      "Struktura tabulky USERSETTING:",
      "",
      kHeader,
      kHeaderRule,
      "HODNOTA;VARCHAR(255);;WIN1250;WIN1250;;;;",
      "PROMENNA;VARCHAR(40);;WIN1250;WIN1250;;;;",
      "",
      "",
      "Struktura tabulky ZAKAZNIK:",
      "",
      kHeader,
      kHeaderRule,
      "ID;INTEGER;NOT NULL;;;;;;",
      "NAZEV;VARCHAR(40);;WIN1250;PXW_CSY;;;;",
      "",
  };
  EXPECT_THAT(sink_.lines, ElementsAreArray(expected));
  // The progress follows the tables and returns to 0; the buttons come on at the end.
  EXPECT_THAT(sink_.calls, ElementsAre("clear", "pos 0", "max 3", "pos 1", "pos 2", "pos 3",
                                       "pos 0", "buttons on"));
  EXPECT_TRUE(allowExit_);
  EXPECT_FALSE(sink_.guardUpAtSomeCall) << "the close guard was up while the report was built";
  EXPECT_TRUE(firebird_->IsDatabaseOpen()) << "slot 0 stays connected after the report";
}

// The row starts at the type and goes on with null, character set, collation, default, check and
// description. "INTEGER;NOT NULL;;;;;;" therefore has only the first two filled.
struct TypeCase {
  std::string definition;  // column definition without its name
  std::string row;         // the report's row without the column name
};

// Each case becomes one column of a single table, so one build covers them all and the rows can be
// matched to the cases by position. DECIMAL is shown without its precision, unlike NUMERIC, and
// BOOLEAN comes out as its catalogue number with a question mark.
TEST_F(StructureReportTest, TypeTextsAndColumnAttributes) {
  const std::vector<TypeCase> cases = {
      {"SMALLINT", "SMALLINT;;;;;;;"},
      {"INTEGER", "INTEGER;;;;;;;"},
      {"BIGINT", "BIGINT;;;;;;;"},
      {"NUMERIC(4,1)", "NUMERIC(4, 1);;;;;;;"},        // stored as SMALLINT, sub-type 1
      {"NUMERIC(9,2)", "NUMERIC(9, 2);;;;;;;"},        // INTEGER, sub-type 1
      {"NUMERIC(15,2)", "NUMERIC(15, 2);;;;;;;"},      // BIGINT, sub-type 1
      {"NUMERIC(9)", "NUMERIC(9, 0);;;;;;;"},
      {"DECIMAL(4,1)", "DECIMAL;;;;;;;"},              // INTEGER, sub-type 2
      {"DECIMAL(18,4)", "DECIMAL;;;;;;;"},             // BIGINT, sub-type 2
      {"FLOAT", "FLOAT;;;;;;;"},
      {"DOUBLE PRECISION", "DOUBLE;;;;;;;"},
      {"DATE", "DATE;;;;;;;"},
      {"TIME", "TIME;;;;;;;"},
      {"TIMESTAMP", "TIMESTAMP;;;;;;;"},
      {"CHAR(10)", "CHAR(10) ;;WIN1250;WIN1250;;;;"},  // the blank after the parenthesis
      {"VARCHAR(40)", "VARCHAR(40);;WIN1250;WIN1250;;;;"},
      {"VARCHAR(40) COLLATE PXW_CSY", "VARCHAR(40);;WIN1250;PXW_CSY;;;;"},
      {"VARCHAR(10) CHARACTER SET UTF8", "VARCHAR(10);;UTF8;UTF8;;;;"},  // 40 bytes, 4 a char
      {"CHAR(8) CHARACTER SET OCTETS", "CHAR(8) ;;OCTETS;OCTETS;;;;"},
      {"VARCHAR(5) CHARACTER SET NONE", "VARCHAR(5);;NONE;NONE;;;;"},
      {"BLOB SUB_TYPE 0", "BLOB SUB_TYPE 0;;;;;;;"},
      {"BLOB SUB_TYPE 1", "BLOB SUB_TYPE 1;;WIN1250;WIN1250;;;;"},
      {"BOOLEAN", "RDB$FIELD_TYPE: 23?;;;;;;;"},
      {"INTEGER NOT NULL", "INTEGER;NOT NULL;;;;;;"},
      {"INTEGER DEFAULT 0 NOT NULL", "INTEGER;NOT NULL;;;DEFAULT 0;;;"},
      {"TIMESTAMP DEFAULT CURRENT_TIMESTAMP", "TIMESTAMP;;;;DEFAULT CURRENT_TIMESTAMP;;;"},
      {"VARCHAR(20) DEFAULT 'nový'", "VARCHAR(20);;WIN1250;WIN1250;DEFAULT 'nový';;;"},
      // The domain gives its default and check ...
      {"D_STAV", "VARCHAR(10);;WIN1250;WIN1250;DEFAULT 'nový';CHECK (VALUE IN ('nový', 'starý'));;"},
      // ... and the column's own default wins over the domain's.
      {"D_STAV DEFAULT 'starý'",
       "VARCHAR(10);;WIN1250;WIN1250;DEFAULT 'starý';CHECK (VALUE IN ('nový', 'starý'));;"},
      {"D_CENA", "NUMERIC(15, 2);;;;DEFAULT 0;CHECK (VALUE >= 0);;"},
      // NOT NULL of a domain is the domain's flag, not the column's: the row shows none.
      {"D_POVINNE", "INTEGER;;;;;;;"},
  };
  std::string columns;
  std::vector<std::string> expected;
  // Index 8 gives C09 and index 9 gives C10. The scheme holds up to 99 cases: C100 would sort
  // between C10 and C11, and the rows would no longer line up with the cases.
  for (size_t i = 0; i < cases.size(); ++i) {
    // Two-digit names sort in the order of the rows.
    const std::string name = (i < 9 ? "C0" : "C") + std::to_string(i + 1);
    columns += (i ? ",\n  " : "  ") + name + " " + cases[i].definition;
    expected.push_back(name + ";" + cases[i].row);
  }
  // The domains come before the table because its columns refer to them.
  const std::string path = MakeDatabase(
      kUserSettingTable + kJobsTable +
      "CREATE DOMAIN D_STAV AS VARCHAR(10) DEFAULT 'nový' CHECK (VALUE IN ('nový', 'starý'));\n"
      "CREATE DOMAIN D_CENA AS NUMERIC(15,2) DEFAULT 0 CHECK (VALUE >= 0);\n"
      "CREATE DOMAIN D_POVINNE AS INTEGER NOT NULL;\n"
      "CREATE TABLE TYPY (\n" + columns + ");\n");
  ASSERT_FALSE(path.empty());

  Build(SetupFor(path));

  const auto rows = ReportColumnRows(sink_.lines, "TYPY");
  // The loop below indexes rows by the number of cases, so a shorter result has to stop the test
  // here.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << "column defined as " << cases[i].definition;
  }
}

TEST_F(StructureReportTest, DescriptionsAreCopiedWhole) {
  // The phrase is added whole until the text holds at least 1500 bytes, so it ends in a blank. The
  // expected row keeps that blank before its closing semicolon.
  std::string longText;
  while (longText.size() < 1500) longText += "Příliš žluťoučký kůň úpěl ďábelské ódy. ";
  // The semicolon inside the text is copied without quoting or escaping, so a row with a
  // description can't be split on semicolons alone. The text is pasted into an SQL literal below
  // and must not contain an apostrophe.
  const std::string multiLine = "První řádek\nDruhý řádek\n\nčtvrtý; se středníkem a €";
  const std::string path = MakeDatabase(
      kUserSettingTable + kJobsTable +
      "CREATE TABLE POPISY (A_RADKY INTEGER, B_DLOUHY INTEGER);\n"
      "COMMENT ON COLUMN POPISY.A_RADKY IS '" + multiLine + "';\n"
      "COMMENT ON COLUMN POPISY.B_DLOUHY IS '" + longText + "';\n");
  ASSERT_FALSE(path.empty());

  Build(SetupFor(path));

  // One report line holds the description's line breaks.
  EXPECT_THAT(ReportColumnRows(sink_.lines, "POPISY"),
              ElementsAre("A_RADKY;INTEGER;;;;;;" + multiLine + ";",
                          "B_DLOUHY;INTEGER;;;;;;" + longText + ";"));
  EXPECT_EQ(sink_.buttonsEnabled, true);
}

TEST_F(StructureReportTest, DescriptionOutsideTheConnectionCharacterSet) {
  // The connection speaks WIN1250, which has no Cyrillic or CJK letters. Whatever the layer
  // makes of them, the build ends in order: a complete row, or the server's error with the
  // lines so far kept and the close guard raised.
  const std::string path = MakeDatabase(
      kUserSettingTable + kJobsTable +
      "CREATE TABLE POPISY (C_CIZI INTEGER);\n"
      "COMMENT ON COLUMN POPISY.C_CIZI IS 'Cena v € a ж a 漢 konec';\n");
  ASSERT_FALSE(path.empty());

  // Either branch may run, and each checks a full outcome. Any exception other than EZSQLException
  // fails the test.
  try {
    Build(SetupFor(path));
    const auto rows = ReportColumnRows(sink_.lines, "POPISY");
    ASSERT_EQ(rows.size(), 1u);
    // Only the text before the first foreign letter and after the last is fixed. What stands
    // between them is left open; the euro sign exists in WIN1250 and must come through.
    EXPECT_THAT(rows[0], ::testing::StartsWith("C_CIZI;INTEGER;;;;;;Cena v € a "));
    EXPECT_THAT(rows[0], ::testing::EndsWith(" konec;"));
  } catch (const EZSQLException& e) {
    EXPECT_THAT(e.what(), HasSubstr("transliterate"));
    ASSERT_GE(sink_.lines.size(), 2u);
    // The heading of the table and the blank line after it are written before the column query
    // fails, while the column header is not. The size check above keeps the index -2 inside the
    // list.
    EXPECT_EQ(sink_.lines.end()[-2], "Struktura tabulky POPISY:");
    EXPECT_EQ(sink_.lines.back(), "");
    EXPECT_THAT(sink_.calls, ::testing::Not(::testing::Contains("buttons on")));
  }
  EXPECT_TRUE(allowExit_);
}

TEST_F(StructureReportTest, QuotedNamesWithCzechLettersQuotesAndSpaces) {
  // Double quotes keep the case of a name, and two of them inside a quoted name stand for one. The
  // second column is therefore named má "uvozovky" in the catalogue.
  const std::string path = MakeDatabase(
      kUserSettingTable + kJobsTable +
      "CREATE TABLE \"ZÁKAZNÍK\" (\"ČÍSLO\" INTEGER, \"má \"\"uvozovky\"\"\" VARCHAR(5),\n"
      "  \"s mezerou\" SMALLINT);\n"
      "CREATE TABLE \"Tabulka s mezerou\" (X INTEGER);\n");
  ASSERT_FALSE(path.empty());

  Build(SetupFor(path));

  // Names in the catalogue's order (binary), without the catalogue's filling blanks.
  const std::vector<std::string> tableLines = {"Tabulka: JOBS", "Tabulka: Tabulka s mezerou",
                                               "Tabulka: USERSETTING", "Tabulka: ZÁKAZNÍK"};
  auto first = std::find(sink_.lines.begin(), sink_.lines.end(), "Tabulka: JOBS");
  // The range of four lines below starts at this position, so a missing first table must end the
  // test before the iterator is used.
  ASSERT_NE(first, sink_.lines.end());
  EXPECT_EQ(std::vector<std::string>(first, first + 4), tableLines);
  EXPECT_THAT(ReportColumnRows(sink_.lines, "Tabulka s mezerou"),
              ElementsAre("X;INTEGER;;;;;;;"));
  // ČÍSLO is declared first but listed last: in byte order its first letter lies above the ASCII
  // letters m and s.
  EXPECT_THAT(ReportColumnRows(sink_.lines, "ZÁKAZNÍK"),
              ElementsAre("má \"uvozovky\";VARCHAR(5);;WIN1250;WIN1250;;;;",
                          "s mezerou;SMALLINT;;;;;;;", "ČÍSLO;INTEGER;;;;;;;"));
  EXPECT_EQ(sink_.progressMax, 4);
}

// Two DBVer rows give the first value, 57. The row dbver is not taken for DBVer, since the
// comparison respects case. A NULL value reads like a missing one and leaves the label empty, and
// the blank in '12 ' is kept.
TEST_F(StructureReportTest, VersionsTakeTheFirstRowOfExactlyThatName) {
  const std::string path = MakeDatabase(kUserSettingTable + kJobsTable +
                                        "INSERT INTO UserSetting VALUES ('DBVer', '57');\n"
                                        "INSERT INTO UserSetting VALUES ('DBVer', '99');\n"
                                        "INSERT INTO UserSetting VALUES ('dbver', 'x');\n"
                                        "INSERT INTO UserSetting VALUES ('SulmoDBVer', NULL);\n"
                                        "INSERT INTO UserSetting VALUES ('ServerDBVer', '12 ');\n");
  ASSERT_FALSE(path.empty());

  Build(SetupFor(path));

  ASSERT_GE(sink_.lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sink_.lines.begin(), sink_.lines.begin() + 6),
            VersionLines("57", "", "12 "));
}

// Each case is a set of job rows and the station list they must give. The label "Stanice: " is
// added by the test, so an empty identifier stands for a line holding the label alone.
struct StationCase {
  std::string name;
  std::vector<std::string> protocolNumbers;  // "NULL" inserts a NULL
  std::vector<std::string> stations;         // the listed identifiers, in any order
};

// The identifier starts at the fourth character. In EMS1234-0001 the eighth character is a hyphen,
// so four are taken: 1234. In EMS12-45678 the hyphen is the sixth, so the rule for six applies and
// gives 12-456. EMS4142-43 gives 4142, which is not the excluded 414243 and is listed. Positions
// count characters, not bytes: EMSŽluť-001 also has its hyphen in eighth place.
TEST_F(StructureReportTest, StationsCutFromProtocolNumbers) {
  const std::vector<StationCase> cases = {
      {"hyphen in 8th place gives 4 characters", {"EMS1234-0001"}, {"1234"}},
      {"otherwise up to 6 characters", {"EMS567890001", "EMS4142", "EMS12-45678"},
       {"567890", "4142", "12-456"}},
      {"letters beyond ASCII count as one character each", {"EMSŽluť-001", "EMSčřžýáí99"},
       {"Žluť", "čřžýáí"}},
      {"a shared identifier is listed once", {"EMS1234-0001", "ABC1234-0002", "XYZ1234-0003"},
       {"1234"}},
      {"414243 is never listed", {"EMS414243001", "EMS414243", "ABC414243-99", "EMS4142-43"},
       {"4142"}},
      {"short numbers give the label alone", {"AB"}, {""}},
      {"a missing number gives the label alone", {"NULL"}, {""}},
      {"no jobs, no stations", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string inserts;
    for (const auto& number : c.protocolNumbers) {
      // NULL goes in without quotes, so the column has no value at all; quoted, it would be a text
      // of four letters.
      inserts += "INSERT INTO jobs VALUES (" + (number == "NULL" ? number : "'" + number + "'") +
                 ");\n";
    }
    const std::string path = MakeDatabase(kUserSettingTable + kJobsTable + inserts);
    ASSERT_FALSE(path.empty());

    Build(SetupFor(path));

    std::vector<std::string> expected;
    for (const auto& s : c.stations) expected.push_back("Stanice: " + s);
    auto heading = std::find(sink_.lines.begin(), sink_.lines.end(), "Seznam použitých stanic");
    ASSERT_NE(heading, sink_.lines.end());
    // Skips the heading and its rule, then takes lines up to the first blank one. A job without an
    // identifier gives "Stanice: ", which is not an empty line and so doesn't end the search
    // early.
    auto end = std::find(heading + 2, sink_.lines.end(), "");
    // Compared in any order: this test fixes which identifiers are listed, not how they are
    // sorted.
    EXPECT_THAT(std::vector<std::string>(heading + 2, end), UnorderedElementsAreArray(expected));
  }
}

// The report finds UserSetting and jobs by name, so a view and a temporary table serve as well as
// plain tables. The view supplies one version, 3, and the temporary table has no rows for this
// connection, so there are no stations either.
TEST_F(StructureReportTest, DatabaseWithoutUserTables) {
  // Views and temporary tables are not listed, so these two leave the table list empty.
  const std::string path = MakeDatabase(
      "CREATE VIEW UserSetting (promenna, hodnota) AS\n"
      "  SELECT CAST('DBVer' AS VARCHAR(20)), CAST('3' AS VARCHAR(20)) FROM RDB$DATABASE;\n"
      "CREATE GLOBAL TEMPORARY TABLE jobs (protocolNumber VARCHAR(20)) ON COMMIT PRESERVE ROWS;\n");
  ASSERT_FALSE(path.empty());

  Build(SetupFor(path));

  std::vector<std::string> expected = VersionLines("3", "", "");
  for (std::string line :
       {"Seznam použitých stanic", "-----------------------", "", "Seznam tabulek databáze",
        "-----------------------", "", "Struktura tabulek tříděna dle názvu sloupce!",
        "============================================", ""}) {
    expected.push_back(line);
  }
  EXPECT_THAT(sink_.lines, ElementsAreArray(expected));
  // With no tables the maximum is 0 and no step is counted. The last "pos 0" and the buttons still
  // follow, as in a full report.
  EXPECT_THAT(sink_.calls, ElementsAre("clear", "pos 0", "max 0", "pos 0", "buttons on"));
  EXPECT_TRUE(allowExit_);
}

TEST_F(StructureReportTest, EnteringAgainRebuildsFromEmpty) {
  const std::string first = MakeDatabase(kUserSettingTable + kJobsTable +
                                         "CREATE TABLE PRVNI (A INTEGER);\n"
                                         "INSERT INTO UserSetting VALUES ('DBVer', '1');\n");
  const std::string second = MakeDatabase(kUserSettingTable + kJobsTable +
                                          "CREATE TABLE DRUHA (B INTEGER);\n"
                                          "INSERT INTO UserSetting VALUES ('DBVer', '2');\n");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  Build(SetupFor(first));
  // A copy is needed, since the next build clears the recorder's lines and fills them anew.
  const auto firstReport = sink_.lines;
  Build(SetupFor(second));
  EXPECT_EQ(sink_.lines.front(), "Zapsané verze databáze");
  EXPECT_EQ(sink_.lines[2], "DBVer: 2");
  EXPECT_TRUE(ReportTableSection(sink_.lines, "PRVNI").empty());
  EXPECT_THAT(ReportColumnRows(sink_.lines, "DRUHA"), ElementsAre("B;INTEGER;;;;;;;"));
  EXPECT_EQ(sink_.calls.front(), "clear");
  // Counts DRUHA, JOBS and USERSETTING. A maximum carried over and added to would be larger.
  EXPECT_EQ(sink_.progressMax, 3);

  // The same database again gives the same report, not a doubled one.
  Build(SetupFor(first));
  EXPECT_EQ(sink_.lines, firstReport);
}

struct ConnectionFailure {
  std::string name;
  // Receives the services as well as the settings because the stopped service is not part of the
  // settings.
  std::function<void(TDatabazeSetup&, ReportServices&)> change;
  int lastError;  // slot 0's code after the attempt; -1: OpenDatabase is not reached
};

TEST_F(StructureReportTest, FailedConnectionLeavesTheErrorLineAlone) {
  const std::string path = MakeDatabase(kUserSettingTable + kJobsTable +
                                        "CREATE TABLE ZAKAZNIK (ID INTEGER);\n");
  ASSERT_FALSE(path.empty());
  const TDatabazeSetup good = SetupFor(path);

  // Each case spoils a copy of working settings. Code 33 comes up for both ways of having no
  // client path, 34 for a path with no file behind it, and 1 for a refused login or a database
  // path that leads nowhere. The first case also spoils the host and the client path, to show that
  // neither matters once the service is found stopped.
  const std::vector<ConnectionFailure> cases = {
      {"service stopped, even for a database on another host",
       [](TDatabazeSetup& s, ReportServices& svc) {
         svc.running = false;
         s.Host = "db.example.invalid";
         s.FBClient = "/nonexistent/libfbclient.so.2";
       },
       -1},
      {"settings never discovered", [](TDatabazeSetup& s, ReportServices&) { s = {}; }, 33},
      {"no client library path", [](TDatabazeSetup& s, ReportServices&) { s.FBClient = ""; }, 33},
      {"client library file missing",
       [](TDatabazeSetup& s, ReportServices&) { s.FBClient = "/nonexistent/libfbclient.so.2"; },
       34},
      {"login refused", [](TDatabazeSetup& s, ReportServices&) { s.Password += "-wrong"; }, 1},
      {"database file missing",
       [](TDatabazeSetup& s, ReportServices&) { s.Soubor = "missing-" + s.Soubor; }, 1},
      {"folder without its separator: the names are joined as they stand",
       [](TDatabazeSetup& s, ReportServices&) { s.Adresar.pop_back(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The services are shared by all cases and the first one stops them, so they are started again
    // before the full report.
    services_->running = true;
    Build(good);  // an earlier full report
    ASSERT_EQ(sink_.buttonsEnabled, true);
    // Kept for comparison: the query still holds the last statement of the good build, and an
    // unchanged text shows that the failed build loaded none.
    const auto sentBefore = firebird_->Query.SQL;

    TDatabazeSetup bad = good;
    c.change(bad, *services_);
    ASSERT_NO_THROW(Build(bad));

    EXPECT_THAT(sink_.lines, ElementsAre("Chyba připojení databáze!"));
    // A failed connection switches the buttons off and never touches the progress bar. A failed
    // statement, tested below, leaves both alone.
    EXPECT_THAT(sink_.calls, ElementsAre("clear", "buttons off"));
    EXPECT_TRUE(allowExit_);
    EXPECT_FALSE(sink_.guardUpAtSomeCall);
    EXPECT_EQ(firebird_->Query.SQL, sentBefore) << "a statement was loaded after the failure";
    if (c.lastError >= 0) {
      EXPECT_EQ(firebird_->Setting(0).LastError, c.lastError);
    } else {
      // The local service was asked, and the module was not touched.
      ASSERT_FALSE(services_->machinesAsked.empty());
      EXPECT_EQ(services_->machinesAsked.back(), "");
      // The spoiled settings name another library and host, so finding the good ones here shows
      // that the new values were not copied into slot 0.
      EXPECT_EQ(firebird_->Setting(0).FBLibrary, good.FBClient);
      EXPECT_EQ(firebird_->Setting(0).HostName, good.Host);
    }
  }
}

// Describes a database that lacks one of the two needed tables, and how far the report gets before
// it notices.
struct StatementFailure {
  std::string name;
  std::string script;
  std::vector<std::string> linesKept;
  // Written in capitals, as the server names it in its message. The same value picks the script
  // that adds the table afterwards.
  std::string missingTable;
};

TEST_F(StructureReportTest, FailedStatementKeepsTheLinesAndRaises) {
  // Without jobs the versions are complete, and the station heading with its rule is already
  // written when the statement fails: six lines and two more. Without UserSetting the failure
  // comes sooner and only the first heading and its rule remain.
  std::vector<std::string> uptoStations = VersionLines("57", "", "");
  uptoStations.push_back("Seznam použitých stanic");
  uptoStations.push_back("-----------------------");
  const std::vector<StatementFailure> cases = {
      {"no jobs", kUserSettingTable + "INSERT INTO UserSetting VALUES ('DBVer', '57');\n",
       uptoStations, "JOBS"},
      {"no UserSetting", kJobsTable, {"Zapsané verze databáze", "----------------------"},
       "USERSETTING"},
  };
  // Four tables, A, B, JOBS and USERSETTING, give a progress maximum of 4. The failing build never
  // sets a maximum, so finding 4 afterwards shows that the bar was left alone.
  const std::string earlier = MakeDatabase(kUserSettingTable + kJobsTable +
                                           "CREATE TABLE A (X INTEGER);\n"
                                           "CREATE TABLE B (Y INTEGER);\n");
  ASSERT_FALSE(earlier.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeDatabase(c.script);
    ASSERT_FALSE(path.empty());
    Build(SetupFor(earlier));  // buttons on, progress back at 0 with a maximum of 4
    ASSERT_EQ(sink_.progressMax, 4);

    // Runs on the same TFirebird as the good build just before, so the failure meets a query that
    // has already been used.
    const std::string error = BuildExpectingStatementError(SetupFor(path));

    EXPECT_THAT(error, HasSubstr("Table unknown"));
    EXPECT_THAT(error, HasSubstr(c.missingTable));
    EXPECT_THAT(sink_.lines, ElementsAreArray(c.linesKept));
    // Buttons and progress bar keep what the earlier build left.
    EXPECT_THAT(sink_.calls, ElementsAre("clear"));
    EXPECT_EQ(sink_.buttonsEnabled, true);
    EXPECT_EQ(sink_.progressMax, 4);
    EXPECT_TRUE(allowExit_) << "the close guard stays down after the error";
    EXPECT_FALSE(sink_.guardUpAtSomeCall);

    // The query is usable again: once the table is there, the next build completes.
    bool ok = false;
    // The missing table is added through isql, outside firebird_, so the module gets no reset
    // between the failed build and the next one.
    const std::string output =
        RunIsql(server_, path, c.missingTable == "JOBS" ? kJobsTable : kUserSettingTable, &ok);
    ASSERT_TRUE(ok) << output;
    ASSERT_NO_THROW(Build(SetupFor(path)));
    EXPECT_EQ(sink_.buttonsEnabled, true);
    // A finished report ends in a blank line. The lines kept after either failure end in a rule of
    // dashes, so this tells a full report from one that stopped at the same place again.
    EXPECT_EQ(sink_.lines.back(), "");
  }
}

}  // namespace
}  // namespace ruv::test
