// The floor of the structure report: every column of every user table in one catalogue query
// on the same kind of connection, each row printed as the report prints a column row. Nothing
// the report needs can be read with fewer round trips.
//
// Usage: report_catalogue_floor SETUP_XML
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/report/setup_main.h"
#include "db/dm_Firebird.h"

namespace {

// Gives one row for each table column. RDB$FIELD_SOURCE leads from the column to its domain, which
// holds the type; a default set on the column wins over the domain's. Character sets and
// collations are left-joined because a numeric column has none and would otherwise vanish from the
// result. The WHERE clause treats a null system flag as 0 and, through relation type 0, leaves out
// views.
const char* const kAllColumns[] = {
    "SELECT RF.RDB$RELATION_NAME AS TABLE_NAME, RF.RDB$FIELD_NAME AS FIELD_NAME,",
    "  F.RDB$FIELD_TYPE AS FIELD_TYPE, F.RDB$FIELD_SUB_TYPE AS FIELD_SUB_TYPE,",
    "  F.RDB$FIELD_PRECISION AS FIELD_PRECISION, F.RDB$FIELD_SCALE AS FIELD_SCALE,",
    "  F.RDB$FIELD_LENGTH AS FIELD_LENGTH, CH.RDB$BYTES_PER_CHARACTER AS BYTES_PER_CHARACTER,",
    "  RF.RDB$NULL_FLAG AS FIELD_NULL, CH.RDB$CHARACTER_SET_NAME AS FIELD_CHARSET,",
    "  DCO.RDB$COLLATION_NAME AS FIELD_COLLATION,",
    "  COALESCE(RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) AS FIELD_DEFAULT,",
    "  F.RDB$VALIDATION_SOURCE AS FIELD_CHECK, RF.RDB$DESCRIPTION AS FIELD_DESCRIPTION",
    "FROM RDB$RELATIONS R",
    "JOIN RDB$RELATION_FIELDS RF ON RF.RDB$RELATION_NAME = R.RDB$RELATION_NAME",
    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE",
    "LEFT JOIN RDB$CHARACTER_SETS CH ON CH.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID",
    "LEFT JOIN RDB$COLLATIONS DCO ON DCO.RDB$COLLATION_ID = F.RDB$COLLATION_ID",
    "  AND DCO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID",
    "WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND R.RDB$RELATION_TYPE = 0",
    "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME",
};

// The fields in print order; each name must match an alias in kAllColumns, since the rows are read
// by name. BYTES_PER_CHARACTER is selected but not printed.
const char* const kPrinted[] = {
    "TABLE_NAME",  "FIELD_NAME",   "FIELD_TYPE",    "FIELD_SUB_TYPE", "FIELD_PRECISION",
    "FIELD_SCALE", "FIELD_LENGTH", "FIELD_NULL",    "FIELD_CHARSET",  "FIELD_COLLATION",
    "FIELD_DEFAULT", "FIELD_CHECK", "FIELD_DESCRIPTION",
};

}  // namespace

int main(int argc, char** argv) {
  return RunWithSetup(argc, argv, [](const TDatabazeSetup& setup) {
    TFirebird Firebird;
    Firebird.FBLibrary(setup.FBClient);
    // Directory and file name are joined as they stand, so Adresar has to end with its own
    // separator. A nonzero code means the open failed, and LastErr then supplies the text.
    const std::int32_t code =
        Firebird.OpenDatabase(setup.Host, static_cast<std::uint16_t>(setup.Port),
                              setup.Adresar + setup.Soubor, setup.UserName, setup.Password);
    if (code != 0) {
      std::fprintf(stderr, "cannot open the database: %s\n", Firebird.LastErr().c_str());
      return 1;
    }
    TZQuery& query = Firebird.Query;
    for (const char* line : kAllColumns) query.SQL.Add(line);
    query.Open();
    std::string row;
    for (; !query.Eof(); query.Next()) {
      // Clearing inside the loop lets one string serve all rows. Every field is followed by a
      // semicolon, the last included: values A and B would print as "A;B;".
      row.clear();
      for (const char* field : kPrinted) {
        row += query.FieldByName(field).AsString();
        row += ';';
      }
      row += '\n';
      std::fwrite(row.data(), 1, row.size(), stdout);
    }
    std::fflush(stdout);
    return 0;
  });
}
