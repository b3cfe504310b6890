// The named-parameter rewriter and the value text forms (pure functions).
#include <gtest/gtest.h>

#include "db/fb_charset.h"
#include "db/fb_sql_params.h"
#include "db/fb_values.h"
#include "db/ZDbcError.h"

namespace {
using ruv::db::RewriteNamedParams;

// Each row pairs a statement with its rewritten text and the names in the order of their question
// marks. Names come back upper-cased and once per mark, so :id and :ID yield ID twice. Colons in
// literals, quoted identifiers and comments stay, as does :1, and a final semicolon goes together
// with the blanks after it.
TEST(RewriteNamedParamsTest, Table) {
  struct Row {
    std::string sql;
    std::string text;
    std::vector<std::string> names;
  } rows[] = {
      {"SELECT * FROM UserSetting WHERE promenna=:promenna",
       "SELECT * FROM UserSetting WHERE promenna=?", {"PROMENNA"}},
      {"WHERE a = :id OR b = :ID OR c = :other", "WHERE a = ? OR b = ? OR c = ?",
       {"ID", "ID", "OTHER"}},
      {"SELECT ':no' FROM T WHERE x = :yes", "SELECT ':no' FROM T WHERE x = ?", {"YES"}},
      {"SELECT 'it''s :no' FROM T WHERE x=:a", "SELECT 'it''s :no' FROM T WHERE x=?", {"A"}},
      {"SELECT \"col:no\" FROM T WHERE x=:a", "SELECT \"col:no\" FROM T WHERE x=?", {"A"}},
      {"SELECT 1 -- :no\nFROM T WHERE x=:a", "SELECT 1 -- :no\nFROM T WHERE x=?", {"A"}},
      {"SELECT /* :no\n:no */ 1 FROM T WHERE x=:a", "SELECT /* :no\n:no */ 1 FROM T WHERE x=?",
       {"A"}},
      {"INSERT INTO jobs(id) VALUES (:id);", "INSERT INTO jobs(id) VALUES (?)", {"ID"}},
      {"SELECT 1 FROM T;  \n", "SELECT 1 FROM T", {}},
      {"SELECT x FROM T WHERE y=:a_1$", "SELECT x FROM T WHERE y=?", {"A_1$"}},
      {"SELECT :1 FROM T", "SELECT :1 FROM T", {}},
      {"SELECT 'unterminated :no", "SELECT 'unterminated :no", {}},
      // DDL and PSQL bodies keep their colons: they name variables there.
      {"CREATE TRIGGER T1 FOR T AS BEGIN NEW.A = :x; END;",
       "CREATE TRIGGER T1 FOR T AS BEGIN NEW.A = :x; END", {}},
      {"  create procedure P returns (r int) as begin select 1 from rdb$database into :r; end",
       "  create procedure P returns (r int) as begin select 1 from rdb$database into :r; end",
       {}},
      {"EXECUTE BLOCK (p INT = :p) AS DECLARE v INT; BEGIN v = :p; END",
       "EXECUTE BLOCK (p INT = ?) AS DECLARE v INT; BEGIN v = :p; END", {"P"}},
      {"execute block as begin post_event 'x'; end", "execute block as begin post_event 'x'; end",
       {}},
  };
  for (const auto& r : rows) {
    // In EXECUTE BLOCK only the header is rewritten: (p INT = :p) becomes a mark and yields P,
    // while v = :p after AS stays.
    auto out = RewriteNamedParams(r.sql);
    EXPECT_EQ(out.text, r.text) << r.sql;
    EXPECT_EQ(out.names, r.names) << r.sql;
  }
}

// The number is value times ten to the power of scale: 1250 at -2 is 12.50 and 12 at 2 is 1200.
// INT64_MIN is the edge case, since its magnitude does not fit a signed 64-bit integer.
TEST(FormatScaledTest, Table) {
  struct Row {
    std::int64_t value;
    int scale;
    std::string text;
  } rows[] = {
      {1250, -2, "12.50"}, {-5, -2, "-0.05"}, {0, -2, "0.00"}, {7, 0, "7"},
      {-7, 0, "-7"},       {5, -1, "0.5"},    {12, 2, "1200"}, {0, 2, "0"},
      {INT64_MIN, -4, "-922337203685477.5808"}, {INT64_MAX, -18, "9.223372036854775807"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(ruv::db::FormatScaled(r.value, r.scale), r.text) << r.value << " " << r.scale;
}

TEST(FormatDateTimeTest, Table) {
  // ISC dates count days from 1858-11-17.
  EXPECT_EQ(ruv::db::FormatDate(0), "1858-11-17");
  EXPECT_EQ(ruv::db::FormatDate(40587), "1970-01-01");
  EXPECT_EQ(ruv::db::FormatDate(60369), "2024-02-29");
  // Days before the base date are negative, and the Gregorian leap rule is carried back to year 1.
  EXPECT_EQ(ruv::db::FormatDate(-678575), "0001-01-01");
  EXPECT_EQ(ruv::db::FormatTime(0), "00:00:00.0000");
  // Times count ten-thousandths of a second: 13:45:07 is 49507 seconds, so the argument is
  // 495071234.
  EXPECT_EQ(ruv::db::FormatTime((13 * 3600 + 45 * 60 + 7) * 10000u + 1234), "13:45:07.1234");
  // A day has 86400 * 10000 = 864000000 units, so this is its last one and must not roll into the
  // next date.
  EXPECT_EQ(ruv::db::FormatTimestamp(40587, 864000000u - 1), "1970-01-01 23:59:59.9999");
  EXPECT_EQ(ruv::db::FormatDouble(0.1), "0.1");
  EXPECT_EQ(ruv::db::FormatFloat(2.5f), "2.5");
  EXPECT_EQ(ruv::db::TrimTrailingBlanks("AB  "), "AB");
  EXPECT_EQ(ruv::db::TrimTrailingBlanks("  "), "");
  // Only trailing spaces count as blanks, so the tab stays and shields whatever precedes it.
  EXPECT_EQ(ruv::db::TrimTrailingBlanks(" A\t"), " A\t");
}

TEST(CharsetTest, NamesAndConversions) {
  struct NameRow {
    std::string firebird, converter;
  } names[] = {{"WIN1250", "WINDOWS-1250"}, {"win1252", "WINDOWS-1252"},
               {"ISO8859_2", "ISO-8859-2"}, {"UTF8", ""},
               {"NONE", ""},                {"OCTETS", ""},
               {"", ""},                    {"DOS852", "CP852"}};
  // Lookup ignores case, and an empty result means that no conversion takes place.
  for (const auto& r : names) EXPECT_EQ(ruv::db::ConverterName(r.firebird), r.converter);

  ruv::db::Charset win1250("WIN1250");
  const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy";
  std::string bytes = win1250.ToServer(czech);
  EXPECT_EQ(bytes.size(), 38u);  // one byte a letter
  // Without the cast, a signed char would hold -8 here and never equal 0xF8.
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xF8);  // ř
  EXPECT_EQ(win1250.FromServer(bytes), czech);
  EXPECT_THROW(win1250.ToServer("Ж"), EZSQLException);   // not in WIN1250
  EXPECT_THROW(win1250.ToServer("\xC3"), EZSQLException);  // cut UTF-8
  // Reading is lenient where writing throws: the byte becomes U+FFFD, three bytes in UTF-8. The
  // letter z also ends the hex escape, which a hex digit would extend.
  EXPECT_EQ(win1250.FromServer("a\x98z"), "a\xEF\xBF\xBDz");  // undefined byte

  ruv::db::Charset none("NONE");
  EXPECT_FALSE(none.Converts());
  EXPECT_EQ(none.ToServer("Ж"), "Ж");
  // An unknown name already fails in the constructor, before any text is converted.
  EXPECT_THROW(ruv::db::Charset("KLINGON"), EZSQLException);
}

}  // namespace
