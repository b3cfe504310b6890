// Table operations against the real server: existence under ASCII case folding, the listing,
// creating, altering and dropping from caller-given DDL, which errors become codes and which
// pass on, the slot chosen by DBID and the slot where a code lands (the current one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/ZConnection.h"
#include "db/ZDbcError.h"
#include "db/ZQuery.h"
#include "db/dm_Firebird.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// KNIHY has a view on it, so dropping it is refused. "abc" and ABC differ only in case: a
// successful DROP TABLE abc removes ABC, and "abc" is still listed under ASCII case folding.
constexpr const char* kMainScript = R"sql(
CREATE TABLE KNIHY (ID INTEGER NOT NULL PRIMARY KEY, NAZEV VARCHAR(40));
CREATE VIEW V_KNIHY AS SELECT ID, NAZEV FROM KNIHY;
CREATE TABLE PRAZDNA (ID INTEGER);
CREATE TABLE "ČTENÁŘI" (ID INTEGER);
CREATE TABLE "abc" (ID INTEGER);
CREATE TABLE ABC (ID INTEGER);
)sql";

constexpr const char* kOtherScript = "CREATE TABLE JINA (ID INTEGER);";

// A code no operation sets, put into a slot so that "untouched" can be told from "set to 0".
constexpr std::int32_t kUntouched = 7;

// Reads the catalogue through an attachment of its own, independent of the module.
class Catalogue {
 public:
  Catalogue(const ruv::test::FirebirdServer& server, const std::string& path) : query_(&c_) {
    ruv::test::PointAt(c_, server, path, "UTF8");
    c_.Connect();
  }
  std::vector<std::string> Tables() { return c_.GetTableNames(""); }
  // Ends another attachment on the server, as an administrator would.
  void EndAttachment(std::int64_t id) {
    query_.Close();
    query_.SQL.Clear();
    query_.SQL.Add("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :id");
    query_.ParamByName("id").AsInteger(id);
    query_.ExecSQL();
  }
  bool Has(const std::string& exactName) {
    auto t = Tables();
    return std::find(t.begin(), t.end(), exactName) != t.end();
  }
  std::vector<std::string> Columns(const std::string& table) {
    query_.Close();
    query_.SQL.Clear();
    query_.SQL.Add("SELECT TRIM(RDB$FIELD_NAME) AS name FROM RDB$RELATION_FIELDS");
    query_.SQL.Add("WHERE RDB$RELATION_NAME = :t ORDER BY RDB$FIELD_POSITION");
    query_.ParamByName("t").AsString(table);
    query_.Open();
    std::vector<std::string> names;
    for (; !query_.Eof(); query_.Next()) names.push_back(query_.FieldByName("name").AsString());
    query_.Close();
    return names;
  }

 private:
  TZConnection c_;
  TZQuery query_;
};

// Slot 0 on the main database and slot 2 on another one, slot 3 never opened, slot 0 current,
// and kUntouched in the LastError of slots 0, 2 and 3.
class SchemaTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    mainPath_ = MakeDatabase("schema", kMainScript);
    otherPath_ = MakeDatabase("schema_other", kOtherScript);
    ASSERT_FALSE(mainPath_.empty());
    ASSERT_FALSE(otherPath_.empty());
    fb_.FBLibrary(server.clientLibrary);
    ASSERT_EQ(ruv::test::OpenOnSlot(fb_, 0, server, mainPath_), 0);
    ASSERT_EQ(ruv::test::OpenOnSlot(fb_, 2, server, otherPath_), 0);
    for (int slot : {0, 2, 3}) {
      fb_.FirebirdIndex(slot);
      fb_.LastError(kUntouched);
    }
    fb_.FirebirdIndex(0);
    main_ = std::make_unique<Catalogue>(server, mainPath_);
    other_ = std::make_unique<Catalogue>(server, otherPath_);
  }
  void TearDown() override {
    main_.reset();
    other_.reset();
    for (int slot : {0, 2}) fb_.CloseDatabase(slot);
    FixtureDatabaseTest::TearDown();
  }

  std::string mainPath_, otherPath_;
  TFirebird fb_;
  std::unique_ptr<Catalogue> main_, other_;
};

// --- Existence and listing -------------------------------------------------------------------

TEST_F(SchemaTest, TableExistsFoldsOnlyAsciiLetters) {
  struct Row {
    const char* name;
    bool exists;
  };
  const Row rows[] = {
      {"KNIHY", true},         {"knihy", true},           {"KnIhY", true},   {"v_knihy", true},
      {"rdb$relations", true}, {"MON$ATTACHMENTS", true}, {"ČTENÁŘI", true}, {"čtenáři", false},
      {"abc", true},           {"KNIH", false},           {"KNIHY ", false}, {"", false},
      {"JINA", false},  // only in the other slot's database
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fb_.TableExists(row.name), row.exists);
    EXPECT_EQ(fb_.TableExists(0, row.name), row.exists);
  }
  EXPECT_EQ(fb_.LastError(), kUntouched) << "the existence test sets no code when connected";
}

TEST_F(SchemaTest, GetListTablesReplacesTheCallersListWithAllRelationsByName) {
  ruv::TStringList list{"stale entry"};
  ASSERT_EQ(fb_.GetListTables(list), 0);
  EXPECT_EQ(fb_.LastError(), kUntouched);
  const auto& names = list.Lines();
  EXPECT_THAT(names, Not(Contains("stale entry")));
  for (const char* name :
       {"KNIHY", "V_KNIHY", "PRAZDNA", "ČTENÁŘI", "abc", "ABC", "RDB$RELATIONS", "MON$ATTACHMENTS"})
    EXPECT_THAT(names, Contains(name));
  EXPECT_THAT(names, Not(Contains("JINA")));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names, main_->Tables());

  ruv::TStringList other{"stale entry"};
  ASSERT_EQ(fb_.GetListTables(2, other), 0);
  EXPECT_THAT(other.Lines(), Contains("JINA"));
  EXPECT_THAT(other.Lines(), Not(Contains("KNIHY")));
  EXPECT_THAT(other.Lines(), Not(Contains("stale entry")));
}

// --- Changes: codes, texts, and what reaches the database -------------------------------------

struct ChangeCase {
  const char* title;
  std::function<std::int32_t(TFirebird&)> operation;
  std::int32_t code;  // kRaises: the database's exception reaches the caller, no code is set
  const char* lastErr;
  std::function<void(Catalogue&)> verify;
};
constexpr std::int32_t kRaises = -1;

class SchemaChangeTest : public SchemaTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SchemaChangeTest, EndsWithItsCodeAndItsEffect) {
  const ChangeCase& c = GetParam();
  if (c.code == kRaises) {
    EXPECT_THROW(c.operation(fb_), EZSQLException);
    EXPECT_EQ(fb_.LastError(), kUntouched);
  } else {
    EXPECT_EQ(c.operation(fb_), c.code);
    EXPECT_EQ(fb_.LastError(), c.code);
    EXPECT_EQ(fb_.LastErr(), c.lastErr);
  }
  c.verify(*main_);
}

const ChangeCase kChangeCases[] = {
    {"CreateExistingSendsNothing",
     [](TFirebird& fb) { return fb.CreateTable("knihy", "this would never parse"); }, 0,
     "No Errors",
     [](Catalogue& db) { EXPECT_THAT(db.Columns("KNIHY"), ElementsAre("ID", "NAZEV")); }},
    {"CreateNew",
     [](TFirebird& fb) {
       return fb.CreateTable("NOVA", "ID INTEGER NOT NULL,\n JMENO VARCHAR(20)");
     },
     0, "No Errors",
     [](Catalogue& db) { EXPECT_THAT(db.Columns("NOVA"), ElementsAre("ID", "JMENO")); }},
    {"CreateRejectedStructure",
     [](TFirebird& fb) { return fb.CreateTable("NOVA", "ID INTEGER, ID INTEGER"); }, 65,
     "Create Table: Table not created", [](Catalogue& db) { EXPECT_FALSE(db.Has("NOVA")); }},
    {"AlterMissingSendsNothing",
     [](TFirebird& fb) { return fb.AlterTable("CHYBI", "ADD X INTEGER"); }, 66,
     "Alter Table: Table not exists", [](Catalogue& db) { EXPECT_FALSE(db.Has("CHYBI")); }},
    {"AlterRejected", [](TFirebird& fb) { return fb.AlterTable("KNIHY", "ADD NAZEV INTEGER"); }, 67,
     "Alter Table: Table not altered",
     [](Catalogue& db) { EXPECT_THAT(db.Columns("KNIHY"), ElementsAre("ID", "NAZEV")); }},
    {"AlterByOtherCase",
     [](TFirebird& fb) { return fb.AlterTable("Knihy", "ADD ROK INTEGER,\nADD ISBN VARCHAR(13)"); },
     0, "No Errors",
     [](Catalogue& db) {
       EXPECT_THAT(db.Columns("KNIHY"), ElementsAre("ID", "NAZEV", "ROK", "ISBN"));
     }},
    {"DeleteExisting", [](TFirebird& fb) { return fb.DeleteTable("prazdna"); }, 0, "No Errors",
     [](Catalogue& db) { EXPECT_FALSE(db.Has("PRAZDNA")); }},
    {"DeleteStillListed", [](TFirebird& fb) { return fb.DeleteTable("abc"); }, 68,
     "Delete Table: Table not deleted",
     [](Catalogue& db) {
       EXPECT_FALSE(db.Has("ABC"));
       EXPECT_TRUE(db.Has("abc"));
     }},
    {"DeleteMissingPassesTheError", [](TFirebird& fb) { return fb.DeleteTable("CHYBI"); }, kRaises,
     "", [](Catalogue&) {}},
    {"DeleteRefusedPassesTheError", [](TFirebird& fb) { return fb.DeleteTable("KNIHY"); }, kRaises,
     "", [](Catalogue& db) { EXPECT_TRUE(db.Has("KNIHY")); }},
};

INSTANTIATE_TEST_SUITE_P(Rows, SchemaChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(SchemaTest, DroppingLeavesTheQueryUsableForTheNextStatement) {
  EXPECT_THROW(fb_.DeleteTable("CHYBI"), EZSQLException);
  EXPECT_EQ(fb_.CreateTable("NOVA", "ID INTEGER"), 0);
  EXPECT_EQ(fb_.DeleteTable("NOVA"), 0);
  EXPECT_FALSE(main_->Has("NOVA"));
}

// When the listing behind a check fails (here: the server ended slot 0's attachment), the
// database's error reaches the caller; no code is set and the caller's list is kept.
TEST_F(SchemaTest, ListingErrorsPassOn) {
  fb_.TmpQuery.SQL.Add("SELECT CURRENT_CONNECTION AS id FROM RDB$DATABASE");
  fb_.TmpQuery.Open();
  const auto slot0 = fb_.TmpQuery.FieldByName("id").AsInteger();
  fb_.TmpQuery.Close();
  main_->EndAttachment(slot0);

  ruv::TStringList list{"kept"};
  EXPECT_THROW(fb_.TableExists("KNIHY"), EZSQLException);
  EXPECT_THROW(fb_.GetListTables(list), EZSQLException);
  EXPECT_THROW(fb_.CreateTable("NOVA", "ID INTEGER"), EZSQLException);
  EXPECT_THROW(fb_.AlterTable("KNIHY", "ADD Z INTEGER"), EZSQLException);
  EXPECT_THAT(list.Lines(), ElementsAre("kept"));
  EXPECT_EQ(fb_.LastError(), kUntouched);
  EXPECT_FALSE(main_->Has("NOVA"));
}

// --- Slot choice and where the code lands ---------------------------------------------------

TEST_F(SchemaTest, DbidChoosesTheConnectionAndTheCodeLandsInTheCurrentSlot) {
  EXPECT_TRUE(fb_.TableExists(2, "jina"));
  EXPECT_FALSE(fb_.TableExists(2, "KNIHY"));
  EXPECT_TRUE(fb_.TableExists(7, "KNIHY")) << "any DBID outside 1-5 is slot 0";
  EXPECT_TRUE(fb_.TableExists(-1, "KNIHY"));

  EXPECT_EQ(fb_.CreateTable(2, "NA_DRUHEM", "ID INTEGER"), 0);
  EXPECT_TRUE(other_->Has("NA_DRUHEM"));
  EXPECT_FALSE(main_->Has("NA_DRUHEM"));
  EXPECT_EQ(fb_.AlterTable(2, "JINA", "ADD Y INTEGER"), 0);
  EXPECT_THAT(other_->Columns("JINA"), ElementsAre("ID", "Y"));
  EXPECT_EQ(fb_.AlterTable(2, "KNIHY", "ADD Y INTEGER"), 66);
  EXPECT_EQ(fb_.DeleteTable(2, "NA_DRUHEM"), 0);
  EXPECT_FALSE(other_->Has("NA_DRUHEM"));

  // A failure on slot 2 while slot 0 is current: the code is slot 0's.
  EXPECT_EQ(fb_.CreateTable(2, "ZLA", "ID INTEGER, ID INTEGER"), 65);
  EXPECT_EQ(fb_.Setting(0).LastError, 65);
  EXPECT_EQ(fb_.Setting(2).LastError, kUntouched);

  // The same with slot 2 current: now it is slot 2's, read back from there.
  fb_.FirebirdIndex(2);
  EXPECT_EQ(fb_.AlterTable(0, "CHYBI", "ADD X INTEGER"), 66);
  EXPECT_EQ(fb_.Setting(2).LastError, 66);
  EXPECT_EQ(fb_.Setting(0).LastError, 65);
  EXPECT_EQ(fb_.LastErr(), "Alter Table: Table not exists");
}

// Every table operation on a slot that is not connected: code 1 in the current slot (slot 0),
// nothing sent (the connected databases are unchanged), the caller's list left alone.
TEST_F(SchemaTest, ClosedSlotAnswersOneAndSendsNothing) {
  struct Row {
    const char* title;
    std::function<std::int32_t(TFirebird&, ruv::TStringList&)> operation;
    std::int32_t result;  // for TableExists: 0 is false
  };
  const Row rows[] = {
      {"TableExists",
       [](TFirebird& fb, ruv::TStringList&) { return fb.TableExists(3, "KNIHY") ? 1 : 0; }, 0},
      {"GetListTables", [](TFirebird& fb, ruv::TStringList& l) { return fb.GetListTables(3, l); },
       1},
      {"CreateTable",
       [](TFirebird& fb, ruv::TStringList&) { return fb.CreateTable(3, "NOVA", "ID INTEGER"); }, 1},
      {"AlterTable",
       [](TFirebird& fb, ruv::TStringList&) { return fb.AlterTable(3, "KNIHY", "ADD Z INTEGER"); },
       1},
      {"DeleteTable", [](TFirebird& fb, ruv::TStringList&) { return fb.DeleteTable(3, "PRAZDNA"); },
       1},
  };
  const auto tablesBefore = main_->Tables();
  const auto columnsBefore = main_->Columns("KNIHY");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    fb_.LastError(kUntouched);
    ruv::TStringList list{"kept"};
    EXPECT_EQ(row.operation(fb_, list), row.result);
    EXPECT_EQ(fb_.Setting(0).LastError, 1);
    EXPECT_EQ(fb_.LastErr(), "Database not opened");
    EXPECT_EQ(fb_.Setting(3).LastError, kUntouched);
    EXPECT_THAT(list.Lines(), ElementsAre("kept"));
  }
  EXPECT_EQ(main_->Tables(), tablesBefore);
  EXPECT_EQ(main_->Columns("KNIHY"), columnsBefore);
}

// The forms without DBID work on slot 0; on a module that never opened it, they answer 1 in
// the current slot, which after creation is slot 5.
TEST(SchemaClosedModule, FormsWithoutDbidAnswerOneInTheCurrentSlot) {
  TFirebird fb;
  ASSERT_EQ(fb.FirebirdIndex(), 5);
  struct Row {
    const char* title;
    std::function<std::int32_t(TFirebird&, ruv::TStringList&)> operation;
    std::int32_t result;
  };
  const Row rows[] = {
      {"TableExists",
       [](TFirebird& f, ruv::TStringList&) { return f.TableExists("RDB$RELATIONS") ? 1 : 0; }, 0},
      {"GetListTables", [](TFirebird& f, ruv::TStringList& l) { return f.GetListTables(l); }, 1},
      {"CreateTable",
       [](TFirebird& f, ruv::TStringList&) { return f.CreateTable("T", "ID INTEGER"); }, 1},
      {"AlterTable",
       [](TFirebird& f, ruv::TStringList&) { return f.AlterTable("T", "ADD Z INTEGER"); }, 1},
      {"DeleteTable", [](TFirebird& f, ruv::TStringList&) { return f.DeleteTable("T"); }, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    fb.LastError(kUntouched);
    ruv::TStringList list{"kept"};
    EXPECT_EQ(row.operation(fb, list), row.result);
    EXPECT_EQ(fb.Setting(5).LastError, 1);
    EXPECT_EQ(fb.Setting(0).LastError, 0);
    EXPECT_THAT(list.Lines(), ElementsAre("kept"));
  }
}

}  // namespace
