// Row identifiers of tables keyed by an application-assigned integer column `id`.
//
// Every statement runs in a query object of the call's own, bound to the chosen slot's
// connection, so the module's long-lived queries are never disturbed. None of these
// operations touches LastError or the current slot; a closed slot shows in the result.
// Database errors (a missing table, a violated key) reach the caller as EZSQLException.
//
// Reservation takes no lock: the maximum is read and the row inserted in two statements,
// each committed on its own. Two callers reserving on the same table at the same moment can
// compute the same identifier; with a primary or unique key on `id` the second insert fails
// with the server's unique-key violation (EZSQLException), without a key both rows are
// inserted with the same identifier.
#include <cstdint>
#include <limits>
#include <string>

#include "db/dm_Firebird.h"

namespace {

// Identifiers are 32-bit; a value outside that range (a BIGINT column, or the step past the
// largest INTEGER) cannot be returned truthfully, so it is refused instead of wrapping.
std::int32_t CheckedId(std::int64_t value, const std::string& table) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    throw EZSQLException("identifier " + std::to_string(value) + " of table " + table +
                         " is outside the 32-bit range");
  return static_cast<std::int32_t>(value);
}

// MAX(id) or MIN(id) of a table; NULL (an empty table) reads as 0.
std::int64_t IdAggregate(TZConnection& connection, const std::string& function,
                         const std::string& table) {
  TZQuery query(&connection);
  query.SQL.Add("SELECT " + function + "(id) AS idx FROM " + table);
  query.Open();
  return query.FieldByName("idx").AsInteger();
}

}  // namespace

std::int32_t TFirebird::GetNextID(int DBID, const std::string& ATableName,
                                  std::int32_t AMinPrefix) {
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return -1;
  std::int32_t candidate = CheckedId(IdAggregate(connection, "MAX", ATableName) + 1, ATableName);
  if (AMinPrefix > 0 && candidate < AMinPrefix) return AMinPrefix;
  return candidate;
}

std::int32_t TFirebird::GetNextID(const std::string& ATableName, std::int32_t AMinPrefix) {
  return GetNextID(0, ATableName, AMinPrefix);
}

std::int32_t TFirebird::ReservedID(int DBID, const std::string& ATableName,
                                   std::int32_t AMinPrefix) {
  std::int32_t id = GetNextID(DBID, ATableName, AMinPrefix);
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return -1;
  TZQuery query(&connection);
  query.SQL.Add("INSERT INTO " + ATableName + "(id) VALUES (:id)");
  query.ParamByName("id").AsInteger(id);
  query.ExecSQL();
  return id;
}

std::int32_t TFirebird::ReservedID(const std::string& ATableName, std::int32_t AMinPrefix) {
  return ReservedID(0, ATableName, AMinPrefix);
}

std::int32_t TFirebird::GetPrevID(int DBID, const std::string& ATableName) {
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return -1;
  std::int32_t previous = CheckedId(IdAggregate(connection, "MIN", ATableName) - 1, ATableName);
  // A minimum of 0 and an empty table give 1, never -1, which is the answer of a closed slot.
  return previous == -1 ? 1 : previous;
}

std::int32_t TFirebird::GetPrevID(const std::string& ATableName) {
  return GetPrevID(0, ATableName);
}

std::int32_t TFirebird::GetFieldIndex(const std::string& ATable, const std::string& AColumn,
                                      const std::string& AValue, const std::string& ASort) {
  // Slot 0 is expected to be connected; a closed one is left to the database layer.
  TZQuery query(&SlotConnection(0));
  query.SQL.Add("SELECT * FROM " + ATable);
  query.SQL.Add("WHERE " + AColumn + "=:value");
  if (!ASort.empty()) query.SQL.Add("ORDER BY " + ASort);
  query.ParamByName("value").AsString(AValue);
  query.Open();
  if (query.Eof()) return 0;
  return CheckedId(query.FieldByName("id").AsInteger(), ATable);
}
