// Row identifiers against the real server: next and previous identifiers, reservation
// (also by two slots at the same moment), GetFieldIndex, the slot choice by DBID and what a
// closed slot answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/dm_Firebird.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

// Tables named after what their identifiers are made to show.
constexpr const char* kScript = R"sql(
CREATE TABLE T_MAX41 (id INTEGER, note VARCHAR(20));
INSERT INTO T_MAX41 (id) VALUES (5);
INSERT INTO T_MAX41 (id) VALUES (41);
INSERT INTO T_MAX41 (id) VALUES (12);
CREATE TABLE T_MAX1500 (id INTEGER);
INSERT INTO T_MAX1500 VALUES (1500);
INSERT INTO T_MAX1500 VALUES (3);
CREATE TABLE T_EMPTY (id INTEGER);
CREATE TABLE T_MIN1 (id INTEGER);
INSERT INTO T_MIN1 VALUES (9);
INSERT INTO T_MIN1 VALUES (1);
CREATE TABLE T_MIN_NEG5 (id INTEGER);
INSERT INTO T_MIN_NEG5 VALUES (3);
INSERT INTO T_MIN_NEG5 VALUES (-5);
CREATE TABLE T_MIN0 (id INTEGER);
INSERT INTO T_MIN0 VALUES (0);
INSERT INTO T_MIN0 VALUES (4);
CREATE TABLE T_NULL_IDS (id INTEGER);
INSERT INTO T_NULL_IDS VALUES (NULL);
CREATE TABLE T_TOP (id INTEGER);
INSERT INTO T_TOP VALUES (2147483647);
CREATE TABLE T_BOTTOM (id INTEGER);
INSERT INTO T_BOTTOM VALUES (-2147483648);
CREATE TABLE T_RESERVE (id INTEGER NOT NULL PRIMARY KEY, note VARCHAR(20), made INTEGER DEFAULT 1);
INSERT INTO T_RESERVE (id, note) VALUES (7, 'seven');
CREATE TABLE T_STRICT (id INTEGER, must VARCHAR(5) NOT NULL);
INSERT INTO T_STRICT VALUES (3, 'x');
CREATE TABLE T_FIELD (id INTEGER, name VARCHAR(20), rnk INTEGER);
INSERT INTO T_FIELD VALUES (3, 'a', 2);
INSERT INTO T_FIELD VALUES (1, 'a', 3);
INSERT INTO T_FIELD VALUES (2, 'b', 1);
INSERT INTO T_FIELD VALUES (5, 'a', 1);
INSERT INTO T_FIELD VALUES (8, 'O''Neil', 1);
INSERT INTO T_FIELD VALUES (NULL, 'no id', 1);
)sql";

// Two tables for the reservation race, one with a key on id and one without. Their insert
// trigger lets a chosen attachment's insert wait (after its identifier was computed) until
// another attachment has committed a row with the same identifier: the moment two callers
// reserve at once, made reproducible.
std::string RaceTable(const std::string& table, const std::string& column) {
  return "CREATE TABLE " + table + " (" + column + ");\n" + "INSERT INTO " + table +
         " VALUES (7);\n" + "SET TERM ^;\nCREATE TRIGGER " + table + "_BI FOR " + table +
         " BEFORE INSERT AS\n"
         "DECLARE deadline TIMESTAMP;\n"
         "DECLARE seen INTEGER = 0;\n"
         "BEGIN\n"
         "  IF (NOT EXISTS (SELECT 1 FROM RACE_HELD WHERE att = CURRENT_CONNECTION)) THEN EXIT;\n"
         "  IN AUTONOMOUS TRANSACTION DO INSERT INTO RACE_WAITING VALUES (NEW.id);\n"
         "  deadline = DATEADD(30 SECOND TO CAST('NOW' AS TIMESTAMP));\n"
         "  WHILE (seen = 0 AND CAST('NOW' AS TIMESTAMP) < deadline) DO\n"
         "    SELECT COUNT(*) FROM " + table + " WHERE id = NEW.id INTO :seen;\n"
         "END^\nSET TERM ;^\n";
}

std::string RaceScript() {
  return "CREATE TABLE RACE_HELD (att BIGINT);\n"
         "CREATE TABLE RACE_WAITING (id INTEGER);\n" +
         RaceTable("RACE_KEYED", "id INTEGER NOT NULL PRIMARY KEY") +
         RaceTable("RACE_PLAIN", "id INTEGER");
}

std::int64_t Scalar(TZConnection& connection, const std::string& sql) {
  TZQuery query(&connection);
  query.SQL.Add(sql);
  query.Open();
  return query.FieldByName("n").AsInteger();
}

class IdsTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    path_ = MakeDatabase("ids", std::string(kScript) + RaceScript());
    ASSERT_FALSE(path_.empty());
    fb_.FBLibrary(server.clientLibrary);
    ASSERT_EQ(Open(0), 0) << fb_.LastErr();
  }

  void TearDown() override {
    for (int slot = 0; slot < 6; ++slot) fb_.CloseDatabase(slot);
    FixtureDatabaseTest::TearDown();
  }

  std::int32_t Open(int slot) {
    return ruv::test::OpenOnSlot(fb_, slot, server, path_);
  }

  std::int64_t Count(const std::string& where) {
    return Scalar(fb_.Connection, "SELECT COUNT(*) AS n FROM " + where);
  }

  std::string path_;
  TFirebird fb_;
};

TEST_F(IdsTest, NextAndPreviousIdentifiersFollowTheTableContents) {
  struct Row {
    const char* table;
    std::int32_t minPrefix;
    std::int32_t next;
  };
  const Row nextRows[] = {
      {"T_MAX41", 1000, 1000},   // the bound lifts a small maximum
      {"T_MAX41", 0, 42},        // no bound
      {"T_MAX41", 42, 42},       // bound equal to maximum + 1
      {"T_MAX41", 10, 42},       // bound below maximum + 1
      {"T_MAX41", -5000, 42},    // a negative bound sets no bound
      {"T_MAX1500", 1000, 1501}, // maximum above the bound
      {"T_EMPTY", 0, 1},
      {"T_EMPTY", -3, 1},
      {"T_EMPTY", 5000, 5000},
      {"T_NULL_IDS", 0, 1},       // only NULL ids: MAX is NULL
      {"T_MIN_NEG5", 0, 4},
  };
  for (const Row& row : nextRows) {
    SCOPED_TRACE(std::string(row.table) + " prefix " + std::to_string(row.minPrefix));
    EXPECT_EQ(fb_.GetNextID(row.table, row.minPrefix), row.next);
    EXPECT_EQ(fb_.GetNextID(0, row.table, row.minPrefix), row.next);
  }

  struct PrevRow {
    const char* table;
    std::int32_t previous;
  };
  const PrevRow prevRows[] = {
      {"T_MIN1", 0},        // smallest 1
      {"T_MIN_NEG5", -6},   // smallest -5
      {"T_EMPTY", 1},       // no rows
      {"T_MIN0", 1},        // smallest 0: the difference -1 becomes 1
      {"T_MAX41", 4},       // smallest 5
      {"T_NULL_IDS", 1},
  };
  for (const PrevRow& row : prevRows) {
    SCOPED_TRACE(row.table);
    EXPECT_EQ(fb_.GetPrevID(row.table), row.previous);
    EXPECT_EQ(fb_.GetPrevID(0, row.table), row.previous);
  }
}

TEST_F(IdsTest, IdentifiersBeyondTheIntegerRangeRaiseInsteadOfWrapping) {
  EXPECT_THROW(fb_.GetNextID("T_TOP", 0), EZSQLException);
  EXPECT_THROW(fb_.ReservedID("T_TOP", 0), EZSQLException);
  EXPECT_THROW(fb_.GetPrevID("T_BOTTOM"), EZSQLException);
  EXPECT_EQ(fb_.GetPrevID("T_TOP"), 2147483646);
  EXPECT_EQ(fb_.GetNextID("T_BOTTOM", 0), -2147483647);
  EXPECT_EQ(Count("T_TOP"), 1);
}

TEST_F(IdsTest, ReservationInsertsTheNextIdentifierEachTime) {
  EXPECT_EQ(fb_.ReservedID("T_RESERVE", 0), 8);
  EXPECT_EQ(fb_.ReservedID(0, "T_RESERVE", 0), 9);
  // The row holds the identifier alone; the other columns take NULL or their default.
  EXPECT_EQ(Count("T_RESERVE WHERE id = 8 AND note IS NULL AND made = 1"), 1);
  EXPECT_EQ(Count("T_RESERVE WHERE id = 9"), 1);
  EXPECT_EQ(Count("T_RESERVE"), 3);

  // A bound above the maximum is what gets reserved, then the step above it.
  EXPECT_EQ(fb_.ReservedID("T_EMPTY", 100), 100);
  EXPECT_EQ(fb_.ReservedID("T_EMPTY", 100), 101);
  EXPECT_EQ(Count("T_EMPTY WHERE id IN (100, 101)"), 2);
}

TEST_F(IdsTest, DatabaseErrorsReachTheCallerAsExceptions) {
  EXPECT_THROW(fb_.GetNextID("NO_SUCH_TABLE", 0), EZSQLException);
  EXPECT_THROW(fb_.GetPrevID("NO_SUCH_TABLE"), EZSQLException);
  EXPECT_THROW(fb_.ReservedID("NO_SUCH_TABLE", 0), EZSQLException);
  EXPECT_THROW(fb_.GetFieldIndex("T_FIELD", "no_such_column", "a", ""), EZSQLException);
  EXPECT_THROW(fb_.GetFieldIndex("T_FIELD", "name", "a", "no_such_column"), EZSQLException);

  // The reserving insert violates NOT NULL: nothing is inserted.
  try {
    fb_.ReservedID("T_STRICT", 0);
    ADD_FAILURE() << "the insert should have been refused";
  } catch (const EZSQLException& e) {
    EXPECT_THAT(e.what(), HasSubstr("MUST"));
  }
  EXPECT_EQ(Count("T_STRICT"), 1);
  // A failed call leaves the connection usable.
  EXPECT_EQ(fb_.GetNextID("T_MAX41", 0), 42);
}

TEST_F(IdsTest, FieldIndexFindsTheFirstMatchingRowInTheGivenOrder) {
  struct Row {
    const char* column;
    const char* value;
    const char* sort;
    std::int32_t expected;
  };
  const Row rows[] = {
      {"name", "a", "id", 1},
      {"name", "a", "id DESC", 5},
      {"name", "a", "rnk, id", 5},
      {"name", "a", "rnk DESC", 1},
      {"name", "b", "", 2},
      {"name", "O'Neil", "", 8},  // the value travels as a parameter
      {"name", "c", "", 0},       // no row
      {"name", "no id", "", 0},   // a NULL id reads as 0
      {"rnk", "2", "", 3},        // a text value compared with an integer column
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.column) + "=" + row.value + " order " + row.sort);
    EXPECT_EQ(fb_.GetFieldIndex("T_FIELD", row.column, row.value, row.sort), row.expected);
  }
  // Without an order the database's own order decides; it is one of the matching rows.
  EXPECT_THAT(fb_.GetFieldIndex("T_FIELD", "name", "a", ""), AnyOf(3, 1, 5));
}

TEST_F(IdsTest, DbidOutsideOneToFiveActsOnSlotZero) {
  for (int dbid : {7, -1, 0}) {
    SCOPED_TRACE(dbid);
    EXPECT_EQ(fb_.GetNextID(dbid, "T_MAX41", 0), 42);
    EXPECT_EQ(fb_.GetPrevID(dbid, "T_MIN_NEG5"), -6);
  }
  EXPECT_EQ(fb_.ReservedID(7, "T_RESERVE", 0), 8);
  EXPECT_EQ(fb_.ReservedID(-1, "T_RESERVE", 0), 9);
  EXPECT_EQ(Count("T_RESERVE"), 3);
  // Slot 1 is closed: DBID 1 really chooses its own connection.
  EXPECT_EQ(fb_.GetNextID(1, "T_MAX41", 0), -1);
  ASSERT_EQ(Open(1), 0);
  EXPECT_EQ(fb_.GetNextID(1, "T_MAX41", 0), 42);
  EXPECT_EQ(fb_.ReservedID(1, "T_RESERVE", 0), 10);
}

TEST_F(IdsTest, ClosedSlotAnswersMinusOneAndTouchesNoState) {
  fb_.FirebirdIndex(2);
  fb_.LastError(77);
  fb_.Query.SQL.Add("SELECT 1 AS n FROM RDB$DATABASE");
  EXPECT_EQ(fb_.GetNextID(4, "T_MAX41", 0), -1);
  EXPECT_EQ(fb_.GetNextID(4, "T_MAX41", 1000), -1);
  EXPECT_EQ(fb_.ReservedID(4, "T_RESERVE", 0), -1);
  EXPECT_EQ(fb_.GetPrevID(4, "T_MIN1"), -1);
  EXPECT_EQ(fb_.GetPrevID(4, "NO_SUCH_TABLE"), -1) << "nothing is sent to a closed slot";

  fb_.CloseDatabase(0);
  EXPECT_EQ(fb_.GetNextID("T_MAX41", 0), -1);
  EXPECT_EQ(fb_.ReservedID("T_RESERVE", 0), -1);
  EXPECT_EQ(fb_.GetPrevID("T_MIN1"), -1);
  // GetFieldIndex does not look at the slot; the closed connection refuses the query.
  EXPECT_THROW(fb_.GetFieldIndex("T_FIELD", "name", "a", ""), EZSQLException);

  EXPECT_EQ(fb_.FirebirdIndex(), 2);
  EXPECT_EQ(fb_.LastError(), 77);
  for (int slot : {0, 4}) EXPECT_EQ(fb_.Setting(slot).LastError, 0) << slot;
  EXPECT_EQ(fb_.Query.SQL.Text(), "SELECT 1 AS n FROM RDB$DATABASE");
  EXPECT_FALSE(fb_.Query.Active());

  ASSERT_EQ(Open(0), 0);
  EXPECT_EQ(Count("T_RESERVE"), 1) << "no reservation reached the table";
}

TEST_F(IdsTest, OperationsLeaveTheModulesQueryAndStateAlone) {
  fb_.FirebirdIndex(3);
  fb_.LastError(5);
  fb_.Query.SQL.Add("SELECT 1 AS n FROM RDB$DATABASE");
  fb_.GetNextID("T_MAX41", 0);
  fb_.ReservedID("T_RESERVE", 0);
  fb_.GetPrevID("T_MIN1");
  fb_.GetFieldIndex("T_FIELD", "name", "a", "id");
  EXPECT_EQ(fb_.FirebirdIndex(), 3);
  EXPECT_EQ(fb_.LastError(), 5);
  EXPECT_EQ(fb_.Setting(0).LastError, 0);
  EXPECT_EQ(fb_.Query.SQL.Text(), "SELECT 1 AS n FROM RDB$DATABASE");
  EXPECT_FALSE(fb_.Query.Active());
  EXPECT_EQ(fb_.TmpQuery.SQL.Count(), 0);
}

// Two slots reserve on the same table at the same moment: slot 0 has computed its identifier
// and is about to insert when slot 1 reserves. Both compute 8. The reservation takes no lock,
// so what follows depends on the table: a key on id turns the race into the server's
// unique-key violation for the later insert; without a key both rows are inserted with the
// same identifier.
class ReservationRaceTest : public IdsTest {
 protected:
  struct Outcome {
    std::optional<std::int32_t> slot0;  // empty when slot 0's reservation raised
    std::string slot0Error;
    std::int32_t slot1 = 0;
  };

  Outcome Race(const std::string& table) {
    Outcome outcome;
    if (Open(1) != 0) {
      ADD_FAILURE() << "slot 1 not opened";
      return outcome;
    }
    // Both compute the same identifier before either inserts.
    EXPECT_EQ(fb_.GetNextID(0, table, 0), 8);
    EXPECT_EQ(fb_.GetNextID(1, table, 0), 8);

    {
      TZQuery hold(&fb_.Connection);
      hold.SQL.Add("INSERT INTO RACE_HELD SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
      hold.ExecSQL();
    }
    // Slot 0 reserves on its own thread and waits inside its insert; slot 1 is used only
    // here, so each connection stays with one thread.
    std::thread slot0([&] {
      try {
        outcome.slot0 = fb_.ReservedID(0, table, 0);
      } catch (const EZSQLException& e) {
        outcome.slot0Error = e.what();
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Scalar(fb_.Connection1, "SELECT COUNT(*) AS n FROM RACE_WAITING") == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    outcome.slot1 = fb_.ReservedID(1, table, 0);
    slot0.join();
    EXPECT_EQ(Scalar(fb_.Connection1, "SELECT MIN(id) AS n FROM RACE_WAITING"), 8)
        << "slot 0 was held with the identifier it computed";
    return outcome;
  }
};

TEST_F(ReservationRaceTest, WithAKeyTheLaterInsertFailsWithAUniqueKeyViolation) {
  Outcome outcome = Race("RACE_KEYED");
  EXPECT_EQ(outcome.slot1, 8);
  EXPECT_FALSE(outcome.slot0.has_value());
  EXPECT_THAT(outcome.slot0Error, HasSubstr("PRIMARY or UNIQUE KEY"));
  EXPECT_EQ(Count("RACE_KEYED WHERE id = 8"), 1);
  // The loser simply reserves again and gets the next identifier.
  TZQuery release(&fb_.Connection);
  release.SQL.Add("DELETE FROM RACE_HELD");
  release.ExecSQL();
  EXPECT_EQ(fb_.ReservedID(0, "RACE_KEYED", 0), 9);
}

TEST_F(ReservationRaceTest, WithoutAKeyBothReserveTheSameIdentifier) {
  Outcome outcome = Race("RACE_PLAIN");
  EXPECT_EQ(outcome.slot1, 8);
  EXPECT_EQ(outcome.slot0, 8) << outcome.slot0Error;
  EXPECT_EQ(Count("RACE_PLAIN WHERE id = 8"), 2) << "a duplicate identifier";
}

}  // namespace
