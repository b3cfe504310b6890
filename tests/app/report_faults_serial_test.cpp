// The structure report when the database goes away under it, against the real server: the
// server stopped before or during the report, the database file gone or unreadable, a client
// library that cannot be loaded. Every case must end as a failed connection (the one error
// line) or a failed statement (EZSQLException with the server's text, the lines so far kept),
// with the close guard raised again, and the same module must then build the full report once
// the fault is gone. This file stops the shared Firebird server, so it runs alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/structure_report.h"
#include "db/ZDbcError.h"
#include "db/dm_Firebird.h"
#include "tests/app/support/report_test_support.h"
#include "tests/support/firebird_server.h"

namespace ruv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::ContainsRegex;

constexpr const char* kConnectionFailed = "Chyba připojení databáze!";

const std::string kSchema =
    "CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(255));\n"
    "CREATE TABLE jobs (protocolNumber VARCHAR(20));\n"
    "CREATE TABLE T1 (ID INTEGER NOT NULL, NAZEV VARCHAR(40));\n"
    "CREATE TABLE T2 (ID INTEGER, CENA NUMERIC(15, 2));\n"
    "CREATE TABLE T3 (ID INTEGER, POPIS BLOB SUB_TYPE 1);\n"
    "CREATE TABLE T4 (ID INTEGER, KOD CHAR(10));\n"
    "INSERT INTO UserSetting VALUES ('DBVer', '57');\n"
    "INSERT INTO jobs VALUES ('EMS1234-0001');\n";

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool ServerProcessesRun() {
  return Shell("pidof fbguard >/dev/null 2>&1 && pidof firebird >/dev/null 2>&1");
}

void StopServer() { Shell("/etc/init.d/firebird3.0 stop >/dev/null 2>&1"); }

// Starts the server unless it runs, and waits until it takes attachments to `probe`.
bool StartServerAndWait(const FirebirdServer& server, const std::string& probe) {
  if (!ServerProcessesRun()) Shell("/etc/init.d/firebird3.0 start >/dev/null 2>&1");
  for (int i = 0; i < 120; ++i) {
    bool ok = false;
    RunIsql(server, probe, "SELECT 1 FROM RDB$DATABASE;", &ok);
    if (ok) return true;
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

// A report sink that runs a fault at a chosen call, as the window's would repaint.
class FaultingSink : public ReportRecorder {
 public:
  std::function<bool(const std::string&)> onLine;  // true: fault now (before the line)
  std::function<bool(int)> onPosition;             // true: fault now (at this position)
  std::function<void()> fault;

  void AppendLine(const std::string& line) override {
    if (Strike(onLine && onLine(line))) fault();
    ReportRecorder::AppendLine(line);
  }
  void SetProgressPosition(int position) override {
    if (Strike(onPosition && onPosition(position))) fault();
    ReportRecorder::SetProgressPosition(position);
  }
  bool struck = false;

 private:
  bool Strike(bool now) {
    if (!now || struck) return false;
    struck = true;
    return true;
  }
};

enum class Expect { ConnectionFailed, StatementFailed };

struct Environment;  // the fixture's view for a row's fault and repair

struct FaultRow {
  const char* name;
  bool stopsServer;
  Expect expect;
  // Arms the fault (before the build, or on the sink); the repair undoes it.
  std::function<void(Environment&)> arm;
  std::function<void(Environment&)> repair;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

struct Environment {
  FirebirdServer server;
  std::string database;
  TDatabazeSetup setup;
  FaultingSink sink;
  std::shared_ptr<platform::ServiceManager> services;
  std::string scratch;  // a folder of this test's own
};

void RenameAway(Environment& e) { fs::rename(e.database, e.database + ".away"); }
void RenameBack(Environment& e) { fs::rename(e.database + ".away", e.database); }

// The first `bytes` of a file.
std::string Head(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

void UseClient(Environment& e, const std::string& content) {
  const std::string path = e.scratch + "/libfbclient.so.2";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  e.setup.FBClient = path;
}

void StopWhenLine(Environment& e, const std::string& line) {
  e.sink.onLine = [line](const std::string& l) { return l == line; };
  e.sink.fault = StopServer;
}

void StopAtPosition(Environment& e, int position) {
  e.sink.onPosition = [position](int p) { return p == position; };
  e.sink.fault = StopServer;
}

std::vector<FaultRow> Rows() {
  const auto restart = [](Environment& e) {
    ASSERT_TRUE(StartServerAndWait(e.server, e.database));
  };
  const auto healthyClient = [](Environment& e) { e.setup.FBClient = e.server.clientLibrary; };
  return {
      {"ServerStoppedBeforeTheReport", true, Expect::ConnectionFailed,
       [](Environment&) { StopServer(); }, restart},
      {"ServerStoppedBeforeTheReportAndTheServiceSaysSo", true, Expect::ConnectionFailed,
       [](Environment& e) {
         e.services = platform::SystemServiceManager();
         StopServer();
       },
       restart},
      {"ServerStoppedBeforeTheStations", true, Expect::StatementFailed,
       [](Environment& e) { StopWhenLine(e, "Seznam použitých stanic"); }, restart},
      {"ServerStoppedBeforeTheFirstTable", true, Expect::StatementFailed,
       [](Environment& e) { StopAtPosition(e, 0); }, restart},
      {"ServerStoppedAfterOneTable", true, Expect::StatementFailed,
       [](Environment& e) { StopAtPosition(e, 1); }, restart},
      {"ServerStoppedAfterFiveTables", true, Expect::StatementFailed,
       [](Environment& e) { StopAtPosition(e, 5); }, restart},
      {"DatabaseFileRenamedAway", false, Expect::ConnectionFailed, RenameAway, RenameBack},
      {"DatabaseFileUnreadableForTheServer", false, Expect::ConnectionFailed,
       [](Environment& e) { ASSERT_EQ(chmod(e.database.c_str(), 0), 0); },
       [](Environment& e) { ASSERT_EQ(chmod(e.database.c_str(), 0660), 0); }},
      {"DatabaseFileTruncatedToItsFirstPage", false, Expect::ConnectionFailed,
       [](Environment& e) {
         fs::copy_file(e.database, e.scratch + "/whole.fdb");
         fs::resize_file(e.database, 4096);
       },
       [](Environment& e) {
         fs::copy_file(e.scratch + "/whole.fdb", e.database, fs::copy_options::overwrite_existing);
       }},
      {"ClientLibraryTruncatedTo4KiB", false, Expect::ConnectionFailed,
       [](Environment& e) { UseClient(e, Head(e.server.clientLibrary, 4096)); },
       healthyClient},
      {"ClientLibraryEmpty", false, Expect::ConnectionFailed,
       [](Environment& e) { UseClient(e, ""); }, healthyClient},
      {"ClientLibraryNotALibrary", false, Expect::ConnectionFailed,
       [](Environment& e) { UseClient(e, "#!/bin/sh\necho not a library\n"); }, healthyClient},
  };
}

class ReportFaults : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    RUV_REQUIRE_FIREBIRD(s);
    env_.server = s;
    // A run that died with the server stopped left it so: start it again, and wait until it
    // listens.
    if (!ServerProcessesRun()) {
      Shell("/etc/init.d/firebird3.0 start >/dev/null 2>&1");
      Shell("bash -c 'for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/" +
          std::to_string(s.port) + ") 2>/dev/null && exit 0; sleep 0.2; done; exit 1'");
    }
    env_.services = std::make_shared<ReportServices>();
    env_.scratch = (fs::temp_directory_path() / UniqueName("report_faults")).string();
    fs::create_directories(env_.scratch);
    env_.database = CreateFixtureDatabase(s, UniqueName("report_faults"), kSchema);
    ASSERT_FALSE(env_.database.empty());
    env_.setup = ReportSetupFor(s, env_.database);

    // The report as a healthy build gives it, from a module of its own.
    TFirebird firebird(env_.services);
    ReportRecorder sink;
    bool allowExit = true;
    app::ReadDatabaseStructure(firebird, env_.setup, sink, allowExit);
    healthy_ = sink.lines;
    ASSERT_GT(healthy_.size(), 40u);
  }

  void TearDown() override {
    // On every way out: the server runs and takes attachments again, the file is back.
    if (!env_.database.empty()) {
      if (GetParam().stopsServer) {
        EXPECT_TRUE(StartServerAndWait(env_.server, env_.database));
      }
      std::error_code ec;
      if (fs::exists(env_.database + ".away", ec)) RenameBack(env_);
      chmod(env_.database.c_str(), 0660);
      DropFixtureDatabase(env_.server, env_.database);
    }
    if (!env_.scratch.empty()) fs::remove_all(env_.scratch);
  }

  Environment env_;
  std::vector<std::string> healthy_;
};

TEST_P(ReportFaults, EndsAsDefinedAndTheModuleWorksAfterwards) {
  const FaultRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(row.arm(env_));
  TFirebird firebird(env_.services);
  bool allowExit = true;
  env_.sink.WatchCloseGuard(&allowExit);

  std::string statementError;
  bool otherError = false;
  try {
    app::ReadDatabaseStructure(firebird, env_.setup, env_.sink, allowExit);
  } catch (const EZSQLException& e) {
    statementError = e.what();
  } catch (...) {
    otherError = true;
  }
  EXPECT_FALSE(otherError);
  EXPECT_TRUE(allowExit) << "the close guard stays down";
  EXPECT_FALSE(env_.sink.guardUpAtSomeCall);

  if (row.expect == Expect::ConnectionFailed) {
    EXPECT_EQ(statementError, "");
    EXPECT_THAT(env_.sink.lines, ElementsAreArray({kConnectionFailed}));
    EXPECT_EQ(env_.sink.buttonsEnabled, false);
  } else {
    EXPECT_TRUE(env_.sink.struck) << "the fault never came";
    // The server's own text: "Error writing data to the connection" and the like.
    EXPECT_THAT(statementError, ContainsRegex("[Cc]onnection"))
        << "the build did not raise EZSQLException with the server's text";
    // The lines so far stay: the healthy report's start, cut where the server went away.
    ASSERT_LE(env_.sink.lines.size(), healthy_.size());
    EXPECT_FALSE(env_.sink.lines.empty());
    EXPECT_THAT(env_.sink.lines,
                ElementsAreArray(healthy_.begin(), healthy_.begin() + env_.sink.lines.size()));
    EXPECT_EQ(env_.sink.buttonsEnabled, std::nullopt) << "a failed statement sets no buttons";
    std::cout << row.name << ": " << statementError << "\n";
  }

  // The fault gone, the same module builds the whole report again.
  ASSERT_NO_FATAL_FAILURE(row.repair(env_));
  env_.sink.onLine = nullptr;
  env_.sink.onPosition = nullptr;
  env_.sink.ForgetCalls();
  ASSERT_NO_THROW(app::ReadDatabaseStructure(firebird, env_.setup, env_.sink, allowExit));
  EXPECT_TRUE(allowExit);
  EXPECT_EQ(env_.sink.lines, healthy_);
  EXPECT_EQ(env_.sink.buttonsEnabled, true);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportFaults, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruv::test
