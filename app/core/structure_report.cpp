// The structure report: versions, stations, tables, then each table's columns, read through
// slot 0's general-purpose query.
#include "app/core/structure_report.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/core/allow_exit_guard.h"
#include "app/core/structure_report_statements.h"

namespace ruv::app {
namespace {

constexpr const char* kConnectionFailed = "Chyba připojení databáze!";
constexpr const char* kStationSkipped = "414243";  // never listed
// The result columns of a column row, in report order.
const std::string kColumnRowFields[] = {
    "field_name",      "field_type",    "field_null",  "field_charset",
    "field_collation", "field_default", "field_check", "field_description",
};

// Puts a statement's lines into the query, after ending its last result.
void LoadStatement(TZQuery& query, std::span<const std::string_view> lines) {
  // The report uses one query object for all its statements, so the previous text and parameters
  // are cleared first. Add only appends, and without the clearing the new lines would follow the
  // old statement.
  query.Close();
  query.SQL.Clear();
  query.ClearParams();
  for (std::string_view line : lines) query.SQL.Add(std::string(line));
}

// Binds the value as a parameter instead of writing it into the text, so quotes in a table name
// need no escaping. Afterwards the query stands on the first row, or at Eof when nothing matched.
void OpenWithParameter(TZQuery& query, std::span<const std::string_view> lines,
                       const std::string& name, const std::string& value) {
  LoadStatement(query, lines);
  query.Prepare();
  query.ParamByName(name).AsString(value);
  query.Open();
  query.First();
}

void OpenPlain(TZQuery& query, std::span<const std::string_view> lines) {
  LoadStatement(query, lines);
  query.Open();
  query.First();
}

// Runs the same statement once per key and reads just the first row. A recorded value of 12 gives
// "DBVer: 12".
void AppendVersions(TZQuery& query, ReportSink& sink) {
  sink.AppendLine("Zapsané verze databáze");
  sink.AppendLine(std::string(22, '-'));
  for (const char* key : {"DBVer", "SulmoDBVer", "ServerDBVer"}) {
    OpenWithParameter(query, kRecordedSettingStatement, "promenna", key);
    // No matching row leaves the label alone.
    std::string value = query.Eof() ? std::string() : query.FieldByName("hodnota").AsString();
    sink.AppendLine(std::string(key) + ": " + value);
  }
  sink.AppendLine("");
}

void AppendStations(TZQuery& query, ReportSink& sink) {
  sink.AppendLine("Seznam použitých stanic");
  sink.AppendLine(std::string(23, '-'));
  OpenPlain(query, kStationsStatement);
  while (!query.Eof()) {
    std::string station = query.FieldByName("stanice").AsString();
    // The statement cuts the identifier out of protocolNumber: "ABC1234-5" has '-' at position 8
    // and gives "1234", while "ABC414243" gives characters 4 to 9, "414243", which is dropped
    // here. Next still has to run for a dropped row, or the loop would not end.
    if (station != kStationSkipped) sink.AppendLine("Stanice: " + station);
    query.Next();
  }
  sink.AppendLine("");
}

// Collects the names while listing them. The caller needs them in memory, because reading a
// table's columns reuses this query and ends the table list's result.
std::vector<std::string> AppendTables(TZQuery& query, ReportSink& sink) {
  sink.AppendLine("Seznam tabulek databáze");
  sink.AppendLine(std::string(23, '-'));
  std::vector<std::string> names;
  OpenPlain(query, kTablesStatement);
  while (!query.Eof()) {
    std::string name = query.FieldByName("tabulka").AsString();
    sink.AppendLine("Tabulka: " + name);
    names.push_back(std::move(name));
    query.Next();
  }
  sink.AppendLine("");
  return names;
}

void AppendTableStructure(TZQuery& query, ReportSink& sink, const std::string& table) {
  sink.AppendLine("");
  sink.AppendLine("Struktura tabulky " + table + ":");
  sink.AppendLine("");
  // Opened before the column heading is added, so a failing statement leaves the table's title as
  // its last visible line.
  OpenWithParameter(query, kTableColumnsStatement, "TABLE_NAME", table);
  sink.AppendLine("NAME;TYPE;NULL;CHARSET;COLLATION;DEFAULT;CHECK;DESCRIPTION");
  sink.AppendLine(std::string(58, '-'));
  std::string row;
  while (!query.Eof()) {
    row.clear();
    // Every value is followed by ';', the last one too, so a row ends in a separator that the
    // heading lacks. An integer key with five empty values reads "ID;INTEGER;NOT NULL;;;;;;".
    for (const std::string& field : kColumnRowFields) {
      row += query.FieldByName(field).AsString();
      row += ';';
    }
    sink.AppendLine(row);
    query.Next();
  }
  query.Close();
  sink.AppendLine("");
}

}  // namespace

bool ConnectDatabase(TFirebird& Firebird, const TDatabazeSetup& setup) {
  // The local service is asked even when the database lives on another host.
  if (!Firebird.IsServiceRunning()) return false;
  Firebird.FBLibrary(setup.FBClient);
  // Joined without a separator, so Adresar has to end in one.
  const std::string databaseName = setup.Adresar + setup.Soubor;
  // OpenDatabase reports success as 0.
  return Firebird.OpenDatabase(setup.Host, static_cast<std::uint16_t>(setup.Port), databaseName,
                               setup.UserName, setup.Password) == 0;
}

void ReadDatabaseStructure(TFirebird& Firebird, const TDatabazeSetup& setup, ReportSink& sink,
                           bool& AllowExit) {
  AllowExitGuard guard(AllowExit);
  sink.ClearReport();
  if (!ConnectDatabase(Firebird, setup)) {
    sink.AppendLine(kConnectionFailed);
    sink.SetReportButtonsEnabled(false);
    return;
  }

  TZQuery& query = Firebird.Query;
  AppendVersions(query, sink);
  AppendStations(query, sink);
  const std::vector<std::string> tables = AppendTables(query, sink);

  // Reset before the maximum changes, so a position left by an earlier run does not meet the new
  // range.
  sink.SetProgressPosition(0);
  sink.SetProgressMax(static_cast<int>(tables.size()));
  sink.AppendLine("Struktura tabulek tříděna dle názvu sloupce!");
  sink.AppendLine(std::string(44, '='));
  sink.AppendLine("");

  int position = 0;
  for (const std::string& table : tables) {
    AppendTableStructure(query, sink, table);
    // Counts finished tables: with three tables the bar moves through 1, 2 and 3 and is full after
    // the last.
    sink.SetProgressPosition(++position);
  }

  sink.SetProgressPosition(0);
  // Reached only after a complete report. A statement that throws skips it, and the buttons keep
  // the state they had.
  sink.SetReportButtonsEnabled(true);
}

}  // namespace ruv::app
