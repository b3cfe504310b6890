// Named user settings against the real server: round trips through both forms, insert
// versus update, deletion, the slot choice by DBID and what a closed slot answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/dm_Firebird.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

// No key on the table: the module decides between insert and update itself.
constexpr const char* kScript = R"sql(
CREATE TABLE UserSetting (promenna VARCHAR(60), hodnota VARCHAR(200));
INSERT INTO UserSetting VALUES ('null value', NULL);
INSERT INTO UserSetting VALUES ('twice', 'one');
INSERT INTO UserSetting VALUES ('twice', 'two');
INSERT INTO UserSetting VALUES ('other', 'stays');
)sql";

// Gives each test a new database built from kScript, with the module open on slot 0 and the other
// slots closed. Writes go through the setting methods. Rows checks them over fb_.Connection, which
// serves slot 0, so a test sees the stored rows and not merely what the module answers.
class UserSettingsTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    path_ = MakeDatabase("settings", kScript);
    // A fatal failure here leaves this method, and gtest then skips the test body, so no test runs
    // on a slot that did not open.
    ASSERT_FALSE(path_.empty());
    fb_.FBLibrary(server.clientLibrary);
    ASSERT_EQ(ruv::test::OpenOnSlot(fb_, 0, server, path_), 0) << fb_.LastErr();
  }

  void TearDown() override {
    // Slots 0 to 5 cover slot 0 and the DBIDs 1 to 5. Closing a slot that is already closed is
    // accepted, so a test may close or open slots as it likes. The attachments end before the base
    // class tears down.
    for (int slot = 0; slot < 6; ++slot) fb_.CloseDatabase(slot);
    FixtureDatabaseTest::TearDown();
  }

  // Rows of that name, and how many of them hold the value.
  std::int64_t Rows(const std::string& name, const std::optional<std::string>& value = {}) {
    // A local query is used because fb_.Query is itself under test: its text must stay as the test
    // left it.
    TZQuery query(&fb_.Connection);
    // COUNT(*) gives one row even when nothing matches, so n is read without an Eof check.
    query.SQL.Add("SELECT COUNT(*) AS n FROM UserSetting WHERE promenna = :p");
    // The parameter :v exists only when this line is added, so the binding below must depend on
    // the same condition. A row holding NULL is counted by name alone but not when a value is
    // given, since NULL equals nothing in SQL.
    if (value) query.SQL.Add("AND hodnota = :v");
    query.ParamByName("p").AsString(name);
    if (value) query.ParamByName("v").AsString(*value);
    query.Open();
    return query.FieldByName("n").AsInteger();
  }

  std::string path_;
  TFirebird fb_;
};

TEST_F(UserSettingsTest, TextWrittenIsReadBackByBothForms) {
  struct Row {
    const char* name;
    std::string written;
    std::string text;        // as the text form reads it
    std::int32_t integer;    // as the integer form reads it with default 99
  };
  // No row writes 99, so reading 99 back means that the text was not accepted as a 32-bit integer.
  // 2147483647 is the largest that fits; 2147483648 is one more and gives the default. The
  // smallest is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int before
  // it is negated.
  const Row rows[] = {
      {"plain", "ahoj", "ahoj", 99},
      {"number", "42", "42", 42},
      {"negative", "-12", "-12", -12},
      {"plus", "+7", "+7", 7},
      {"blanks", "  42 ", "  42 ", 42},  // blanks around the number are ignored
      {"inner blank", "4 2", "4 2", 99},
      {"letters", "abc", "abc", 99},
      {"trailing text", "12abc", "12abc", 99},
      {"hex", "0x10", "0x10", 99},
      {"too big", "2147483648", "2147483648", 99},
      {"largest", "2147483647", "2147483647", 2147483647},
      {"smallest", "-2147483648", "-2147483648", -2147483647 - 1},
      {"signs", "+-5", "+-5", 99},
      {"sign only", "-", "-", 99},
      {"empty", "", "", 99},  // the row exists: the text form gives "", not the default
      {"quote's name", "it's", "it's", 99},
      {"czech", "žluťoučký kůň", "žluťoučký kůň", 99},
  };
  // The names differ from row to row, so each write is an insert and the count at the end must be
  // 1.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(fb_.SetUserSetting(row.name, row.written), 0);
    // The type of the default picks the form: a std::string reads text, an int reads an integer. A
    // leading integer argument is the DBID.
    EXPECT_EQ(fb_.GetUserSetting(row.name, std::string("default")), row.text);
    EXPECT_EQ(fb_.GetUserSetting(row.name, 99), row.integer);
    EXPECT_EQ(fb_.GetUserSetting(0, row.name, 99), row.integer);
    EXPECT_EQ(Rows(row.name, row.written), 1) << "stored exactly as given";
  }
}

TEST_F(UserSettingsTest, IntegersAreStoredAsTheirDecimalText) {
  struct Row {
    std::int32_t value;
    const char* text;
  };
  const Row rows[] = {{0, "0"}, {42, "42"}, {-12, "-12"}, {2147483647, "2147483647"},
                      {-2147483647 - 1, "-2147483648"}};
  // One name serves for the whole table: the first write inserts, the later ones update, and the
  // count by value shows that the new text replaced the old.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_EQ(fb_.SetUserSetting("int", row.value), 0);
    EXPECT_EQ(Rows("int", row.text), 1);
    EXPECT_EQ(fb_.GetUserSetting("int", std::string()), row.text);
    EXPECT_EQ(fb_.GetUserSetting("int", 99), row.value);
  }
  // A closed slot is reported by the return value 1, where a successful write returns 0.
  EXPECT_EQ(fb_.SetUserSetting(3, "int", 5), 1) << "slot 3 is closed";
  EXPECT_EQ(Rows("int"), 1);
}

TEST_F(UserSettingsTest, MissingNamesAndNullValuesGiveTheDefaults) {
  EXPECT_EQ(fb_.GetUserSetting("missing", std::string("fallback")), "fallback");
  EXPECT_EQ(fb_.GetUserSetting("missing", -3), -3);
  // The row exists, so the text form turns NULL into "" and ignores its default. The integer form
  // finds no number there and does give its default, as it does for a missing name.
  EXPECT_EQ(fb_.GetUserSetting("null value", std::string("fallback")), "");
  EXPECT_EQ(fb_.GetUserSetting("null value", -3), -3);
  // The name is compared as a whole value, not as a pattern.
  EXPECT_EQ(fb_.GetUserSetting("twic%", std::string("fallback")), "fallback");
}

TEST_F(UserSettingsTest, WritingUpdatesAnExistingNameAndInsertsANewOne) {
  ASSERT_EQ(fb_.SetUserSetting("fresh", "1"), 0);
  EXPECT_EQ(Rows("fresh"), 1);
  ASSERT_EQ(fb_.SetUserSetting("fresh", "2"), 0);
  EXPECT_EQ(Rows("fresh"), 1) << "updated, not inserted again";
  EXPECT_EQ(Rows("fresh", "2"), 1);
  // The integer form must find the row that the text form wrote, as both share one name column.
  ASSERT_EQ(fb_.SetUserSetting("fresh", 3), 0);
  EXPECT_EQ(Rows("fresh"), 1);
  EXPECT_EQ(fb_.GetUserSetting("fresh", 0), 3);

  // Every row of a name that is stored twice is updated; nothing is added.
  ASSERT_EQ(fb_.SetUserSetting("twice", "both"), 0);
  // The two counts belong together: 2 by name shows that no row was added, 2 by value that neither
  // was left with its old text.
  EXPECT_EQ(Rows("twice"), 2);
  EXPECT_EQ(Rows("twice", "both"), 2);
  EXPECT_EQ(fb_.GetUserSetting("twice", std::string()), "both");

  // A NULL value is a stored name: it is updated.
  ASSERT_EQ(fb_.SetUserSetting("null value", "set"), 0);
  EXPECT_EQ(Rows("null value"), 1);
  // A bystander row: an update that lost its condition on the name would change it.
  EXPECT_EQ(Rows("other", "stays"), 1);
}

TEST_F(UserSettingsTest, DeletionRemovesEveryRowOfTheName) {
  fb_.DelUserSetting("twice");
  EXPECT_EQ(Rows("twice"), 0);
  EXPECT_EQ(fb_.GetUserSetting("twice", std::string("gone")), "gone");
  ASSERT_EQ(fb_.SetUserSetting(0, "temp", "x"), 0);
  // Deletion reports no result here, so the row count is the evidence, both with and without a
  // DBID.
  fb_.DelUserSetting(0, "temp");
  EXPECT_EQ(Rows("temp"), 0);
  EXPECT_NO_THROW(fb_.DelUserSetting("never stored"));
  EXPECT_EQ(Rows("other"), 1);
  EXPECT_EQ(Rows("null value"), 1);
}

TEST_F(UserSettingsTest, DbidChoosesTheSlotAndOutsideOneToFiveMeansSlotZero) {
  for (int dbid : {7, -1}) {
    SCOPED_TRACE(dbid);
    const std::string name = "via " + std::to_string(dbid);
    ASSERT_EQ(fb_.SetUserSetting(dbid, name, "v"), 0);
    EXPECT_EQ(fb_.GetUserSetting(dbid, name, std::string()), "v");
    ASSERT_EQ(fb_.SetUserSetting(dbid, name, 11), 0);
    EXPECT_EQ(fb_.GetUserSetting(dbid, name, 0), 11);
    // Reading back through the same DBID would succeed on whatever slot was used. The count over
    // slot 0's connection shows where the row really went.
    EXPECT_EQ(Rows(name, "11"), 1);
    fb_.DelUserSetting(dbid, name);
    EXPECT_EQ(Rows(name), 0);
  }
  // Slot 2 is closed: DBID 2 does not reach slot 0's database.
  EXPECT_EQ(fb_.SetUserSetting(2, "slot two", "v"), 1);
  EXPECT_EQ(Rows("slot two"), 0);
  // Slot 2 gets its own attachment to the same file. Slot 0 can therefore see the row written
  // through slot 2 only if that write was committed.
  ASSERT_EQ(ruv::test::OpenOnSlot(fb_, 2, server, path_), 0);
  EXPECT_EQ(fb_.SetUserSetting(2, "slot two", "v"), 0);
  EXPECT_EQ(Rows("slot two", "v"), 1);
  EXPECT_EQ(fb_.GetUserSetting(2, "other", std::string()), "stays");
}

TEST_F(UserSettingsTest, ClosedSlotAnswersWithDefaultsAndTouchesNoState) {
  // Marker values set before the calls and read again afterwards; a settings call that selected a
  // slot or recorded an error would disturb them.
  fb_.FirebirdIndex(4);
  fb_.LastError(77);
  fb_.CloseDatabase(0);
  for (int dbid : {0, 5}) {
    SCOPED_TRACE(dbid);
    EXPECT_EQ(fb_.GetUserSetting(dbid, "other", std::string("fallback")), "fallback");
    EXPECT_EQ(fb_.GetUserSetting(dbid, "other", 8), 8);
    EXPECT_EQ(fb_.SetUserSetting(dbid, "other", "changed"), 1);
    EXPECT_EQ(fb_.SetUserSetting(dbid, "other", 5), 1);
    EXPECT_NO_THROW(fb_.DelUserSetting(dbid, "other"));
  }
  EXPECT_EQ(fb_.GetUserSetting("other", std::string("fallback")), "fallback");
  EXPECT_EQ(fb_.GetUserSetting("other", 8), 8);
  EXPECT_EQ(fb_.SetUserSetting("other", "changed"), 1);
  EXPECT_EQ(fb_.SetUserSetting("other", 5), 1);
  fb_.DelUserSetting("other");

  EXPECT_EQ(fb_.FirebirdIndex(), 4);
  EXPECT_EQ(fb_.LastError(), 77);
  // The refusal is not recorded in the slot either: the return value 1 or the default is the sign
  // the caller gets.
  EXPECT_EQ(fb_.Setting(0).LastError, 0);
  EXPECT_EQ(fb_.Setting(5).LastError, 0);
  // Rows needs slot 0's connection, so the slot is opened again before the stored data can be
  // checked.
  ASSERT_EQ(fb_.OpenDatabase(0, path_), 0);
  EXPECT_EQ(Rows("other", "stays"), 1) << "nothing was written or deleted";
}

TEST_F(UserSettingsTest, OperationsLeaveTheModulesQueryAndStateAlone) {
  fb_.FirebirdIndex(3);
  fb_.LastError(6);
  fb_.Query.SQL.Add("SELECT 1 FROM RDB$DATABASE");
  // Results are ignored, as the test is about side effects. The four calls take the insert, both
  // reads and the deletion.
  fb_.SetUserSetting("a", "b");
  fb_.GetUserSetting("a", std::string());
  fb_.GetUserSetting("a", 0);
  fb_.DelUserSetting("a");
  EXPECT_EQ(fb_.FirebirdIndex(), 3);
  EXPECT_EQ(fb_.LastError(), 6);
  EXPECT_EQ(fb_.Query.SQL.Text(), "SELECT 1 FROM RDB$DATABASE");
  EXPECT_FALSE(fb_.Query.Active());
}

TEST_F(UserSettingsTest, MissingTableRaisesTheDatabaseError) {
  // A valid database that merely lacks UserSetting, so opening succeeds and the failure comes from
  // the statements.
  auto script = "CREATE TABLE unrelated (x INTEGER);";
  const std::string bare = MakeDatabase("nosettings", script);
  ASSERT_FALSE(bare.empty());
  ASSERT_EQ(ruv::test::OpenOnSlot(fb_, 1, server, bare), 0);
  // Unlike a closed slot, which answers with the default or 1, an SQL error on an open slot
  // reaches the caller as an exception, and the slot's LastError stays 0.
  EXPECT_THROW(fb_.GetUserSetting(1, "x", std::string("d")), EZSQLException);
  EXPECT_THROW(fb_.GetUserSetting(1, "x", 1), EZSQLException);
  EXPECT_THROW(fb_.SetUserSetting(1, "x", "v"), EZSQLException);
  EXPECT_THROW(fb_.SetUserSetting(1, "x", 2), EZSQLException);
  EXPECT_THROW(fb_.DelUserSetting(1, "x"), EZSQLException);
  EXPECT_EQ(fb_.Setting(1).LastError, 0);
  fb_.CloseDatabase(1);
}

}  // namespace
