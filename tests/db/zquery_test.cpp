// TZQuery against the real server: parameters, value forms, character sets, errors and the
// reuse of a prepared statement.
#include "db/ZQuery.h"

#include <gtest/gtest.h>

#include "tests/db/support/db_fixture.h"

namespace {

// Row 1 holds values for most forms, while BIG, NOTE and BIN stay NULL. Row 2 has only its key.
// Tests count on these two rows: the ids read back as 1 and 2, and COUNT(*) starts at 2, so
// another row here breaks them.
const char* const kSchema =
    "CREATE TABLE T (\n"
    "  ID INTEGER NOT NULL PRIMARY KEY, BIG BIGINT, NAME VARCHAR(60), CODE CHAR(10),\n"
    "  PRICE NUMERIC(10,2), RATE NUMERIC(4,1), D DATE, TM TIME, TS TIMESTAMP,\n"
    "  NOTE BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE 0, FLAG BOOLEAN, DBL DOUBLE PRECISION,\n"
    "  RAW CHAR(4) CHARACTER SET OCTETS, NOTE_U BLOB SUB_TYPE TEXT CHARACTER SET UTF8,\n"
    "  NAME_U VARCHAR(60) CHARACTER SET UTF8);\n"
    "INSERT INTO T (ID, NAME, CODE, PRICE, RATE, D, TM, TS, FLAG, DBL) VALUES\n"
    "  (1, 'první', 'AB', 12.5, -0.5, '2024-02-29', '13:45:07.1234',\n"
    "   '1999-12-31 23:59:59.9999', TRUE, 0.1);\n"
    "INSERT INTO T (ID) VALUES (2);\n";

class QueryTest : public ruv::test::FixtureDatabaseTest {
 protected:
  // The database has to exist before anything attaches to it. On an empty path ASSERT_FALSE
  // returns from this method, so Attach is not reached.
  void SetUpWithServer() override {
    path = MakeDatabase("zquery", kSchema);
    ASSERT_FALSE(path.empty());
    Attach(connection, "WIN1250");
  }
  // The connection is a member and outlives this call, so it is closed by hand first. Otherwise
  // the base class would do its own teardown while the test is still attached to the database.
  void TearDown() override {
    connection.Disconnect();
    FixtureDatabaseTest::TearDown();
  }
  // Needs `path`, so it works only after MakeDatabase has succeeded. Tests also call it with a
  // second TZConnection to reach the same database in another character set.
  void Attach(TZConnection& c, const std::string& charset) {
    ruv::test::PointAt(c, server, path, charset);
    c.Connect();
  }
  // Runs one statement on a fresh query and returns it open.
  std::unique_ptr<TZQuery> Select(const std::string& sql, TZConnection* c = nullptr) {
    // A null `c` means the fixture's own connection. The query is built on a pointer, so a
    // connection passed in must outlive the returned query.
    auto q = std::make_unique<TZQuery>(c ? c : &connection);
    q->SQL.Add(sql);
    q->Open();
    return q;
  }
  // For statements that give no rows. The query is gone on return, so nothing of it stays open
  // between two calls, and an exception passes straight to the test.
  void Exec(const std::string& sql) {
    TZQuery q(&connection);
    q.SQL.Add(sql);
    q.ExecSQL();
  }

  std::string path;
  TZConnection connection;
};

TEST_F(QueryTest, ValueForms) {
  auto q = Select("SELECT * FROM T WHERE ID = 1");
  ASSERT_FALSE(q->Eof());
  // The expected text shows the column's scale, not the literal's: 12.5 stored in NUMERIC(10,2)
  // reads "12.50", and -0.5 in NUMERIC(4,1) keeps its leading zero. The lower-case "name" checks
  // that column lookup ignores case.
  struct Row {
    const char* column;
    std::string text;
  } rows[] = {
      {"ID", "1"},
      {"name", "první"},
      {"CODE", "AB"},  // CHAR(10) without its padding
      {"PRICE", "12.50"},
      {"RATE", "-0.5"},
      {"D", "2024-02-29"},
      {"TM", "13:45:07.1234"},
      {"TS", "1999-12-31 23:59:59.9999"},
      {"FLAG", "True"},
      {"DBL", "0.1"},
      {"BIG", ""},  // NULL reads as the empty text
      {"NOTE", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(q->FieldByName(r.column).AsString(), r.text) << r.column;
  // The text of a NULL is the same as that of an empty string, so IsNull is the way to tell them
  // apart.
  EXPECT_TRUE(q->FieldByName("BIG").IsNull());
  EXPECT_FALSE(q->FieldByName("CODE").IsNull());
  EXPECT_EQ(q->FieldByName("ID").AsInteger(), 1);
  // A NULL read as an integer gives 0 and does not raise.
  EXPECT_EQ(q->FieldByName("BIG").AsInteger(), 0);
  // 12.50 is not a whole number: the call raises instead of returning 12.
  EXPECT_THROW(q->FieldByName("PRICE").AsInteger(), EZSQLException);
  EXPECT_THROW(q->FieldByName("NO_SUCH_COLUMN"), EZSQLException);
  // The number of columns in T, so a column added to kSchema changes it.
  EXPECT_EQ(q->FieldCount(), 16);
}

TEST_F(QueryTest, RowsWalkToEofAndEmptyResultsReadEmpty) {
  auto q = Select("SELECT ID FROM T ORDER BY ID");
  std::vector<std::string> ids;
  // The usual walk: First, then Next until Eof. Eof is tested before the row is read, so an empty
  // result would skip the body.
  for (q->First(); !q->Eof(); q->Next()) ids.push_back(q->FieldByName("ID").AsString());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  q->Next();  // at the end: nothing happens
  EXPECT_TRUE(q->Eof());
  // First goes back to row 1 even after the walk has passed the end.
  q->First();
  EXPECT_EQ(q->FieldByName("ID").AsString(), "1");

  // An empty result still knows its columns: a known name reads as empty text and an unknown one
  // raises. It also counts as active until Close, after which even a known column raises.
  auto empty = Select("SELECT ID, NAME FROM T WHERE ID < 0");
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->Active());
  EXPECT_EQ(empty->FieldByName("name").AsString(), "");
  EXPECT_THROW(empty->FieldByName("nope"), EZSQLException);
  empty->Close();
  EXPECT_FALSE(empty->Active());
  EXPECT_THROW(empty->FieldByName("ID"), EZSQLException);
}

TEST_F(QueryTest, ParametersByNameTypeAndRepetition) {
  TZQuery ins(&connection);
  ins.SQL.Add("INSERT INTO T (ID, BIG, NAME, CODE, PRICE, D, FLAG)");
  // The closing semicolon is part of the text and must not upset the server. The names are lower
  // case here, while the calls below use "ID" and "Name", so parameter lookup ignores case too.
  ins.SQL.Add("VALUES (:id, :big, :name, :code, :price, :d, :flag);");
  ins.ParamByName("ID").AsInteger(10);
  // Above 2147483647, so the value survives only if it stays 64 bits wide all the way to the
  // BIGINT column and back.
  ins.ParamByName("big").AsInteger(5000000000LL);
  ins.ParamByName("Name").AsString("Žluťoučký kůň");
  ins.ParamByName("code").AsString("XY");
  // Three decimals for a column with two: -3.456 is rounded and reads back below as -3.46, not cut
  // to -3.45.
  ins.ParamByName("price").AsString("-3.456");
  ins.ParamByName("d").AsString("2001-02-03");
  ins.ParamByName("flag").AsString("false");
  ins.ExecSQL();
  // ExecSQL leaves no open result behind, unlike Open.
  EXPECT_FALSE(ins.Active());
  EXPECT_THROW(ins.ParamByName("missing"), EZSQLException);

  TZQuery q(&connection);
  // ':id' inside quotes is plain text, not a parameter, and must come back unchanged as LIT.
  q.SQL.Add("SELECT ID, BIG, NAME, CODE, PRICE, D, FLAG, ':id' AS LIT FROM T");
  // The same name stands twice, against an INTEGER and a BIGINT column. The colons inside the two
  // kinds of comment must not create parameters. The line comment ends where this SQL line ends,
  // so the next line still counts.
  q.SQL.Add("WHERE ID = :id OR BIG = :id -- :ignored");
  q.SQL.Add("/* :ignored too */ ORDER BY ID");
  // One call fills both places of :id. Only the row inserted above matches, through ID = 10, as no
  // row has 10 in BIG.
  q.ParamByName("id").AsInteger(10);
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("BIG").AsString(), "5000000000");
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "Žluťoučký kůň");
  EXPECT_EQ(q.FieldByName("CODE").AsString(), "XY");
  EXPECT_EQ(q.FieldByName("PRICE").AsString(), "-3.46");
  EXPECT_EQ(q.FieldByName("D").AsString(), "2001-02-03");
  EXPECT_EQ(q.FieldByName("FLAG").AsString(), "False");
  EXPECT_EQ(q.FieldByName("LIT").AsString(), ":id");
  q.Next();
  EXPECT_TRUE(q.Eof());

  // The same name as text: the server converts it to each column's type.
  q.Close();
  q.ParamByName("ID").AsString("10");
  q.Open();
  EXPECT_EQ(q.FieldByName("ID").AsString(), "10");
  // A value one of the columns cannot take is the server's error.
  q.Close();
  // 5000000000 fits BIG but not the INTEGER column ID, so the shared value fails for one of its
  // two places and Open raises.
  q.ParamByName("ID").AsString("5000000000");
  EXPECT_THROW(q.Open(), EZSQLException);

  // A parameter never set, or cleared, is NULL: nothing matches "= NULL".
  q.Close();
  // Clears the values but keeps the SQL text, so the query can be opened again at once.
  q.ClearParams();
  q.Open();
  EXPECT_TRUE(q.Eof());
}

TEST_F(QueryTest, TextParameterAgainstCatalogueCharColumns) {
  TZQuery q(&connection);
  // The server folds the unquoted alias to upper case, hence the lookup by "TABULKA" below.
  q.SQL.Add("SELECT RDB$RELATION_NAME AS tabulka FROM RDB$RELATIONS");
  q.SQL.Add("WHERE RDB$RELATION_NAME = :TABLE_NAME");
  // Here Prepare comes before the parameter is set; other tests set parameters without calling it,
  // so both orders have to work.
  q.Prepare();
  q.ParamByName("TABLE_NAME").AsString("T");
  q.Open();
  ASSERT_FALSE(q.Eof());
  // Catalogue names are CHAR columns filled up with blanks, yet a plain "T" must match and must
  // read back without the blanks.
  EXPECT_EQ(q.FieldByName("TABULKA").AsString(), "T");
}

TEST_F(QueryTest, TextBlobsWholeWithLineBreaksAndCzechThroughWin1250) {
  // Mixes CR LF with a bare LF, so a change of line breaks in either direction shows up in the
  // comparison.
  std::string small = "Příliš žluťoučký kůň\r\núpěl ďábelské ódy.\nŘádek tři";
  // Grows past 200000 bytes, more than the 65535 bytes one blob segment can hold, so it has to
  // travel in several pieces. Each line carries its own offset, which makes a lost or swapped
  // piece visible.
  std::string large;
  while (large.size() < 200000) large += "Řádek " + std::to_string(large.size()) + " čšž\n";
  // The length is given because the data begins with a NUL: built from the literal alone, the
  // string would be empty. Four single bytes and the six of " bytes" make 10.
  std::string binary("\x00\x01\xFF\x80 bytes", 10);
  struct Row {
    int id;
    std::string note;
  } rows[] = {{20, small}, {21, large}};
  for (const auto& r : rows) {
    TZQuery ins(&connection);
    ins.SQL.Add("INSERT INTO T (ID, NOTE, BIN, NOTE_U, NAME_U)");
    // :note goes into two columns with different character sets, so one value has to be converted
    // separately for each.
    ins.SQL.Add("VALUES (:id, :note, :bin, :note, :name)");
    ins.ParamByName("id").AsInteger(r.id);
    ins.ParamByName("note").AsString(r.note);
    ins.ParamByName("bin").AsString(binary);
    ins.ParamByName("name").AsString("Ďábel");
    ins.ExecSQL();
  }
  TZConnection utf8;
  Attach(utf8, "UTF8");
  // Both connections must return the same text, although one talks to the server in WIN1250 and
  // the other in UTF8.
  for (TZConnection* c : {&connection, &utf8}) {
    for (const auto& r : rows) {
      auto q = Select("SELECT NOTE, BIN, NOTE_U, NAME_U FROM T WHERE ID = " + std::to_string(r.id),
                      c);
      ASSERT_FALSE(q->Eof());
      EXPECT_EQ(q->FieldByName("NOTE").AsString(), r.note) << c->ClientCodepage << " " << r.id;
      EXPECT_EQ(q->FieldByName("NOTE_U").AsString(), r.note) << c->ClientCodepage << " " << r.id;
      EXPECT_EQ(q->FieldByName("NAME_U").AsString(), "Ďábel");
      EXPECT_EQ(q->FieldByName("BIN").AsString(), binary);
    }
  }
  // Stored in each column's own character set: one byte a letter in WIN1250, more in UTF8.
  auto q = Select("SELECT OCTET_LENGTH(NOTE) AS LEN, CHAR_LENGTH(NOTE) AS CH,"
                  " OCTET_LENGTH(NOTE_U) AS LEN_U FROM T WHERE ID = 21");
  // Equal byte and character counts mean one byte a character. "Řádek", for example, takes 5 bytes
  // in WIN1250 and 7 in UTF8.
  EXPECT_EQ(q->FieldByName("LEN").AsString(), q->FieldByName("CH").AsString());
  EXPECT_EQ(q->FieldByName("LEN_U").AsString(), std::to_string(large.size()));
}

TEST_F(QueryTest, CharacterOutsideTheConnectionCharsetIsRefusedAndNothingIsWritten) {
  TZQuery ins(&connection);
  ins.SQL.Add("INSERT INTO T (ID, NAME) VALUES (30, :name)");
  ins.ParamByName("name").AsString("Жук");  // Cyrillic is not in WIN1250
  try {
    ins.ExecSQL();
    FAIL() << "written";
  } catch (const EZSQLException& e) {
    // The message must name the reason, so that a failure for some other cause does not pass for
    // this refusal.
    EXPECT_NE(e.Message().find("cannot represent"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Select("SELECT ID FROM T WHERE ID = 30")->Eof());
  // Through a UTF8 connection the server refuses it for the WIN1250 column, also cleanly.
  TZConnection utf8;
  Attach(utf8, "UTF8");
  TZQuery viaUtf8(&utf8);
  viaUtf8.SQL.Add("INSERT INTO T (ID, NAME) VALUES (30, :name)");
  viaUtf8.ParamByName("name").AsString("Жук");
  EXPECT_THROW(viaUtf8.ExecSQL(), EZSQLException);
  // Read through the first connection, so the check does not depend on what the failed attachment
  // itself sees.
  EXPECT_TRUE(Select("SELECT ID FROM T WHERE ID = 30")->Eof());
}

TEST_F(QueryTest, StatementErrorsCarrySqlCodeAndMessageAndLeaveTheQueryUsable) {
  struct Row {
    std::string sql;
    int sqlCode;
    std::string messagePart;
  } rows[] = {
      {"SELECT * FROM NO_SUCH_TABLE", -204, "NO_SUCH_TABLE"},
      {"SELEKT 1 FROM RDB$DATABASE", -104, "Token unknown"},
      {"INSERT INTO T (ID) VALUES (1)", -803, "PRIMARY"},
      {"INSERT INTO T (ID) VALUES (NULL)", -625, "ID"},
  };
  for (const auto& r : rows) {
    TZQuery q(&connection);
    q.SQL.Add(r.sql);
    try {
      q.ExecSQL();
      // Records the failure and goes on, so the remaining rows are still tried.
      ADD_FAILURE() << r.sql;
    } catch (const EZSQLException& e) {
      EXPECT_EQ(e.SQLCode(), r.sqlCode) << r.sql << ": " << e.what();
      // The engine's own error code is kept next to the SQL code and must be filled in as well.
      EXPECT_NE(e.EngineCode(), 0) << r.sql;
      EXPECT_NE(e.Message().find(r.messagePart), std::string::npos) << e.what();
    }
    EXPECT_FALSE(q.Active());
  }
  // The connection is fine afterwards, with no transaction left open.
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM T")->FieldByName("N").AsString(), "2");
  // A failed statement that kept its transaction would raise this count above 1. The temporary
  // query of the check before is already destroyed here.
  auto open = Select("SELECT COUNT(*) AS N FROM MON$TRANSACTIONS "
                     "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  EXPECT_EQ(open->FieldByName("N").AsString(), "1");  // the one this count runs in
}

TEST_F(QueryTest, DdlIsVisibleToTheNextStatement) {
  // Firebird lets other statements use a new table only after the transaction that created it
  // commits, so the INSERT also proves that ExecSQL has committed.
  Exec("CREATE TABLE NEW_ONE (A INTEGER)");
  Exec("INSERT INTO NEW_ONE VALUES (7)");
  // The temporary query dies at the end of this line. Held open, it could keep the table in use
  // and make the DROP fail.
  EXPECT_EQ(Select("SELECT A FROM NEW_ONE")->FieldByName("A").AsString(), "7");
  Exec("DROP TABLE NEW_ONE;");
  EXPECT_THROW(Select("SELECT A FROM NEW_ONE"), EZSQLException);
}

TEST_F(QueryTest, SameTextOnTheSameAttachmentReusesThePreparedStatement) {
  // The SQL comment is a marker by which the statement can be found in the server's monitoring
  // table.
  const std::string text = "SELECT NAME FROM T WHERE ID = :id /* reuse marker */";
  // Lists the ids of marked statements on this attachment. The monitoring query contains the
  // marker itself, so the last condition keeps it out of its own result.
  auto statementIds = [&] {
    auto q = Select(
        "SELECT MON$STATEMENT_ID AS S FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = "
        "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'reuse marker' "
        "AND MON$SQL_TEXT NOT CONTAINING 'MON$STATEMENTS'");
    std::vector<std::string> ids;
    for (; !q->Eof(); q->Next()) ids.push_back(q->FieldByName("S").AsString());
    return ids;
  };
  TZQuery q(&connection);
  std::vector<std::string> names;
  std::vector<std::string> first;
  for (int id : {1, 2, 1}) {
    // The query is emptied and filled again with equal text, so reuse has to come from comparing
    // the text, not from the text having been left alone.
    q.Close();
    q.SQL.Clear();
    q.ClearParams();
    q.SQL.Add(text);
    q.Prepare();
    q.ParamByName("id").AsInteger(id);
    q.Open();
    names.push_back(q.FieldByName("NAME").AsString());
    // Taken in the first round only; later rounds must find the same id.
    if (first.empty()) first = statementIds();
    EXPECT_EQ(statementIds(), first);  // one statement, the same one
  }
  // Row 2 has no NAME and reads as empty. Going back to id 1 shows that a reused statement takes
  // the new parameter value and not an old result.
  EXPECT_EQ(names, (std::vector<std::string>{"první", "", "první"}));
  // Without this, a lookup that finds nothing would pass the loop, as empty lists are equal too.
  ASSERT_EQ(first.size(), 1u);

  // Another text prepares anew and frees the old statement.
  q.Close();
  q.SQL.Clear();
  // One added blank is enough to make it another text. The marker stays in it, so the lookup still
  // finds the statement.
  q.SQL.Add(text + " ");
  q.ParamByName("id").AsInteger(1);
  q.Open();
  auto now = statementIds();
  // Still one statement: the old one must be gone, not kept beside the new.
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, first);
}

TEST_F(QueryTest, OpenOnAnOpenQueryExecutesAgain) {
  TZQuery q(&connection);
  q.SQL.Add("SELECT COUNT(*) AS N FROM T");
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsString(), "2");
  // Runs through another query while `q` still holds its result.
  Exec("INSERT INTO T (ID) VALUES (3)");
  // No Close before it. The count can reach 3 only if the statement runs again and sees the new
  // row.
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsString(), "3");
}

TEST_F(QueryTest, QueryWithoutConnectionRaises) {
  // Two cases: no connection at all, and one that was never connected. Setting the SQL is allowed
  // in both; the error comes when the statement is run.
  TZQuery none;
  none.SQL.Add("SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW(none.Open(), EZSQLException);
  TZConnection closed;
  TZQuery q(&closed);
  q.SQL.Add("SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW(q.Open(), EZSQLException);
  EXPECT_THROW(q.ExecSQL(), EZSQLException);
}

}  // namespace
