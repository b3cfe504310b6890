// TFirebird's slots: defaults, setting properties, result codes and texts, and opening and
// closing slots against the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "db/dm_Firebird.h"
#include "ruv_build_config.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

// Maps a slot number to the module's connection member. There is no range check, so `slot` must be
// 0 to 5, and the pointer is valid only as long as `fb` lives.
TZConnection* Connections(TFirebird& fb, int slot) {
  TZConnection* all[] = {&fb.Connection,  &fb.Connection1, &fb.Connection2,
                         &fb.Connection3, &fb.Connection4, &fb.Connection5};
  return all[slot];
}

TEST(SlotsTest, NewModuleDefaults) {
  TFirebird fb;
  EXPECT_EQ(fb.FirebirdIndex(), 5);
  EXPECT_EQ(fb.LastErr(), "No Errors");
  for (int slot = 0; slot < 6; ++slot) {
    const TFirebirdSetting& s = fb.Setting(slot);
    EXPECT_EQ(s.UserName, "SYSDBA");
    EXPECT_EQ(s.Password, ruv::build::kDbDefaultPassword);
    EXPECT_EQ(s.CodePage, "WIN1250");
    EXPECT_EQ(s.PageSize, 8192);
    EXPECT_EQ(s.FBLibrary, "");
    EXPECT_EQ(s.Protocol, "firebird-2.5");
    EXPECT_EQ(s.Database, "");
    EXPECT_EQ(s.HostName, "localhost");
    EXPECT_EQ(s.HostPort, 3050);
    EXPECT_EQ(s.LastError, 0);
    EXPECT_FALSE(s.TableActive || s.QueryActive || s.TmpQueryActive);

    // The defaults above live in the slot's settings only. The connection object stays blank until
    // an open copies them over: here the setting says port 3050 while the connection still has 0.
    TZConnection& c = *Connections(fb, slot);
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.Port, 0);
    EXPECT_TRUE(c.HostName.empty() && c.Database.empty() && c.User.empty() &&
                c.Password.empty() && c.Protocol.empty() && c.Catalog.empty());
    EXPECT_EQ(c.ControlsCodePage, cCP_UTF16);
    EXPECT_EQ(c.TransactIsolationLevel, tiReadCommitted);
    EXPECT_EQ(c.Tag, slot);
    // Slot 0 alone starts with connection properties. Its timeout=5 is what the unreachable-server
    // test at the end relies on.
    if (slot == 0)
      EXPECT_EQ(c.Properties.Lines(), (std::vector<std::string>{"timeout=5", "AutoEncodeStrings=ON",
                                                                "controls_cp=CP_UTF16"}));
    else
      EXPECT_TRUE(c.Properties.Empty()) << slot;
  }
  TZQuery* threadQueries[] = {&fb.ThreadQuery,  &fb.ThreadQuery1, &fb.ThreadQuery2,
                              &fb.ThreadQuery3, &fb.ThreadQuery4, &fb.ThreadQuery5};
  TZIBEventAlerter* alerters[] = {&fb.Events,  &fb.Events1, &fb.Events2,
                                  &fb.Events3, &fb.Events4, &fb.Events5};
  for (int slot = 0; slot < 6; ++slot) {
    // Compares addresses: each thread query and alerter must point at the connection of its own
    // slot, since work on one slot would otherwise run on another's database.
    EXPECT_EQ(threadQueries[slot]->Connection, Connections(fb, slot));
    EXPECT_EQ(threadQueries[slot]->Tag, slot);
    EXPECT_EQ(alerters[slot]->Connection, Connections(fb, slot));
    EXPECT_EQ(alerters[slot]->Tag, slot);
    EXPECT_FALSE(alerters[slot]->Registered());
    EXPECT_FALSE(alerters[slot]->AutoRegister);
    EXPECT_TRUE(alerters[slot]->Events().empty());
    EXPECT_TRUE(static_cast<bool>(alerters[slot]->OnEventAlert));
  }
  // Both general queries are tied to slot 0's connection, whichever slot is current; a new module
  // has slot 5 current.
  EXPECT_EQ(fb.Query.Connection, &fb.Connection);
  EXPECT_EQ(fb.TmpQuery.Connection, &fb.Connection);
  // The shared handler accepts a notification and changes nothing.
  bool cancel = false;
  fb.Events.OnEventAlert(&fb.Events, "x", 1, cancel);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(fb.FirebirdIndex(), 5);
}

TEST(SlotsTest, FBLibraryGoesToAllSlotsOtherSettingsToTheCurrentOne) {
  TFirebird fb;
  // The setters write to the current slot, so this must come before them.
  fb.FirebirdIndex(3);
  fb.FBLibrary("/opt/fb/libfbclient.so");
  fb.HostName("server3");
  fb.HostPort(3051);
  fb.UserName("U3");
  fb.Password("P3");
  fb.CodePage("UTF8");
  fb.Protocol("firebird-3.0");
  fb.Database("/db/3.fdb");
  fb.PageSize(16384);
  fb.LastError(66);
  for (int slot = 0; slot < 6; ++slot) {
    const TFirebirdSetting& s = fb.Setting(slot);
    // Checked before slot 3 is skipped, so the library path is verified in all six slots,
    // including the one that was current when it was set.
    EXPECT_EQ(s.FBLibrary, "/opt/fb/libfbclient.so") << slot;
    if (slot == 3) continue;
    EXPECT_EQ(s.HostName, "localhost") << slot;
    EXPECT_EQ(s.HostPort, 3050) << slot;
    EXPECT_EQ(s.LastError, 0) << slot;
  }
  const TFirebirdSetting& s3 = fb.Setting(3);
  EXPECT_EQ(s3.HostName, "server3");
  EXPECT_EQ(s3.HostPort, 3051);
  EXPECT_EQ(s3.UserName, "U3");
  EXPECT_EQ(s3.Password, "P3");
  EXPECT_EQ(s3.CodePage, "UTF8");
  EXPECT_EQ(s3.Protocol, "firebird-3.0");
  EXPECT_EQ(s3.Database, "/db/3.fdb");
  EXPECT_EQ(s3.PageSize, 16384);
  // The text comes from the code in the current slot, which is still slot 3 holding 66.
  EXPECT_EQ(fb.LastErr(), "Alter Table: Table not exists");
  // The getters follow the index too: slot 2 answers with its untouched host, but with the library
  // path set while slot 3 was current.
  fb.FirebirdIndex(2);
  EXPECT_EQ(fb.HostName(), "localhost");
  EXPECT_EQ(fb.FBLibrary(), "/opt/fb/libfbclient.so");
}

// A code without a text gives an empty string, not an error. The last rows try this in the gaps
// between the groups (2, 16, 20, 35), just past the end (83), and with a negative and the largest
// 32-bit value.
TEST(SlotsTest, LastErrTexts) {
  struct Row {
    std::int32_t code;
    std::string text;
  } rows[] = {
      {0, "No Errors"},
      {1, "Database not opened"},
      {17, "Create Database: Directory not created"},
      {18, "Create Database: Invalid directory"},
      {19, "Create Database: Database not created"},
      {33, "Open Database: Library not defined"},
      {34, "Open Database: Library not found"},
      {49, "Drop Database: Database not found"},
      {50, "Drop Database: Database not deleted"},
      {65, "Create Table: Table not created"},
      {66, "Alter Table: Table not exists"},
      {67, "Alter Table: Table not altered"},
      {68, "Delete Table: Table not deleted"},
      {81, "Create Trigger: Trigger not created"},
      {82, "Delete Trigger: Trigger not deleted"},
      {2, ""}, {16, ""}, {20, ""}, {35, ""}, {83, ""}, {-1, ""}, {0x7FFFFFFF, ""},
  };
  TFirebird fb;
  for (const auto& r : rows) {
    fb.LastError(r.code);
    EXPECT_EQ(fb.LastErr(), r.text) << r.code;
  }
}

// Only the exact lower-case text "localhost" counts as local. Another case, a trailing space, an
// empty name and even the loopback address all count as network.
TEST(SlotsTest, IsNetworkDatabase) {
  struct Row {
    std::string host;
    bool network;
  } rows[] = {
      {"localhost", false}, {"", true}, {"127.0.0.1", true}, {"LOCALHOST", true},
      {"Localhost", true},  {"localhost ", true}, {"server", true},
  };
  for (const auto& r : rows) {
    TFirebird fb;
    fb.FirebirdIndex(2);
    fb.HostName(r.host);
    // Makes a slot current that the call isn't asked about, so that the move to slot 2 can be
    // seen.
    fb.FirebirdIndex(4);
    EXPECT_EQ(fb.IsNetworkDatabase(2), r.network) << "'" << r.host << "'";
    EXPECT_EQ(fb.FirebirdIndex(), 2);  // made current
    // The form without DBID asks slot 0, which still holds "localhost".
    EXPECT_FALSE(fb.IsNetworkDatabase());
    EXPECT_EQ(fb.FirebirdIndex(), 0);
  }
}

TEST(SlotsTest, DbidOutsideTheSlotsMeansSlotZero) {
  for (int dbid : {6, 7, -1, 100}) {
    TFirebird fb;
    fb.FirebirdIndex(0);
    // Only slot 0 gets a network host; slot 3 keeps "localhost". The true below therefore proves
    // that slot 0 was asked and not the current slot.
    fb.HostName("server0");
    fb.FirebirdIndex(3);
    EXPECT_TRUE(fb.IsNetworkDatabase(dbid)) << dbid;
    EXPECT_EQ(fb.FirebirdIndex(), 0) << dbid;
    // The call above left slot 0 current, so slot 3 is chosen again to see the open move the index
    // by itself.
    fb.FirebirdIndex(3);
    // No library is set, so the open stops with 33 before connecting. The host was stored by then,
    // which shows in slot 0's settings below.
    EXPECT_EQ(fb.OpenDatabase(dbid, "h", 1, "/x.fdb", "u", "p"), 33) << dbid;
    EXPECT_EQ(fb.FirebirdIndex(), 0);
    EXPECT_EQ(fb.Setting(0).HostName, "h");
    EXPECT_EQ(fb.Setting(0).LastError, 33);
    EXPECT_EQ(fb.Setting(3).HostName, "localhost");
    EXPECT_FALSE(fb.IsDatabaseOpen(dbid));
    // Closing a slot that was not opened must pass without an exception.
    fb.CloseDatabase(dbid);
  }
  // A current slot written out of range directly reads and writes slot 0's settings.
  TFirebird fb;
  // The index is kept as written, and 9 is read back below. Only the lookup of the settings falls
  // back to slot 0.
  fb.FirebirdIndex(9);
  fb.HostName("via-9");
  EXPECT_EQ(fb.Setting(0).HostName, "via-9");
  EXPECT_EQ(fb.FirebirdIndex(), 9);
}

// The nine overloads, given values that differ from what the slot holds ("kept" values).
struct Overload {
  const char* name;
  // One signature for all nine forms, so that the tests can loop over them. Each lambda passes on
  // the arguments its form takes and ignores the rest.
  std::function<std::int32_t(TFirebird&, const std::string& host, std::uint16_t port,
                             const std::string& db, const std::string& user,
                             const std::string& password)>
      call;
  // The slot the form works on: 2 for those called with a DBID, 0 for those without.
  int slot;
  // port3050 marks the form that takes a host and credentials but no port: it stores 3050, not the
  // port offered by the test. `database` is false only for the two forms given nothing but the
  // database name.
  bool host, port3050, port, credentials, database;  // which values the call stores first
};

const std::vector<Overload>& Overloads() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Overload> rows = {
      {"DBID,AHost,APort,ADatabaseName,AUserName,APassword",
       [](TFirebird& f, auto& h, auto p, auto& d, auto& u, auto& pw) {
         return f.OpenDatabase(2, h, p, d, u, pw);
       },
       2, true, false, true, true, true},
      {"DBID,ADatabaseName,AUserName,APassword",
       [](TFirebird& f, auto&, auto, auto& d, auto& u, auto& pw) {
         return f.OpenDatabase(2, d, u, pw);
       },
       2, false, false, false, true, true},
      {"DBID,AHost,ADatabaseName",
       [](TFirebird& f, auto& h, auto, auto& d, auto&, auto&) { return f.OpenDatabase(2, h, d); },
       2, true, false, false, false, true},
      {"DBID,ADatabaseName",
       [](TFirebird& f, auto&, auto, auto& d, auto&, auto&) { return f.OpenDatabase(2, d); }, 2,
       false, false, false, false, false},
      {"AHost,APort,ADatabaseName,AUserName,APassword",
       [](TFirebird& f, auto& h, auto p, auto& d, auto& u, auto& pw) {
         return f.OpenDatabase(h, p, d, u, pw);
       },
       0, true, false, true, true, true},
      {"AHost,ADatabaseName,AUserName,APassword",
       [](TFirebird& f, auto& h, auto, auto& d, auto& u, auto& pw) {
         // Four strings and no number select the form that resets the port to 3050.
         return f.OpenDatabase(h, d, u, pw);
       },
       0, true, true, false, true, true},
      {"ADatabaseName,AUserName,APassword",
       [](TFirebird& f, auto&, auto, auto& d, auto& u, auto& pw) {
         return f.OpenDatabase(d, u, pw);
       },
       0, false, false, false, true, true},
      {"AHost,ADatabaseName",
       [](TFirebird& f, auto& h, auto, auto& d, auto&, auto&) { return f.OpenDatabase(h, d); }, 0,
       true, false, false, false, true},
      {"ADatabaseName",
       [](TFirebird& f, auto&, auto, auto& d, auto&, auto&) { return f.OpenDatabase(d); }, 0,
       false, false, false, false, false},
  };
  return rows;
}

// Fills a slot through the setters, which reach only the current slot. The index is moved there
// and then put back, so the caller's current slot is unchanged.
void StoreKeptValues(TFirebird& fb, int slot, const std::string& host, std::uint16_t port,
                     const std::string& user, const std::string& password,
                     const std::string& database) {
  int before = fb.FirebirdIndex();
  fb.FirebirdIndex(slot);
  fb.HostName(host);
  fb.HostPort(port);
  fb.UserName(user);
  fb.Password(password);
  fb.Database(database);
  fb.FirebirdIndex(before);
}

TEST(SlotsTest, OverloadsStoreTheirValuesAndStopAtAMissingLibrary) {
  struct LibraryCase {
    std::string library;
    // An empty path gives 33, and a path where no file exists gives 34.
    std::int32_t code;
  } libraries[] = {{"", 33}, {"/nonexistent/libfbclient.so", 34}};
  for (const auto& lib : libraries) {
    for (const Overload& o : Overloads()) {
      TFirebird fb;
      fb.FBLibrary(lib.library);
      StoreKeptValues(fb, o.slot, "keep-host", 4321, "keep-user", "keep-pw", "keep.fdb");
      // None of the overloads works on slot 4, so it serves as the bystander: the index must leave
      // it and its code must stay 0.
      fb.FirebirdIndex(4);
      EXPECT_EQ(o.call(fb, "new-host", 1234, "new.fdb", "new-user", "new-pw"), lib.code)
          << o.name;
      EXPECT_EQ(fb.FirebirdIndex(), o.slot) << o.name;
      const TFirebirdSetting& s = fb.Setting(o.slot);
      EXPECT_EQ(s.LastError, lib.code) << o.name;
      EXPECT_EQ(fb.LastErr(), lib.code == 33 ? "Open Database: Library not defined"
                                             : "Open Database: Library not found");
      EXPECT_EQ(s.HostName, o.host ? "new-host" : "keep-host") << o.name;
      // Three outcomes, shown by three different numbers: 3050 from the form that resets the port,
      // 1234 from those given one, and 4321 where the slot's own port is kept.
      EXPECT_EQ(s.HostPort, o.port3050 ? 3050 : o.port ? 1234 : 4321) << o.name;
      EXPECT_EQ(s.UserName, o.credentials ? "new-user" : "keep-user") << o.name;
      EXPECT_EQ(s.Password, o.credentials ? "new-pw" : "keep-pw") << o.name;
      // The forms given only the database name store it after the library checks.
      EXPECT_EQ(s.Database, o.database ? "new.fdb" : "keep.fdb") << o.name;
      EXPECT_EQ(fb.Setting(4).LastError, 0) << o.name;
      EXPECT_FALSE(Connections(fb, o.slot)->Connected());
    }
  }
}

// --- Against the real server ---------------------------------------------------------------

class SlotsServerTest : public ruv::test::FixtureDatabaseTest {
 protected:
  // Each database gets one table with a name of its own, which Marker() reads to tell which
  // database a connection is attached to.
  void SetUpWithServer() override {
    a = MakeDatabase("slot_a", "CREATE TABLE ONLY_IN_A (X INTEGER);");
    b = MakeDatabase("slot_b", "CREATE TABLE ONLY_IN_B (X INTEGER);");
    ASSERT_FALSE(a.empty() || b.empty());
  }
  void TearDown() override {
    // Destroys the module and its connections before the base class takes the fixture down.
    fb.reset();
    FixtureDatabaseTest::TearDown();
  }
  // Gives a fresh module with the working client library set. Each call destroys the module from
  // the call before, so references and queries tied to that one must not be used afterwards.
  TFirebird& Module() {
    fb = std::make_unique<TFirebird>();
    fb->FBLibrary(server.clientLibrary);
    return *fb;
  }
  // Uses the form without DBID, which works on slot 0 and makes it current.
  std::int32_t OpenSlot0(TFirebird& m, const std::string& db) {
    return m.OpenDatabase(server.host, static_cast<std::uint16_t>(server.port), db, server.user,
                          server.password);
  }
  // The one-table marker of the database a query's connection is attached to.
  static std::string Marker(TZQuery& q) {
    // The query may still be open from an earlier use, so it is closed and its text cleared before
    // new lines are added.
    q.Close();
    q.SQL.Clear();
    q.SQL.Add("SELECT TRIM(RDB$RELATION_NAME) AS N FROM RDB$RELATIONS");
    q.SQL.Add("WHERE RDB$RELATION_NAME STARTING WITH 'ONLY_IN_'");
    q.Open();
    // An empty result stands for no marker table. The query is left open, and the next helper call
    // on it closes it.
    return q.Eof() ? "" : q.FieldByName("n").AsString();
  }
  // Firebird gives each attachment a number of its own. Equal results mean the same attachment is
  // still in use; different ones mean a reconnect, even to the same database.
  static std::string AttachmentId(TZQuery& q) {
    q.Close();
    q.SQL.Clear();
    q.SQL.Add("SELECT CURRENT_CONNECTION AS C FROM RDB$DATABASE");
    q.Open();
    return q.FieldByName("C").AsString();
  }

  std::string a, b;
  std::unique_ptr<TFirebird> fb;
};

TEST_F(SlotsServerTest, OpenSlotZeroAndQueryThroughQuery) {
  TFirebird& m = Module();
  ASSERT_EQ(OpenSlot0(m, a), 0);
  EXPECT_EQ(m.LastErr(), "No Errors");
  EXPECT_TRUE(m.IsDatabaseOpen());
  EXPECT_TRUE(m.IsDatabaseOpen(0));
  EXPECT_EQ(Marker(m.Query), "ONLY_IN_A");
  // The slot's settings reached the connection; its property list was left alone.
  EXPECT_EQ(m.Connection.ClientCodepage, "WIN1250");
  EXPECT_EQ(m.Connection.LibLocation, server.clientLibrary);
  EXPECT_EQ(m.Connection.HostName, server.host);
  EXPECT_EQ(m.Connection.Port, server.port);
  EXPECT_EQ(m.Connection.Protocol, "firebird-2.5");
  EXPECT_EQ(m.Connection.User, server.user);
  EXPECT_EQ(m.Connection.Database, a);
  EXPECT_TRUE(m.Connection.AutoCommit);
  // The same three entries the module was created with: opening neither adds to the list nor
  // clears it.
  EXPECT_EQ(m.Connection.Properties.Count(), 3);
}

TEST_F(SlotsServerTest, EveryOverloadOpensWithStoredAndGivenValues) {
  for (const Overload& o : Overloads()) {
    TFirebird& m = Module();
    // What the call does not give must already be right in the slot.
    StoreKeptValues(m, o.slot, server.host, static_cast<std::uint16_t>(server.port),
                    server.user, server.password, o.database ? "stale.fdb" : a);
    EXPECT_EQ(o.call(m, server.host, static_cast<std::uint16_t>(server.port), a, server.user,
                     server.password),
              0)
        << o.name;
    EXPECT_EQ(m.FirebirdIndex(), o.slot);
    // For the forms that store the name first, the slot held "stale.fdb" before the call, so this
    // shows that the given name replaced it.
    EXPECT_EQ(m.Setting(o.slot).Database, a);
    EXPECT_TRUE(m.IsDatabaseOpen(o.slot)) << o.name;
    // Points into the current module. It is declared inside the loop so that it is gone before the
    // next Module() call destroys that module.
    TZQuery q(Connections(m, o.slot));
    EXPECT_EQ(Marker(q), "ONLY_IN_A") << o.name;
  }
}

TEST_F(SlotsServerTest, MissingLibraryLeavesTheSlotAttachedToItsEarlierDatabase) {
  for (const Overload& o : Overloads()) {
    for (const std::string& library : {std::string(), std::string("/nonexistent/lib.so")}) {
      TFirebird& m = Module();
      StoreKeptValues(m, o.slot, server.host, static_cast<std::uint16_t>(server.port),
                      server.user, server.password, a);
      // Connects the slot while the library is still valid. The library is spoiled only
      // afterwards, so the second open fails at its check with a live attachment in place.
      ASSERT_EQ(m.OpenDatabase(o.slot, a), 0);
      TZQuery q(Connections(m, o.slot));
      // The marker alone would also match after a disconnect and a new connect to the same
      // database. The attachment number tells that apart from being left untouched.
      const std::string before = AttachmentId(q);
      m.FBLibrary(library);
      // Asks for the other database, so a switch would show as ONLY_IN_B.
      EXPECT_EQ(o.call(m, server.host, static_cast<std::uint16_t>(server.port), b, server.user,
                       server.password),
                library.empty() ? 33 : 34);
      ASSERT_TRUE(m.IsDatabaseOpen(o.slot)) << o.name;
      EXPECT_EQ(AttachmentId(q), before) << o.name;
      EXPECT_EQ(Marker(q), "ONLY_IN_A") << o.name;
    }
  }
}

TEST_F(SlotsServerTest, RefusedOpensGiveOneAndLeaveTheSlotDisconnected) {
  const auto dir = std::filesystem::temp_directory_path() / ruv::test::UniqueName("slotlib");
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // module tries to load the file.
  std::ofstream(dir / "libfbclient.so") << "text, not a library\n";
  // zlib is a genuine shared library, so it can be loaded, but it has none of the Firebird
  // client's functions. This reaches a later failure than the text file does.
  std::string noEntryPoints = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(noEntryPoints)) noEntryPoints = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  struct Row {
    const char* what;
    std::string library, password, database;
  } rows[] = {
      {"wrong password", server.clientLibrary, "wrong-" + server.password, a},
      {"missing database", server.clientLibrary, server.password, a + ".missing"},
      {"text file as library", (dir / "libfbclient.so").string(), server.password, a},
      {"library without entry points", noEntryPoints, server.password, a},
  };
  for (const auto& r : rows) {
    TFirebird& m = Module();
    ASSERT_EQ(OpenSlot0(m, b), 0);  // an open slot is disconnected by the refused open
    // The file exists in these rows, so the check behind code 34 passes and the failure comes
    // while connecting, as 1. Unlike with 33 and 34, the earlier attachment is lost.
    m.FBLibrary(r.library);
    EXPECT_EQ(m.OpenDatabase(server.host, static_cast<std::uint16_t>(server.port), r.database,
                             server.user, r.password),
              1)
        << r.what;
    EXPECT_EQ(m.LastErr(), "Database not opened");
    EXPECT_FALSE(m.IsDatabaseOpen()) << r.what;
    // The settings keep what was asked for, even though the open failed.
    EXPECT_EQ(m.Setting(0).Database, r.database);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SlotsServerTest, ReopenReconnects) {
  TFirebird& m = Module();
  ASSERT_EQ(OpenSlot0(m, a), 0);
  const std::string first = AttachmentId(m.Query);
  ASSERT_EQ(OpenSlot0(m, a), 0);
  // Opening an open slot again attaches anew, even when the database and all other values are the
  // same.
  EXPECT_NE(AttachmentId(m.Query), first);
  ASSERT_EQ(OpenSlot0(m, b), 0);
  EXPECT_EQ(Marker(m.Query), "ONLY_IN_B");
}

TEST_F(SlotsServerTest, TwoSlotsOnTwoDatabasesAtOnce) {
  TFirebird& m = Module();
  ASSERT_EQ(OpenSlot0(m, a), 0);
  // The form used below gives neither host nor port, so both must be in slot 3 beforehand, and
  // slot 3 must be current to receive them.
  m.FirebirdIndex(3);
  m.HostName(server.host);
  m.HostPort(static_cast<std::uint16_t>(server.port));
  ASSERT_EQ(m.OpenDatabase(3, b, server.user, server.password), 0);
  // Slot 3 is current here, yet Query still reads slot 0's database: a query follows the
  // connection it is tied to, not the index.
  EXPECT_EQ(Marker(m.Query), "ONLY_IN_A");
  EXPECT_EQ(Marker(m.ThreadQuery3), "ONLY_IN_B");
  // Closes slot 3 only; slot 0 must stay connected.
  m.CloseDatabase(3);
  EXPECT_FALSE(m.IsDatabaseOpen(3));
  EXPECT_TRUE(m.IsDatabaseOpen(0));
  EXPECT_EQ(m.FirebirdIndex(), 3);
  EXPECT_EQ(m.LastError(), 0);
}

TEST_F(SlotsServerTest, CloseAndIsOpenWithDbidSevenActOnSlotZero) {
  TFirebird& m = Module();
  ASSERT_EQ(OpenSlot0(m, a), 0);
  m.FirebirdIndex(4);
  // A code that neither opening nor closing sets. Finding it unchanged at the end shows that
  // asking and closing write no code, and slot 4 staying current shows that they don't move the
  // index, as OpenDatabase does.
  m.LastError(65);
  EXPECT_TRUE(m.IsDatabaseOpen(7));
  m.CloseDatabase(7);
  EXPECT_FALSE(m.IsDatabaseOpen(0));
  EXPECT_FALSE(m.IsDatabaseOpen(7));
  m.CloseDatabase(7);  // already closed: nothing happens
  EXPECT_EQ(m.FirebirdIndex(), 4);
  EXPECT_EQ(m.LastError(), 65);
}

// A refused connection fails by itself, but a server that accepts and stays silent is ended only
// by the timeout. Both must come back as an ordinary code 1.
TEST_F(SlotsServerTest, UnreachableServerGivesOneWithinSlotZerosTimeout) {
  struct Row {
    const char* what;
    bool listening;
  } rows[] = {{"nothing listening", false}, {"never answers", true}};
  for (const auto& r : rows) {
    // Declared inside the loop so that the port keeps its behaviour for the whole attempt and is
    // released before the next row.
    ruv::test::LoopbackPort port(r.listening);
    TFirebird& m = Module();
    // The steady clock is not affected by changes to the system time, which could falsify the
    // measurement.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m.OpenDatabase("127.0.0.1", port.Port(), a, server.user, server.password), 1);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A generous limit above the 5 in slot 0's timeout property, so a slow machine passes while an
    // open that waits without limit does not.
    EXPECT_LT(seconds, 20.0) << r.what;
    EXPECT_FALSE(m.IsDatabaseOpen());
    // Prints the measured time to the log even when the test passes, so that a drift towards the
    // limit can be noticed.
    std::printf("[ measured ] slot 0, %s: OpenDatabase returned 1 after %.2f s\n", r.what,
                seconds);
  }
}

}  // namespace
