// One live attachment to a database, the unit that statements, transactions and event waits
// work on. Owned by its TZConnection; detached when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "db/fb_charset.h"
#include "db/fb_client.h"

namespace ruv::db {

struct ConnectSettings {
  std::string library;
  std::string host;      // empty: the path alone (local access)
  int port = 0;          // 0: the client's default port
  std::string database;
  std::string user;
  std::string password;
  std::string charset;   // lc_ctype; empty: none sent (NONE)
  int dialect = 3;
  int timeoutSeconds = 0;  // 0: the client library's own limits
};

// "host/port:path", "host:path" for port 0 or a host that names its port ("srv/3051"), the
// path alone for an empty host.
std::string AttachmentString(const std::string& host, int port, const std::string& database);
// The database parameter block: user, password, lc_ctype, SQL dialect, connect timeout.
std::string BuildDpb(const ConnectSettings& settings);

// Runs a CREATE DATABASE statement without an attachment (the statement names the file, its
// owner and its options) and closes the attachment the creation gives: it has no character set
// of its own, so the caller attaches afresh. Raises EZSQLException.
void CreateDatabase(const ConnectSettings& settings, const std::string& statement);

// Told before the attachment goes away, so that it can cancel what it has queued.
class AttachmentObserver {
 public:
  virtual void AttachmentClosing() noexcept = 0;

 protected:
  virtual ~AttachmentObserver() = default;
};

class Attachment {
 public:
  // Attaches; with a timeout, the server's host and port are probed within it first.
  // Raises EZSQLException; on failure nothing stays attached.
  static std::unique_ptr<Attachment> Open(const ConnectSettings& settings);
  ~Attachment();  // cancels observers' waits, then detaches; never raises
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  const FbClient& Client() const { return *client_; }
  isc_db_handle* Db() { return &db_; }
  const Charset& Codec() const { return *charset_; }
  unsigned short Dialect() const { return dialect_; }
  // Unique in the process for ever, so a stale pointer can be told from a live attachment.
  std::uint64_t Serial() const { return serial_; }
  // Whether the attachment with this serial still exists.
  static bool Alive(std::uint64_t serial);

  void AddObserver(AttachmentObserver* observer);
  void RemoveObserver(AttachmentObserver* observer);

  // Runs one statement without parameters or results in its own transaction.
  void ExecuteImmediate(const std::string& sql);

 private:
  Attachment(std::shared_ptr<const FbClient> client, std::unique_ptr<Charset> charset,
             isc_db_handle db, unsigned short dialect);

  std::shared_ptr<const FbClient> client_;
  std::unique_ptr<Charset> charset_;
  isc_db_handle db_ = 0;
  unsigned short dialect_ = 3;
  std::uint64_t serial_;
  std::mutex observersMutex_;
  std::set<AttachmentObserver*> observers_;
};

// A read-committed transaction (record versions, no wait on lock conflicts), rolled back when
// it goes out of scope uncommitted.
class Transaction {
 public:
  explicit Transaction(Attachment& attachment);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  isc_tr_handle* Handle() { return &tr_; }
  void Commit();
  void Rollback() noexcept;

 private:
  Attachment& attachment_;
  isc_tr_handle tr_ = 0;
};

}  // namespace ruv::db
