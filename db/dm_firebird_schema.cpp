// TFirebird: tables and event triggers of an open database.
//
// Table and trigger names, column definitions, alterations and the trigger head are DDL text
// given by the caller and are written into the statement as they are. The event name stands
// inside a string literal, where its quotes are doubled so that it stays one literal.
// Codes land in the current slot (FirebirdIndex), whichever slot DBID names.
#include <algorithm>

#include "db/ZDbcError.h"
#include "db/dm_Firebird.h"
#include "db/sql_text.h"

namespace {

using namespace constFirebird;

// Gives false for an empty list and otherwise stops at the first listed name that SameAsciiName
// accepts. TableExists and TriggerExists both decide through it, so tables and triggers follow one
// matching rule.
bool ContainsName(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& listed) { return ruv::db::SameAsciiName(listed, name); });
}

void ReplaceList(ruv::TStringList& list, const std::vector<std::string>& names) {
  list.Clear();
  for (const auto& name : names) list.Add(name);
}

}  // namespace

// --- Tables ----------------------------------------------------------------------------------

bool TFirebird::TableExists(int DBID, const std::string& ATableName) {
  // A false answer has two meanings: the slot is closed, which leaves FB_DATABASE_NOT_OPENED
  // behind, or the table is not listed, which sets no code. An earlier LastError therefore
  // survives a normal lookup, and callers needing the difference must check the connection
  // themselves, as CreateTable does.
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) {
    SetCode(FB_DATABASE_NOT_OPENED);
    return false;
  }
  return ContainsName(connection.GetTableNames(""), ATableName);
}

bool TFirebird::TableExists(const std::string& ATableName) { return TableExists(0, ATableName); }

// The list is replaced, not extended, and on a closed slot it keeps its old content.
std::int32_t TFirebird::GetListTables(int DBID, ruv::TStringList& ATableNames) {
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) return SetCode(FB_DATABASE_NOT_OPENED);
  // Listed first, so that a failing listing leaves the caller's list as it was.
  ReplaceList(ATableNames, connection.GetTableNames(""));
  // Success is only returned, not stored, so LastError still holds the code of an earlier
  // operation.
  return FB_NO_ERRORS;
}

std::int32_t TFirebird::GetListTables(ruv::TStringList& ATableNames) {
  return GetListTables(0, ATableNames);
}

std::int32_t TFirebird::CreateTable(int DBID, const std::string& ATableName,
                                    const std::string& ATableStructure) {
  // Every branch below stores a code before LastError is read at the end, so the result is never a
  // stale one. The lookup runs outside the try block, so an exception from it reaches the caller
  // instead of becoming a code.
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) {
    SetCode(FB_DATABASE_NOT_OPENED);
  } else if (TableExists(DBID, ATableName)) {
    // A table of that name counts as success whatever its columns are; ATableStructure is not
    // compared with it.
    SetCode(FB_NO_ERRORS);
  } else {
    TZQuery query(&connection);
    // The three pieces form one statement: "T" with "ID INTEGER" gives CREATE TABLE T ( ID INTEGER
    // );. The caller supplies the column list without the outer parentheses.
    query.SQL.Add("CREATE TABLE " + ATableName + " (");
    query.SQL.Add(ATableStructure);
    query.SQL.Add(");");
    try {
      query.ExecSQL();
      SetCode(FB_NO_ERRORS);
    } catch (const EZSQLException&) {
      SetCode(FB_CREATE_TABLE_NOT_CREATED);
    }
  }
  return LastError();
}

std::int32_t TFirebird::CreateTable(const std::string& ATableName,
                                    const std::string& ATableStructure) {
  return CreateTable(0, ATableName, ATableStructure);
}

std::int32_t TFirebird::AlterTable(int DBID, const std::string& ATableName,
                                   const std::string& ATableStructure) {
  // Follows the pattern of CreateTable with the existence test reversed: a missing table is an
  // error of its own here, and no statement is sent for it.
  TZConnection& connection = SlotConnection(DBID);
  if (!connection.Connected()) {
    SetCode(FB_DATABASE_NOT_OPENED);
  } else if (!TableExists(DBID, ATableName)) {
    SetCode(FB_ALTER_TABLE_NOT_EXISTS);
  } else {
    TZQuery query(&connection);
    // ATableStructure is the whole action, keyword included: "T" with "ADD X INTEGER" gives ALTER
    // TABLE T ADD X INTEGER.
    query.SQL.Add("ALTER TABLE " + ATableName);
    query.SQL.Add(ATableStructure);
    try {
      query.ExecSQL();
      SetCode(FB_NO_ERRORS);
    } catch (const EZSQLException&) {
      SetCode(FB_ALTER_TABLE_NOT_ALTERED);
    }
  }
  return LastError();
}

std::int32_t TFirebird::AlterTable(const std::string& ATableName,
                                   const std::string& ATableStructure) {
  return AlterTable(0, ATableName, ATableStructure);
}

std::int32_t TFirebird::DeleteTable(int DBID, const std::string& ATableName) {
  TZConnection& connection = SlotConnection(DBID);
  // There is no existence test before the DROP, so a missing table is reported by the server as an
  // exception, not as a code.
  if (!connection.Connected()) return SetCode(FB_DATABASE_NOT_OPENED);
  {
    // The inner block ends the query object's life before the table list is read again.
    TZQuery query(&connection);
    query.SQL.Add("DROP TABLE " + ATableName + ";");
    try {
      query.ExecSQL();
    } catch (...) {
      query.Close();
      // No code is stored on this path; LastError keeps its earlier value.
      throw;  // the database's refusal is the caller's to handle
    }
    query.Close();
  }
  // The code comes from looking the table up again, not from the statement having run without an
  // exception.
  SetCode(TableExists(DBID, ATableName) ? FB_DELETE_TABLE_NOT_DELETED : FB_NO_ERRORS);
  return LastError();
}

std::int32_t TFirebird::DeleteTable(const std::string& ATableName) {
  return DeleteTable(0, ATableName);
}

// --- Triggers (slot 0 only) ------------------------------------------------------------------

bool TFirebird::TriggerExists(const std::string& ATableName, const std::string& ATrigger) {
  // The trigger methods take no DBID because they use Connection, Query and Events, which all
  // belong to slot 0.
  if (!Connection.Connected()) {
    SetCode(FB_DATABASE_NOT_OPENED);
    return false;
  }
  return ContainsName(Connection.GetTriggerNames(ATableName), ATrigger);
}

std::int32_t TFirebird::GetListTriggers(const std::string& ATableName,
                                        ruv::TStringList& ATriggerNames) {
  if (!Connection.Connected()) return SetCode(FB_DATABASE_NOT_OPENED);
  ReplaceList(ATriggerNames, Connection.GetTriggerNames(ATableName));
  return FB_NO_ERRORS;
}

std::int32_t TFirebird::CreateTriggerEvent(const std::string& ATableName,
                                           const std::string& ATrigger, const std::string& ATiming,
                                           const std::string& AEvent) {
  if (!Connection.Connected()) {
    SetCode(FB_DATABASE_NOT_OPENED);
  } else if (TriggerExists(ATableName, ATrigger)) {
    // An existing trigger is left as it is, and the method still goes on to wait for AEvent below.
    SetCode(FB_NO_ERRORS);
  } else {
    // Query is a long-lived member shared with other code. SQL.Add appends, so without the
    // clearing a previous statement's text and parameters would mix with this one.
    Query.Close();
    Query.ClearParams();
    Query.SQL.Clear();
    Query.SQL.Add("CREATE TRIGGER " + ATrigger);
    Query.SQL.Add("FOR " + ATableName);
    Query.SQL.Add(ATiming + " AS");
    Query.SQL.Add("BEGIN");
    // Doubling keeps the literal whole: the event it's becomes POST_EVENT 'it''s';.
    Query.SQL.Add("  POST_EVENT " + ruv::db::SqlStringLiteral(AEvent) + ";");
    Query.SQL.Add("END");
    try {
      Query.ExecSQL();
      SetCode(FB_NO_ERRORS);
    } catch (const EZSQLException&) {
      SetCode(FB_CREATE_TRIGGER_NOT_CREATED);
    }
    Query.Close();
  }
  // Reached with success both for a new trigger and for one that already stood. A closed database
  // or a refused creation leaves the alerter's event set unchanged.
  if (LastError() == FB_NO_ERRORS) {
    // From now on slot 0 waits for the event (a running wait restarts with the larger set).
    Events.AddEvent(AEvent);
    Events.RegisterEvents();
  }
  return LastError();
}

std::int32_t TFirebird::DeleteTriggerEvent(const std::string& ATableName,
                                           const std::string& ATrigger) {
  if (!Connection.Connected()) {
    SetCode(FB_DATABASE_NOT_OPENED);
  } else if (!TriggerExists(ATableName, ATrigger)) {
    // A trigger that is already gone counts as deleted, so repeating the call does no harm.
    SetCode(FB_NO_ERRORS);
  } else {
    // Same preparation of the shared Query as in CreateTriggerEvent. The alerter is not touched
    // here, so slot 0 keeps the event in its set after the trigger is dropped.
    Query.Close();
    Query.ClearParams();
    Query.SQL.Clear();
    Query.SQL.Add("DROP TRIGGER " + ATrigger);
    try {
      Query.ExecSQL();
      SetCode(FB_NO_ERRORS);
    } catch (const EZSQLException&) {
      SetCode(FB_DELETE_TRIGGER_NOT_DELETED);
    }
    Query.Close();
  }
  return LastError();
}
