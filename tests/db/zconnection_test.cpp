// TZConnection against the real server: attaching, refusals, the client library loader, the
// timeout, creation, and the catalogue listings.
#include "db/ZConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "db/ZIBEventAlerter.h"
#include "db/ZQuery.h"
#include "db/fb_attachment.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {
using ruv::test::FirebirdServer;

// Fills in the connection's properties without attaching, so a test can still spoil or replace a
// single one before it calls Connect.
void Configure(TZConnection& c, const FirebirdServer& server, const std::string& database) {
  ruv::test::PointAt(c, server, database, "UTF8");
}

// Supplies a database with one table and two triggers, the objects the catalogue test looks for.
// Connections are made by the tests themselves, since attaching and its failures are what they
// examine.
class ConnectionTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    path = MakeDatabase("zconn",
                        "CREATE TABLE ZAKAZNIK (ID INTEGER);\n"
                        "CREATE TRIGGER ZAKAZNIK_BI FOR ZAKAZNIK BEFORE INSERT AS BEGIN END;\n"
                        "CREATE TRIGGER ZAKAZNIK_AU FOR ZAKAZNIK AFTER UPDATE AS BEGIN END;");
    ASSERT_FALSE(path.empty());
  }

  std::string path;
};

// Needs no server, as the string is only composed. An empty host gives the bare path and the port
// is dropped; port 0 leaves out the port part; a host that already carries one, as srv/3052, keeps
// it and the separate 3050 is ignored.
TEST(AttachmentStringTest, Forms) {
  struct Row {
    std::string host;
    int port;
    std::string expected;
  } rows[] = {
      {"", 3050, "/db/a.fdb"},
      {"localhost", 3050, "localhost/3050:/db/a.fdb"},
      {"srv", 0, "srv:/db/a.fdb"},
      {"10.0.0.1", 3051, "10.0.0.1/3051:/db/a.fdb"},
      {"srv/3052", 3050, "srv/3052:/db/a.fdb"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ruv::db::AttachmentString(r.host, r.port, "/db/a.fdb"), r.expected) << r.host;
}

TEST(DpbTest, CarriesUserPasswordCharsetDialectAndTimeout) {
  ruv::db::ConnectSettings s;
  s.user = "SYSDBA";
  s.password = "pw";
  s.charset = "WIN1250";
  s.dialect = 3;
  s.timeoutSeconds = 5;
  const std::string dpb = ruv::db::BuildDpb(s);
  // Each item is a tag byte, a length byte and the data: SYSDBA has six letters, hence \x06.
  // Numbers take four bytes, lowest first, so dialect 3 is 03 00 00 00. Those pieces are built
  // with an explicit length of 6, because a plain C string would end at the first zero byte.
  const std::string expected = std::string("\x01") + "\x1c\x06SYSDBA" + "\x1d\x02pw" +
                               "\x30\x07WIN1250" + std::string("\x3f\x04\x03\x00\x00\x00", 6) +
                               std::string("\x39\x04\x05\x00\x00\x00", 6);
  EXPECT_EQ(dpb, expected);
  s.timeoutSeconds = 0;
  // A timeout of 0 leaves the item out altogether. \x39 is also the character 9, so this search
  // works only while no 9 occurs in the user, password or character set.
  EXPECT_EQ(ruv::db::BuildDpb(s).find('\x39'), std::string::npos);
}

TEST_F(ConnectionTest, ConnectRunsQueriesAndDisconnects) {
  TZConnection c;
  Configure(c, server, path);
  EXPECT_FALSE(c.Connected());
  c.Disconnect();  // nothing to do
  c.Connect();
  EXPECT_TRUE(c.Connected());
  TZQuery q(&c);
  q.SQL.Add("SELECT CURRENT_USER AS V FROM RDB$DATABASE");
  q.Open();
  ASSERT_FALSE(q.Eof());
  // The unquoted alias V is found as "v" here and as "V" below: field names are matched without
  // regard to case.
  EXPECT_EQ(q.FieldByName("v").AsString(), server.user);
  c.Disconnect();
  EXPECT_FALSE(c.Connected());
  // The query object outlives the attachment it was prepared on; opening it now must raise instead
  // of using the old statement.
  EXPECT_THROW(q.Open(), EZSQLException);
  c.Connect();  // the query re-prepares on the new attachment
  q.Open();
  EXPECT_EQ(q.FieldByName("V").AsString(), server.user);
}

// Each row breaks one property of an otherwise working configuration, so the failure can be put
// down to that property. The wrong password is made from the right one and so cannot happen to
// equal it.
TEST_F(ConnectionTest, RefusalsRaiseWithTheServersMessageAndLeaveItDisconnected) {
  struct Row {
    const char* what;
    std::function<void(TZConnection&)> change;
    std::string messagePart;
  } rows[] = {
      {"wrong password", [](TZConnection& c) { c.Password = "wrong-" + c.Password; },
       "password"},
      {"missing database", [](TZConnection& c) { c.Database += ".missing"; }, "I/O error"},
      {"unknown character set", [](TZConnection& c) { c.ClientCodepage = "KLINGON"; },
       "KLINGON"},
  };
  for (const auto& r : rows) {
    TZConnection c;
    Configure(c, server, path);
    r.change(c);
    try {
      c.Connect();
      // A non-fatal failure, so the remaining rows still run.
      ADD_FAILURE() << r.what << ": connected";
    } catch (const EZSQLException& e) {
      EXPECT_NE(e.Message().find(r.messagePart), std::string::npos) << r.what << ": " << e.what();
    }
    EXPECT_FALSE(c.Connected()) << r.what;
  }
}

TEST_F(ConnectionTest, WrongPasswordCarriesTheEngineCodeAndSqlCode) {
  TZConnection c;
  Configure(c, server, path);
  c.Password = "wrong";
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const EZSQLException& e) {
    // The code identifies the refusal independently of the message wording, which the test above
    // looks at; SQLCode is the coarser number carried by the same exception.
    EXPECT_EQ(e.EngineCode(), 335544472);  // isc_login
    EXPECT_EQ(e.SQLCode(), -902);
  }
}

TEST_F(ConnectionTest, UnusableClientLibrariesRaiseCleanly) {
  // A unique folder keeps parallel or repeated runs from meeting each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ruv::test::UniqueName("libs");
  std::filesystem::create_directories(dir);
  const auto text = dir / "libfbclient.so";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before anything tries to load it.
  std::ofstream(text) << "not a library\n";
  // A real shared library without the ISC entry points.
  std::string other = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(other)) other = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  // The rows fail at different stages: a file that is no library, a library that loads but lacks
  // the entry points, a path with no file, and no path at all, which has a message of its own.
  struct Row {
    std::string library;
    std::string messagePart;
  } rows[] = {
      {text.string(), "cannot load the Firebird client library"},
      {other, "has no entry point isc_attach_database"},
      {(dir / "missing.so").string(), "cannot load"},
      {"", "no Firebird client library"},
  };
  for (const auto& r : rows) {
    TZConnection c;
    Configure(c, server, path);
    c.LibLocation = r.library;
    try {
      c.Connect();
      ADD_FAILURE() << r.library << ": connected";
    } catch (const EZSQLException& e) {
      EXPECT_NE(e.Message().find(r.messagePart), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.Connected());
  }
  // The checks in the loop are non-fatal, so a failed one still lets the folder be removed.
  std::filesystem::remove_all(dir);
}

TEST_F(ConnectionTest, ServerThatRefusesOrNeverAnswersEndsWithinTheTimeout) {
  // A refused port answers at once, so its limit of 3 s lies below the timeout of 5 s: waiting the
  // timeout out would fail the row. A port that listens but never answers has to use the timeout
  // up, and 20 s leaves room for a slow machine.
  struct Row {
    const char* what;
    bool listening;
    double maxSeconds;
  } rows[] = {
      {"refused", false, 3.0},
      {"never answers", true, 20.0},
  };
  for (const auto& r : rows) {
    // Lives for the whole round, so the port keeps its behaviour while Connect is trying it.
    ruv::test::LoopbackPort silent(r.listening);
    TZConnection c;
    Configure(c, server, path);
    c.HostName = "127.0.0.1";
    c.Port = silent.Port();
    c.Properties.Add("timeout=5");
    // The steady clock is not moved by changes of the system time, which could otherwise falsify
    // the measured duration.
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.Connect(), EZSQLException) << r.what;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, r.maxSeconds) << r.what;
    EXPECT_FALSE(c.Connected());
    std::printf("[ measured ] %s: Connect failed after %.2f s (timeout=5)\n", r.what, seconds);
  }
}

TEST_F(ConnectionTest, TimeoutProbeUsesThePortInTheHostName) {
  ruv::test::LoopbackPort refused(false);
  TZConnection c;
  Configure(c, server, path);
  c.Properties.Add("timeout=5");
  // "host/port" in HostName names the port the client library will use, so the probe too.
  c.HostName = "127.0.0.1/" + std::to_string(refused.Port());
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const EZSQLException& e) {
    EXPECT_NE(e.Message().find("127.0.0.1:" + std::to_string(refused.Port())), std::string::npos)
        << e.what();
  }
  // Now the roles are swapped: the working port is in HostName and the refused one in Port.
  // Connecting succeeds only if Port is disregarded.
  c.HostName = "127.0.0.1/" + std::to_string(server.port);
  c.Port = refused.Port();
  c.Connect();
  EXPECT_TRUE(c.Connected());
}

TEST_F(ConnectionTest, CatalogueListings) {
  TZConnection c;
  Configure(c, server, path);
  EXPECT_THROW(c.GetTableNames(), EZSQLException);
  c.Connect();
  auto all = c.GetTableNames();
  // With no mask the list holds user and system tables alike, in sorted order.
  EXPECT_NE(std::find(all.begin(), all.end(), "ZAKAZNIK"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "RDB$RELATIONS"), all.end());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // The argument is a mask in which % stands for any run of characters; without % it matches just
  // that name.
  EXPECT_EQ(c.GetTableNames("ZAK%"), std::vector<std::string>{"ZAKAZNIK"});
  EXPECT_EQ(c.GetTableNames("ZAKAZNIK"), std::vector<std::string>{"ZAKAZNIK"});
  EXPECT_TRUE(c.GetTableNames("NOPE%").empty());
  // The triggers were created in the order BI, AU and come back as AU, BI, so the listing goes by
  // name.
  EXPECT_EQ(c.GetTriggerNames("ZAKAZNIK"),
            (std::vector<std::string>{"ZAKAZNIK_AU", "ZAKAZNIK_BI"}));
  EXPECT_TRUE(c.GetTriggerNames("zakaznik").empty());  // the exact name only
  EXPECT_TRUE(c.GetTriggerNames("MISSING").empty());
}

// The page size and character set written here are what the creation test later reads back from
// the new database, so the two must be changed together.
std::string CreateStatement(const FirebirdServer& server, const std::string& file) {
  return "CREATE DATABASE '" + server.host + ":" + file + "' USER '" + server.user +
         "' PASSWORD '" + server.password + "' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250";
}

// Follows the one-time creation order: writing Properties arms it, the next Connect spends it
// whether the server accepts or refuses, and later Connects merely attach until the list is
// written again.
TEST_F(ConnectionTest, CreateNewDatabaseCreatesOnceAndThenReopens) {
  const std::string file = server.dir + "/" + ruv::test::UniqueName("created") + ".fdb";
  TZConnection c;
  Configure(c, server, file);
  c.ClientCodepage = "WIN1250";
  c.Properties.Add("dialect=3");
  c.Properties.Add("CreateNewDatabase=" + CreateStatement(server, file));
  c.Connect();
  ASSERT_TRUE(c.Connected());
  TZQuery q(&c);
  // The values are asked of the new database itself, to show that the statement's options took
  // effect.
  q.SQL.Add("SELECT MON$PAGE_SIZE AS PS, MON$SQL_DIALECT AS D FROM MON$DATABASE");
  q.Open();
  EXPECT_EQ(q.FieldByName("PS").AsString(), "8192");
  EXPECT_EQ(q.FieldByName("D").AsString(), "3");
  q.Close();
  q.SQL.Clear();
  q.SQL.Add("SELECT RDB$CHARACTER_SET_NAME AS CS FROM RDB$DATABASE");
  q.Open();
  EXPECT_EQ(q.FieldByName("cs").AsString(), "WIN1250");

  // A later Connect with the list untouched only attaches.
  c.Connect();
  EXPECT_TRUE(c.Connected());

  // Writing the list again arms the creation again: the file exists now, so it is refused.
  c.Properties.Clear();
  c.Properties.Add("dialect=3");
  c.Properties.Add("CreateNewDatabase=" + CreateStatement(server, file));
  EXPECT_THROW(c.Connect(), EZSQLException);
  // The connection was attached before this Connect, so a refused one does not leave the former
  // attachment in place.
  EXPECT_FALSE(c.Connected());
  // ...and that refusal spent it: opening works.
  c.Connect();
  EXPECT_TRUE(c.Connected());
  c.Disconnect();
  // This file was not made by MakeDatabase, so the test drops it, after its own attachment has
  // ended.
  ruv::test::DropFixtureDatabase(server, file);
}

TEST_F(ConnectionTest, RefusedCreationLeavesNothingAttached) {
  TZConnection c;
  Configure(c, server, "/nonexistent-folder/x.fdb");
  // The folder does not exist, so the server cannot create the file. Both the database name and
  // the statement point there, leaving no other file that could be attached.
  c.Properties.Add("CreateNewDatabase=" + CreateStatement(server, "/nonexistent-folder/x.fdb"));
  EXPECT_THROW(c.Connect(), EZSQLException);
  EXPECT_FALSE(c.Connected());
}

// An attachment that the server ends under us (as an administrator's or a shutdown's cut
// would): statements fail cleanly, a waiting alerter stops safely, and reconnecting works.
TEST_F(ConnectionTest, AttachmentCutByTheServer) {
  // Declared before the alerter and the queries, so both connections are destroyed after the
  // objects that use them.
  TZConnection victim, admin;
  Configure(victim, server, path);
  Configure(admin, server, path);
  victim.Connect();
  admin.Connect();
  TZIBEventAlerter alerter(&victim);
  alerter.AddEvent("never");
  alerter.RegisterEvents();
  TZQuery q(&victim);
  q.SQL.Add("SELECT CURRENT_CONNECTION AS V FROM RDB$DATABASE");
  q.Open();
  // The id is read while the attachment lives: it selects the victim for the cut and later proves
  // that the reconnection is a new one.
  const std::string id = q.FieldByName("V").AsString();

  TZQuery cut(&admin);
  // In Firebird, deleting a row of MON$ATTACHMENTS ends the attachment it describes.
  cut.SQL.Add("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id");
  cut.ParamByName("id").AsString(id);
  cut.ExecSQL();

  EXPECT_THROW(q.Open(), EZSQLException);
  EXPECT_THROW(victim.GetTableNames(), EZSQLException);
  victim.Disconnect();  // the dead attachment goes without an error
  EXPECT_FALSE(victim.Connected());
  // Disconnect also ends the alerter's registration, although the server had already cut the wait.
  EXPECT_FALSE(alerter.Registered());
  victim.Connect();
  q.Open();
  EXPECT_NE(q.FieldByName("V").AsString(), id);
}

TEST_F(ConnectionTest, TwoConnectionsShareOneLoadedLibrary) {
  TZConnection a, b;
  Configure(a, server, path);
  Configure(b, server, path);
  a.Connect();
  b.Connect();
  // Equal addresses mean one shared client object. The serials still differ, so the two
  // attachments can be told apart.
  EXPECT_EQ(&a.AttachmentHandle()->Client(), &b.AttachmentHandle()->Client());
  EXPECT_NE(a.AttachmentHandle()->Serial(), b.AttachmentHandle()->Serial());
}

}  // namespace
