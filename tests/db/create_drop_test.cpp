// Creation and removal of database files: through the server and locally (embedded engine),
// the folder rule of local names, the composed statement, what each overload stores in its
// slot, and which removals really delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/dm_Firebird.h"
#include "platform/files.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A folder of the test's own under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  // The name comes from UniqueName, so each object works in its own folder; create_directories
  // also makes missing parents and accepts a folder that is already there.
  TempDir() : path_(fs::temp_directory_path() / ruv::test::UniqueName("ruv_createdrop")) {
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the process. A TempDir local to a test body is destroyed before the fixture's
  // TearDown closes the slots, so a test that holds a local database in it drops that database
  // first.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Joins only the text and creates nothing, so a name may run through folders that do not exist
  // yet, such as "new/deeper/db.fdb". The name must be relative: an absolute one would replace the
  // folder instead of extending it.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// The folder must already exist, because ofstream makes files but not folders. The temporary
// stream is closed at the end of the statement, so the file is written and released before the
// test goes on.
void Touch(const std::string& path) { std::ofstream(path) << "not a database"; }

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because setenv may change or free
  // the storage that getenv points to. The final 1 makes setenv replace an existing value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was set but empty comes back as empty, while one that was absent is removed
  // again; the optional keeps these two cases apart.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Runs on a query object of its own, so the module's Query is left alone. The statement must name
// its result column v, and the value is returned as text, which is why counts are compared with
// "0" and page sizes with "8192".
std::string Text(TZConnection& connection, const std::string& sql) {
  TZQuery query(&connection);
  query.SQL.Add(sql);
  query.Open();
  return query.FieldByName("v").AsString();
}

// Builds the statement the module is expected to compose. Target, user and password must arrive
// with their quotes on and inner quotes already doubled, while page size and character set go in
// bare, as in PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250.
std::string Statement(const std::string& target, const std::string& user,
                      const std::string& password, int pageSize, const std::string& charset) {
  return "CREATE DATABASE " + target + " USER " + user + " PASSWORD " + password + " PAGE_SIZE " +
         std::to_string(pageSize) + " DEFAULT CHARACTER SET " + charset;
}

// Tests that need attachments share the fixture's module fb_, with its slots 0 to 5. Tests that
// compare what the overloads store build a new TFirebird for each row instead, so that no value
// carries over from one call to the next.
class CreateDropTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    fb_.FBLibrary(server.clientLibrary);
  }

  // The slots are closed before the base class runs its own TearDown, so no attachment of this
  // module is left when that cleanup starts.
  void TearDown() override {
    for (int slot = 0; slot < 6; ++slot) fb_.CloseDatabase(slot);
    FixtureDatabaseTest::TearDown();
  }

  // A database path on the server, dropped after the test.
  std::string ServerPath(const std::string& prefix) {
    // The path is registered for dropping before anything is created there, so the cleanup is
    // arranged even when an assertion ends the test early. The file itself does not exist yet.
    std::string path = server.dir + "/" + ruv::test::UniqueName(prefix) + ".fdb";
    DropAfterwards(path);
    return path;
  }

  // KEEP_ME starts with no rows, so a later count of "0" shows that the database is still there
  // and can be read. Callers check the returned path for being empty before they use it.
  std::string Fixture(const std::string& script = "CREATE TABLE KEEP_ME (x INTEGER);") {
    return MakeDatabase("cdfix", script);
  }

  std::int32_t OpenOnServer(int slot, const std::string& path) {
    return ruv::test::OpenOnSlot(fb_, slot, server, path);
  }

  std::uint16_t Port() const { return static_cast<std::uint16_t>(server.port); }

  TFirebird fb_;
};

TEST_F(CreateDropTest, CreatesThroughTheServerAndStaysAttached) {
  const std::string path = ServerPath("created");
  // A precondition for the end of the test: the missing "timeout" there proves that creation
  // replaced the slot's entries only if the entry was present at the start.
  ASSERT_TRUE(fb_.Connection.Properties.HasName("timeout")) << "slot 0's initial entries";

  ASSERT_EQ(fb_.CreateDatabase(0, "localhost", Port(), path, server.user, server.password), 0)
      << fb_.Connection.Properties.Value("CreateNewDatabase");
  EXPECT_EQ(fb_.FirebirdIndex(), 0);
  EXPECT_EQ(fb_.LastErr(), "No Errors");
  EXPECT_EQ(fb_.Database(), path);
  ASSERT_TRUE(fb_.Connection.Connected());
  // No page size, dialect or character set was chosen for slot 0, so these values are what the
  // module uses by default. They are read back from the created database, not from the module's
  // own settings.
  EXPECT_EQ(Text(fb_.Connection, "SELECT MON$PAGE_SIZE AS v FROM MON$DATABASE"), "8192");
  EXPECT_EQ(Text(fb_.Connection, "SELECT MON$SQL_DIALECT AS v FROM MON$DATABASE"), "3");
  EXPECT_EQ(Text(fb_.Connection, "SELECT RDB$CHARACTER_SET_NAME AS v FROM RDB$DATABASE"),
            "WIN1250");
  EXPECT_EQ(Text(fb_.Connection, "SELECT MON$DATABASE_NAME AS v FROM MON$DATABASE"), path);

  // The driver list holds the two creation entries alone; the target names the host, not
  // the port.
  EXPECT_THAT(fb_.Connection.Properties.Lines(),
              ElementsAre("dialect=3",
                          "CreateNewDatabase=" + Statement("'localhost:" + path + "'",
                                                           "'" + server.user + "'",
                                                           "'" + server.password + "'", 8192,
                                                           "WIN1250")));
  EXPECT_FALSE(fb_.Connection.Properties.HasName("timeout"));
  // The entries stay for a later open of the same slot.
  fb_.CloseDatabase(0);
  // Opening succeeds although the CreateNewDatabase entry is still in the list and the file now
  // exists. The count stays at 2, the dialect and the creation statement, so opening adds nothing
  // to the list.
  ASSERT_EQ(fb_.OpenDatabase(0, path), 0);
  EXPECT_EQ(fb_.Connection.Properties.Count(), 2);
}

TEST_F(CreateDropTest, PageSizeAndCharacterSetComeFromTheSlot) {
  const std::string path = ServerPath("utf8");
  // The property setters write to the current slot, so slot 2 has to be chosen before page size,
  // character set and login are set.
  fb_.FirebirdIndex(2);
  fb_.PageSize(16384);
  fb_.CodePage("UTF8");
  fb_.UserName(server.user);
  fb_.Password(server.password);
  // Moving the current slot away shows that creation takes its settings from the slot given as
  // DBID, and that it makes that slot current again.
  fb_.FirebirdIndex(5);
  ASSERT_EQ(fb_.CreateDatabase(2, "localhost", path), 0);
  EXPECT_EQ(fb_.FirebirdIndex(), 2);
  ASSERT_TRUE(fb_.Connection2.Connected());
  EXPECT_FALSE(fb_.Connection.Connected());
  EXPECT_EQ(Text(fb_.Connection2, "SELECT MON$PAGE_SIZE AS v FROM MON$DATABASE"), "16384");
  EXPECT_EQ(Text(fb_.Connection2, "SELECT RDB$CHARACTER_SET_NAME AS v FROM RDB$DATABASE"), "UTF8");
  EXPECT_THAT(fb_.Connection2.Properties.Value("CreateNewDatabase"),
              HasSubstr(" PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8"));
}

TEST_F(CreateDropTest, LocalCreationMakesTheFolderPathAndRemovalDeletesTheFile) {
  TempDir temp;
  const std::string name = temp / "new/deeper/db.fdb";
  // Neither "new" nor "deeper" exists beforehand. The empty host selects local creation; user and
  // password still enter the statement, but the port does not.
  ASSERT_EQ(fb_.CreateDatabase(1, "", 3050, name, "SYSDBA", "ignored locally"), 0)
      << fb_.Connection1.Properties.Value("CreateNewDatabase");
  EXPECT_TRUE(fs::is_directory(temp / "new/deeper"));
  EXPECT_TRUE(fs::is_regular_file(name));
  ASSERT_TRUE(fb_.Connection1.Connected());
  EXPECT_EQ(Text(fb_.Connection1, "SELECT MON$DATABASE_NAME AS v FROM MON$DATABASE"), name);
  // Without a host the target is the path alone.
  EXPECT_EQ(fb_.Connection1.Properties.Value("CreateNewDatabase"),
            Statement("'" + name + "'", "'SYSDBA'", "'ignored locally'", 8192, "WIN1250"));

  // Removal disconnects the slot first, so the engine lets go of the file.
  EXPECT_EQ(fb_.DropDatabase(1), 0);
  EXPECT_FALSE(fb_.Connection1.Connected());
  EXPECT_FALSE(fs::exists(name));
  // The slot still holds the same name and empty host, so the second call looks for a file that is
  // gone and answers 50.
  EXPECT_EQ(fb_.DropDatabase(1), 50);
  EXPECT_EQ(fb_.LastErr(), "Drop Database: Database not deleted");
  EXPECT_TRUE(fs::is_directory(temp / "new/deeper")) << "folders stay";
}

// The folder rule for local names (empty host). Refused names create nothing, store nothing
// through the two-parameter form and leave the slot's connection as it was.
TEST_F(CreateDropTest, LocalFolderRule) {
  TempDir temp;
  const std::string fixture = Fixture();
  ASSERT_FALSE(fixture.empty());
  // Slot 4 is attached before the refusals so that the loop can show that a refused name does not
  // disconnect it.
  ASSERT_EQ(OpenOnServer(4, fixture), 0);
  Touch(temp / "plainfile");
  fs::create_directories(temp / "wine");
  Touch(temp / "wine/drive_c");  // drive C cannot hold folders
  ScopedEnv wine("WINEPREFIX", temp / "wine");
  // A name wrongly taken as relative would create its file or folder below the current directory,
  // so the rows look there. The unique part keeps leftovers of other runs from being mistaken for
  // a result.
  const std::string cwd = fs::current_path().string();
  const std::string unique = ruv::test::UniqueName("rule");

  struct Row {
    std::string name;
    std::int32_t code;
    std::string mustNotExist;  // what a wrong reading of the name would have made
  };
  // Code 18 refuses a name by its form alone: it gives no absolute folder. Code 17 means that the
  // form is accepted but the folder cannot be made. "C:\rule\db.fdb" has a drive and a root, so it
  // passes the first check, then fails with 17 because drive_c is a plain file here.
  const Row rows[] = {
      {unique + ".fdb", 18, cwd + "/" + unique + ".fdb"},                 // bare file name
      {"C:" + unique + ".fdb", 18, cwd + "/C:"},                           // drive-relative
      {unique + "/db.fdb", 18, cwd + "/" + unique},                        // relative folder
      {"\\" + unique + "\\db.fdb", 18, cwd + "/\\" + unique + "\\"},       // no drive, no root
      {temp / "plainfile/sub/db.fdb", 17, temp / "plainfile/sub"},         // under a file
      {"C:\\" + unique + "\\db.fdb", 17, temp / "wine/drive_c"},           // drive C unusable
      {"D:\\" + unique + "\\db.fdb", 17, cwd + "/D:\\" + unique + "\\"},   // no drive D here
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each pass resets slot 4: the empty host makes the name local, and "previous.fdb" is a marker
    // that would be overwritten if the refused name were stored. Slot 1 is then made current so
    // that the switch back to slot 4 can be seen.
    fb_.FirebirdIndex(4);
    fb_.HostName("");
    fb_.Database("previous.fdb");
    fb_.FirebirdIndex(1);
    EXPECT_EQ(fb_.CreateDatabase(4, row.name), row.code);
    EXPECT_EQ(fb_.FirebirdIndex(), 4);
    EXPECT_EQ(fb_.LastError(), row.code);
    EXPECT_EQ(fb_.Database(), "previous.fdb");
    EXPECT_TRUE(fb_.Connection4.Connected()) << "the connection is left as it was";
    // A creation that gets as far as composing its statement leaves two entries in this list, so a
    // count of 0 shows that the refusal came earlier.
    EXPECT_EQ(fb_.Connection4.Properties.Count(), 0);
    // For the drive C row the path is the plain file put in place above, so here the check is that
    // it is still a file and was not replaced by a folder.
    if (row.name.starts_with("C:\\")) {
      EXPECT_TRUE(fs::is_regular_file(row.mustNotExist));
    } else {
      EXPECT_FALSE(fs::exists(row.mustNotExist)) << row.mustNotExist;
    }
  }
  EXPECT_EQ(Text(fb_.Connection4, "SELECT COUNT(*) AS v FROM KEEP_ME"), "0");
}

// A Windows name on drive C keeps the backslash rule; its folder is made where drive C lives
// on this system. The character set is checked before anything is executed.
TEST_F(CreateDropTest, UnsafeCharacterSetIsRefusedWithoutExecuting) {
  TempDir temp;
  ScopedEnv wine("WINEPREFIX", temp / "wine");
  const std::string target = ServerPath("charset");
  const std::string fixture = Fixture();
  ASSERT_FALSE(fixture.empty());
  ASSERT_EQ(OpenOnServer(3, fixture), 0);

  // The character set goes into the statement without quotes, so extra text would become part of
  // the SQL. The values cover a space with a further clause, a semicolon, a quote, an empty name
  // and bytes outside ASCII; each ends in 19 before the slot is disconnected.
  for (const std::string& charset :
       {std::string("WIN1250 COLLATE PXW_CSY"), std::string("UTF8; DROP DATABASE"),
        std::string("UTF8'"), std::string(""), std::string("WIN\xC5\xBD")}) {
    SCOPED_TRACE(charset);
    fb_.FirebirdIndex(3);
    fb_.CodePage(charset);
    EXPECT_EQ(fb_.CreateDatabase(3, "localhost", Port(), target, server.user, server.password),
              19);
    EXPECT_EQ(fb_.LastError(), 19);
    // This form stores the given name before the character set is checked, so the target is kept
    // although nothing was created.
    EXPECT_EQ(fb_.Database(), target);
    EXPECT_TRUE(fb_.Connection3.Connected()) << "nothing was run";
    EXPECT_EQ(fb_.Connection3.Properties.Count(), 0);
    EXPECT_FALSE(fs::exists(target));
  }

  // The slot still has the last refused character set from the loop, so the local creation ends in
  // 19 as well. Its folder exists afterwards and the name is stored, which shows the order: folder
  // check, storing the name, then the character set.
  fb_.HostName("");
  EXPECT_EQ(fb_.CreateDatabase(3, "C:\\Data\\Sub\\db.fdb"), 19);
  EXPECT_TRUE(fs::is_directory(temp / "wine/drive_c/Data/Sub"));
  EXPECT_EQ(fb_.Database(), "C:\\Data\\Sub\\db.fdb");
}

TEST_F(CreateDropTest, ExistingFileIsNotCreatedAgain) {
  const std::string existing = Fixture();
  ASSERT_FALSE(existing.empty());
  ASSERT_EQ(OpenOnServer(0, existing), 0);
  // The name and character set pass, so the statement is really executed and the server refuses
  // the existing file. Unlike the earlier refusals, this one costs the slot its previous
  // attachment and leaves the two creation entries behind.
  EXPECT_EQ(fb_.CreateDatabase(0, "localhost", Port(), existing, server.user, server.password),
            19);
  EXPECT_EQ(fb_.LastErr(), "Create Database: Database not created");
  EXPECT_FALSE(fb_.Connection.Connected());
  EXPECT_THAT(fb_.Connection.Properties.Lines(),
              ElementsAre("dialect=3", HasSubstr("CreateNewDatabase=CREATE DATABASE")));
  bool ok = false;
  // The table is read through isql, independently of the module, to show that the existing
  // database was not overwritten.
  std::string out = ruv::test::RunIsql(server, existing, "SELECT COUNT(*) FROM KEEP_ME;", &ok);
  EXPECT_TRUE(ok) << out;
}

// Quotes in the user name, the password and the path are doubled inside their literals: the
// creation fails for a login that does not exist, and works once it does.
TEST_F(CreateDropTest, QuotesAreDoubledInsideTheLiterals) {
  const std::string fixture = Fixture();
  ASSERT_FALSE(fixture.empty());
  // The unique part goes into both the user name and the file name, so neither clashes with
  // another run.
  const std::string unique = ruv::test::UniqueName("");
  const std::string user = "O'NEIL" + unique;
  const std::string password = "pa'ss";
  const std::string path = server.dir + "/it's" + unique + ".fdb";
  DropAfterwards(path);

  ASSERT_EQ(fb_.CreateDatabase(0, "localhost", Port(), path, user, password), 19);
  EXPECT_FALSE(fb_.Connection.Connected());
  // Each quote is doubled inside its literal: O'NEIL becomes 'O''NEIL', pa'ss becomes 'pa''ss' and
  // it's becomes it''s. An undoubled quote would end the literal early and break the statement.
  EXPECT_EQ(fb_.Connection.Properties.Value("CreateNewDatabase"),
            Statement("'localhost:" + server.dir + "/it''s" + unique + ".fdb'",
                      "'O''NEIL" + unique + "'", "'pa''ss'", 8192, "WIN1250"));
  EXPECT_FALSE(fs::exists(path));

  bool ok = false;
  // In double quotes the user name is an identifier, so its single quote stays single and its case
  // is kept, while the password is a literal and needs the doubling. The grant is needed because
  // an ordinary user may not create databases.
  std::string out = ruv::test::RunIsql(server, fixture,
                                       "CREATE USER \"" + user + "\" PASSWORD 'pa''ss';\n"
                                       "GRANT CREATE DATABASE TO USER \"" + user + "\";",
                                       &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(fb_.CreateDatabase(0, "localhost", Port(), path, user, password), 0);
  EXPECT_TRUE(fb_.Connection.Connected());
  if (fb_.Connection.Connected()) {
    EXPECT_EQ(Text(fb_.Connection, "SELECT CURRENT_USER AS v FROM RDB$DATABASE"), user);
    EXPECT_EQ(Text(fb_.Connection, "SELECT MON$DATABASE_NAME AS v FROM MON$DATABASE"), path);
  }
  fb_.CloseDatabase(0);
  // The account belongs to the server's security database, not to the fixture, so it would outlast
  // the fixture's removal and has to be dropped here. The slot is closed first, so the user is no
  // longer attached.
  ruv::test::RunIsql(server, fixture,
                     "REVOKE CREATE DATABASE FROM USER \"" + user + "\";\nDROP USER \"" + user +
                         "\";");
}

// What each creation overload stores, in which slot, and which slot becomes current. A new
// module has no client library path; creation does not check it (unlike opening), so each
// call composes its statement, fails to load the library and ends in 19.
TEST_F(CreateDropTest, CreationOverloadsStoreTheirValues) {
  const std::string given = server.dir + "/given.fdb";
  struct Row {
    const char* overload;
    std::function<std::int32_t(TFirebird&)> call;
    int slot;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
    std::string database;
  };
  // The expected values show what a form leaves alone. DBID 9 falls back to slot 0, not to the
  // current slot 5, and there port 3040 survives, while the form with host, name, user and
  // password stores 3050.
  const Row rows[] = {
      {"DBID, host, port, name, user, password",
       [&](TFirebird& fb) { return fb.CreateDatabase(3, "127.0.0.1", 3051, given, "u", "p"); }, 3,
       "127.0.0.1", 3051, "u", "p", given},
      {"DBID, name, user, password",
       [&](TFirebird& fb) { return fb.CreateDatabase(3, given, "u", "p"); }, 3, "localhost", 3050,
       "u", "p", given},
      {"DBID, host, name",
       [&](TFirebird& fb) { return fb.CreateDatabase(3, "127.0.0.1", given); }, 3, "127.0.0.1",
       3050, "kept-user", "kept-pass", given},
      {"DBID, name", [&](TFirebird& fb) { return fb.CreateDatabase(3, given); }, 3, "localhost",
       3050, "kept-user", "kept-pass", given},
      {"DBID outside 0-5, name", [&](TFirebird& fb) { return fb.CreateDatabase(9, given); }, 0,
       "localhost", 3040, "kept-user", "kept-pass", given},
      {"host, name, user, password",
       [&](TFirebird& fb) { return fb.CreateDatabase("127.0.0.1", given, "u", "p"); }, 0,
       "127.0.0.1", 3050, "u", "p", given},
      {"name, user, password", [&](TFirebird& fb) { return fb.CreateDatabase(given, "u", "p"); },
       0, "localhost", 3040, "u", "p", given},
      {"host, name", [&](TFirebird& fb) { return fb.CreateDatabase("127.0.0.1", given); }, 0,
       "127.0.0.1", 3040, "kept-user", "kept-pass", given},
      {"name", [&](TFirebird& fb) { return fb.CreateDatabase(given); }, 0, "localhost", 3040,
       "kept-user", "kept-pass", given},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.overload);
    TFirebird fb;
    // Every slot gets marker values, so a changed field can be told from a kept one. Slot 0 has
    // port 3040 to separate forms that keep the port from those that store 3050. The host is not
    // set, so "localhost" in the rows is the module's initial value.
    for (int slot = 0; slot < 6; ++slot) {
      fb.FirebirdIndex(slot);
      fb.UserName("kept-user");
      fb.Password("kept-pass");
      fb.Database("kept.fdb");
      fb.HostPort(slot == 0 ? 3040 : 3050);
    }
    // No row expects slot 5, so the index check below shows that every call really moved the
    // current slot.
    fb.FirebirdIndex(5);
    EXPECT_EQ(row.call(fb), 19);
    EXPECT_EQ(fb.FirebirdIndex(), row.slot);
    const TFirebirdSetting& s = fb.Setting(row.slot);
    EXPECT_EQ(s.HostName, row.host);
    EXPECT_EQ(s.HostPort, row.port);
    EXPECT_EQ(s.UserName, row.user);
    EXPECT_EQ(s.Password, row.password);
    EXPECT_EQ(s.Database, row.database);
    EXPECT_EQ(s.LastError, 19);
    EXPECT_FALSE(fs::exists(given));
    // The rows expect only slots 0 and 3, so choosing between these two connections is enough; a
    // row with another slot would need its connection added here.
    TZConnection& connection = row.slot == 3 ? fb.Connection3 : fb.Connection;
    EXPECT_EQ(connection.Properties.Value("CreateNewDatabase"),
              Statement("'" + row.host + ":" + given + "'", "'" + row.user + "'",
                        "'" + row.password + "'", 8192, "WIN1250"));
    // The remaining five slots must still carry their markers and no error, which shows that an
    // overload writes to its own slot alone.
    for (int other = 0; other < 6; ++other) {
      if (other == row.slot) continue;
      EXPECT_EQ(fb.Setting(other).Database, "kept.fdb") << other;
      EXPECT_EQ(fb.Setting(other).HostName, "localhost") << other;
      EXPECT_EQ(fb.Setting(other).LastError, 0) << other;
    }
  }
}

// Given values are stored before the folder check; the forms given only a name store it
// only once the check has passed.
TEST_F(CreateDropTest, RefusedLocalNamesKeepOrStoreTheNameByOverload) {
  struct Row {
    const char* overload;
    std::function<std::int32_t(TFirebird&)> call;
    int slot;
    std::string database;
    std::string user;
  };
  // "bare.fdb" has no folder, so every form is refused with 18. On slot 1, the call with DBID and
  // name leaves "kept.fdb", while the one that also gives an empty host stores "bare.fdb".
  const Row rows[] = {
      {"DBID, host, port, name, user, password",
       [](TFirebird& fb) { return fb.CreateDatabase(1, "", 3051, "bare.fdb", "u", "p"); }, 1,
       "bare.fdb", "u"},
      {"DBID, name, user, password",
       [](TFirebird& fb) { return fb.CreateDatabase(1, "bare.fdb", "u", "p"); }, 1, "bare.fdb",
       "u"},
      {"DBID, host, name", [](TFirebird& fb) { return fb.CreateDatabase(1, "", "bare.fdb"); }, 1,
       "bare.fdb", "kept-user"},
      {"DBID, name", [](TFirebird& fb) { return fb.CreateDatabase(1, "bare.fdb"); }, 1,
       "kept.fdb", "kept-user"},
      {"host, name, user, password",
       [](TFirebird& fb) { return fb.CreateDatabase("", "bare.fdb", "u", "p"); }, 0, "bare.fdb",
       "u"},
      {"name, user, password", [](TFirebird& fb) { return fb.CreateDatabase("bare.fdb", "u", "p"); },
       0, "bare.fdb", "u"},
      {"host, name", [](TFirebird& fb) { return fb.CreateDatabase("", "bare.fdb"); }, 0,
       "bare.fdb", "kept-user"},
      {"name", [](TFirebird& fb) { return fb.CreateDatabase("bare.fdb"); }, 0, "kept.fdb",
       "kept-user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.overload);
    TFirebird fb;
    for (int slot = 0; slot < 6; ++slot) {
      fb.FirebirdIndex(slot);
      // Forms without a host parameter use the slot's own host. With the initial "localhost" they
      // would count as server creation and the folder rule would not apply, so every slot is made
      // local first.
      fb.HostName("");
      fb.UserName("kept-user");
      fb.Database("kept.fdb");
    }
    // This module has no client library either, yet the result is 18 and not 19: the folder check
    // comes before the library is needed.
    EXPECT_EQ(row.call(fb), 18);
    EXPECT_EQ(fb.FirebirdIndex(), row.slot);
    EXPECT_EQ(fb.Database(), row.database);
    EXPECT_EQ(fb.UserName(), row.user);
    EXPECT_EQ(fb.LastErr(), "Create Database: Invalid directory");
  }
}

// What each removal overload stores. With a host name nothing is deleted or disconnected.
TEST_F(CreateDropTest, RemovalOverloadsStoreTheirValuesAndAHostProtectsTheFile) {
  TempDir temp;
  const std::string file = temp / "victim.fdb";
  Touch(file);
  struct Row {
    const char* overload;
    std::function<std::int32_t(TFirebird&)> call;
    int slot;
    std::string host;
    std::string user;
    std::string password;
    std::string database;
  };
  // Forms given just a name, with or without a DBID, do not store it: "kept.fdb" stays although
  // the call named the file. Forms that also take a host or a login store the name together with
  // those values, even though the removal itself is refused.
  const Row rows[] = {
      {"DBID, host, name, user, password",
       [&](TFirebird& fb) { return fb.DropDatabase(3, "otherhost", file, "u", "p"); }, 3,
       "otherhost", "u", "p", file},
      {"DBID, name, user, password",
       [&](TFirebird& fb) { return fb.DropDatabase(3, file, "u", "p"); }, 3, "localhost", "u",
       "p", file},
      {"DBID, host, name", [&](TFirebird& fb) { return fb.DropDatabase(3, "otherhost", file); },
       3, "otherhost", "kept-user", "kept-pass", file},
      {"DBID, name", [&](TFirebird& fb) { return fb.DropDatabase(3, file); }, 3, "localhost",
       "kept-user", "kept-pass", "kept.fdb"},
      {"DBID", [&](TFirebird& fb) { return fb.DropDatabase(3); }, 3, "localhost", "kept-user",
       "kept-pass", "kept.fdb"},
      {"DBID outside 0-5, name", [&](TFirebird& fb) { return fb.DropDatabase(8, file); }, 0,
       "localhost", "kept-user", "kept-pass", "kept.fdb"},
      {"host, name, user, password",
       [&](TFirebird& fb) { return fb.DropDatabase("otherhost", file, "u", "p"); }, 0,
       "otherhost", "u", "p", file},
      {"name, user, password", [&](TFirebird& fb) { return fb.DropDatabase(file, "u", "p"); }, 0,
       "localhost", "u", "p", file},
      {"host, name", [&](TFirebird& fb) { return fb.DropDatabase("otherhost", file); }, 0,
       "otherhost", "kept-user", "kept-pass", file},
      {"name", [&](TFirebird& fb) { return fb.DropDatabase(file); }, 0, "localhost", "kept-user",
       "kept-pass", "kept.fdb"},
      {"none", [&](TFirebird& fb) { return fb.DropDatabase(); }, 0, "localhost", "kept-user",
       "kept-pass", "kept.fdb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.overload);
    TFirebird fb;
    for (int slot = 0; slot < 6; ++slot) {
      fb.FirebirdIndex(slot);
      fb.UserName("kept-user");
      fb.Password("kept-pass");
      fb.Database("kept.fdb");
    }
    fb.FirebirdIndex(5);
    EXPECT_EQ(row.call(fb), 50);
    EXPECT_EQ(fb.FirebirdIndex(), row.slot);
    const TFirebirdSetting& s = fb.Setting(row.slot);
    EXPECT_EQ(s.HostName, row.host);
    EXPECT_EQ(s.UserName, row.user);
    EXPECT_EQ(s.Password, row.password);
    EXPECT_EQ(s.Database, row.database);
    EXPECT_EQ(s.LastError, 50);
    // The file exists on this machine and several rows name it exactly, so its survival is due to
    // the host, either given as "otherhost" or left at "localhost".
    EXPECT_TRUE(fs::exists(file));
  }
}

TEST_F(CreateDropTest, RemovalWithAHostLeavesTheConnectionAttached) {
  TempDir temp;
  const std::string file = temp / "kept.fdb";
  Touch(file);
  const std::string fixture = Fixture();
  ASSERT_FALSE(fixture.empty());
  ASSERT_EQ(OpenOnServer(0, fixture), 0);
  // These three calls all act on slot 0 and differ in how the target is chosen: by name, by slot
  // and name, or from the slot's stored database. None of them may disconnect the slot or delete a
  // file.
  EXPECT_EQ(fb_.DropDatabase(file), 50);
  EXPECT_EQ(fb_.DropDatabase(0, file), 50);
  EXPECT_EQ(fb_.DropDatabase(), 50) << "the slot's own database, behind localhost";
  EXPECT_TRUE(fb_.Connection.Connected());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(fixture));
  EXPECT_EQ(fb_.LastErr(), "Drop Database: Database not deleted");
}

TEST_F(CreateDropTest, LocalRemovalDeletesOnceAndOnlyTheChosenSlotIsDisconnected) {
  TempDir temp;
  const std::string fixture = Fixture();
  ASSERT_FALSE(fixture.empty());
  // Two slots are attached to the same database, so the disconnection of slot 3 can be told from
  // an effect on slot 0.
  ASSERT_EQ(OpenOnServer(0, fixture), 0);
  ASSERT_EQ(OpenOnServer(3, fixture), 0);
  const std::string file = temp / "plain.fdb";
  Touch(file);

  // The given empty host makes slot 3 local.
  EXPECT_EQ(fb_.DropDatabase(3, "", file, "u", "p"), 0);
  EXPECT_EQ(fb_.FirebirdIndex(), 3);
  EXPECT_EQ(fb_.HostName(), "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fb_.Connection3.Connected());
  EXPECT_TRUE(fb_.Connection.Connected());
  // The empty host stored by the previous call still makes slot 3 local, so this shorter form does
  // look for the file and answers 50 because it is missing.
  EXPECT_EQ(fb_.DropDatabase(3, file), 50) << "already gone";
  EXPECT_FALSE(fb_.Connection3.Connected());

  // A folder is not a database file.
  fs::create_directories(temp / "folder.fdb");
  EXPECT_EQ(fb_.DropDatabase(3, temp / "folder.fdb"), 50);
  EXPECT_TRUE(fs::is_directory(temp / "folder.fdb"));

  // The same with slot 0 through the form with host and name.
  Touch(file);
  // The empty host is stored in slot 0 and makes it local, so this time slot 0 loses its
  // attachment to the fixture, although the deleted file is a different one.
  EXPECT_EQ(fb_.DropDatabase("", file), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fb_.Connection.Connected());
}

TEST_F(CreateDropTest, SlotOnlyFormsRemoveTheSlotsOwnDatabase) {
  TempDir temp;
  const std::string two = temp / "two.fdb";
  const std::string zero = temp / "zero.fdb";
  Touch(two);
  Touch(zero);
  fb_.FirebirdIndex(2);
  fb_.HostName("");
  fb_.Database(two);
  fb_.FirebirdIndex(0);
  fb_.HostName("");
  fb_.Database(zero);
  fb_.FirebirdIndex(5);
  // Slot 5 is current here, so 7 lands in its error field. It must still be 7 after the removal on
  // slot 2, whose result belongs to slot 2.
  fb_.LastError(7);

  EXPECT_EQ(fb_.DropDatabase(2), 0);
  EXPECT_EQ(fb_.FirebirdIndex(), 2);
  EXPECT_FALSE(fs::exists(two));
  EXPECT_TRUE(fs::exists(zero));
  EXPECT_EQ(fb_.Setting(5).LastError, 7);

  fb_.FirebirdIndex(4);
  // Without arguments the removal acts on slot 0, not on the current slot 4, and makes slot 0
  // current.
  EXPECT_EQ(fb_.DropDatabase(), 0);
  EXPECT_EQ(fb_.FirebirdIndex(), 0);
  EXPECT_FALSE(fs::exists(zero));
  // The name stays stored after the file is deleted, so the next call aims at the same path and
  // answers 50.
  EXPECT_EQ(fb_.Setting(0).Database, zero);
  EXPECT_EQ(fb_.DropDatabase(), 50);
}

// A database file that an engine still has open is not deleted under it: through the server
// (another program) or through another slot's local attachment in this process.
TEST_F(CreateDropTest, DatabaseHeldOpenIsNotDeleted) {
  const std::string served = Fixture();
  ASSERT_FALSE(served.empty());
  ASSERT_EQ(OpenOnServer(1, served), 0);
  // The empty host makes slot 2 local, so the removal is really attempted. Slot 2 has no
  // attachment of its own, and disconnecting it does not release the file that the server holds
  // for slot 1.
  EXPECT_EQ(fb_.DropDatabase(2, "", served, server.user, server.password), 50);
  EXPECT_TRUE(fs::exists(served));
  EXPECT_EQ(Text(fb_.Connection1, "SELECT COUNT(*) AS v FROM KEEP_ME"), "0");

  TempDir temp;
  const std::string local = temp / "held.fdb";
  ASSERT_EQ(fb_.CreateDatabase(4, "", 3050, local, "SYSDBA", ""), 0);
  // Here the holder is slot 4 in the same process. Only the slot named in the call is
  // disconnected, so going through slot 2 leaves the file in use and gives 50, while the same file
  // can be removed through slot 4.
  EXPECT_EQ(fb_.DropDatabase(2, "", local), 50);
  EXPECT_TRUE(fs::exists(local));
  EXPECT_TRUE(fb_.Connection4.Connected());
  EXPECT_EQ(fb_.DropDatabase(4), 0) << "its own slot lets go of it first";
  EXPECT_FALSE(fs::exists(local));
}

}  // namespace
