// TZConnection: one attachment to a Firebird database through the legacy ISC API of a client
// library loaded at run time from LibLocation (one loaded library per path, shared).
//
// Settings take effect at Connect(). Strings in memory are UTF-8; they travel to and from the
// server in ClientCodepage (a Firebird character-set name such as "WIN1250" or "UTF8").
// Every statement runs in a read-committed transaction that is committed when the statement
// completes (AutoCommit); the connection never leaves a transaction open between statements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/ZDbcError.h"
#include "platform/string_list.h"

namespace ruv::db {
class Attachment;  // the live attachment (implementation detail of the component layer)
}

enum TZControlsCodePage { cCP_UTF16, cCP_UTF8 };
enum TZTransactIsolationLevel { tiNone, tiReadUncommitted, tiReadCommitted, tiRepeatableRead, tiSerializable };

class TZConnection {
 public:
  TZConnection();
  ~TZConnection();
  TZConnection(const TZConnection&) = delete;
  TZConnection& operator=(const TZConnection&) = delete;

  std::string Protocol;        // driver protocol name, e.g. "firebird-2.5" (informational)
  std::string HostName;        // empty: local access by path (embedded engine where present)
  int Port = 0;                // 0: the client's default port
  std::string Database;        // database path as the server sees it
  std::string User;
  std::string Password;
  std::string LibLocation;     // full path of the client library to load
  std::string ClientCodepage;  // connection character set (lc_ctype)
  std::string Catalog;
  bool AutoCommit = true;
  TZControlsCodePage ControlsCodePage = cCP_UTF16;
  TZTransactIsolationLevel TransactIsolationLevel = tiReadCommitted;
  int Tag = 0;

  // Driver properties read at Connect (name=value):
  //   timeout=N            connect timeout in seconds: the server's host name is looked up and
  //                        its port connected to within N seconds before attaching, and the
  //                        client library gets the same limit (isc_dpb_connect_timeout)
  //   dialect=N            SQL dialect of the attachment and its statements (1-3, default 3)
  //   CreateNewDatabase=S  a CREATE DATABASE statement: the first Connect after the property
  //                        list was written runs it without an attachment (dialect above),
  //                        closes the attachment the creation gives and attaches to Database
  //                        with the settings above; a refused creation raises. Later
  //                        Connects only attach while the list is not written again
  //                        (whatever the first outcome), so the database can be re-opened;
  //                        writing the list (even with the same lines) arms it again.
  //   AutoEncodeStrings, controls_cp  accepted; strings are always converted
  ruv::TStringList Properties;

  // Attaches with the settings above; disconnects first when connected. Raises EZSQLException
  // on any failure (library not loadable, entry point missing, server unreachable within the
  // timeout, server refusal, creation refused) with the server's or the loader's message;
  // the connection is then disconnected.
  void Connect();
  // Detaches; does nothing when disconnected. Never raises.
  void Disconnect();
  bool Connected() const;

  // Catalogue listings, names without trailing blanks. Raise EZSQLException when disconnected.
  // All relations (tables, views, system tables) whose name matches the SQL LIKE pattern
  // (empty pattern: all), ordered by name.
  std::vector<std::string> GetTableNames(const std::string& pattern = "");
  // The triggers of the relation named exactly `tableName`, ordered by name.
  std::vector<std::string> GetTriggerNames(const std::string& tableName);

  // The live attachment, for queries and alerters bound to this connection; null when
  // disconnected.
  ruv::db::Attachment* AttachmentHandle() const { return attachment_.get(); }

 private:
  std::unique_ptr<ruv::db::Attachment> attachment_;
  // The CreateNewDatabase statement this connection last tried, and the property list's stamp
  // at that moment (see Properties).
  std::string createdStatement_;
  std::uint64_t createdRevision_ = 0;
};
