/*
 * Opens Firebird attachments, runs statements in transactions on them and closes them again.
 * Opening an attachment and creating a database follow the same path: load the client library,
 * probe the server if a host and a timeout are given, make the call, and on failure detach any
 * handle that came back before raising the error. Each live attachment keeps its serial in a
 * process-wide set, so callers can ask by number whether it still exists. A Transaction only
 * borrows its attachment and must end before the attachment does.
 */
#include "db/fb_attachment.h"

#include <atomic>
#include <chrono>

#include "db/ZDbcError.h"
#include "db/fb_error.h"
#include "db/fb_net_probe.h"

namespace ruv::db {
namespace {

// Being local to a function, the mutex is built on first use, whatever the order in which static
// objects are set up. It guards every access to AliveSerials.
std::mutex& AliveMutex() {
  static std::mutex m;
  return m;
}
std::set<std::uint64_t>& AliveSerials() {
  static std::set<std::uint64_t> s;
  return s;
}

// An item is its tag, one length byte and the bytes themselves, so a value over 255 bytes could
// not state its length and is refused. User "AB" is written as tag, 2, 'A', 'B'.
void AppendString(std::string& dpb, char tag, const std::string& value) {
  if (value.size() > 255) throw EZSQLException("connection parameter too long");
  dpb += tag;
  dpb += static_cast<char>(value.size());
  dpb += value;
}

// The value goes lowest byte first on any machine: dialect 3 becomes tag, 4, 3, 0, 0, 0.
void AppendInt(std::string& dpb, char tag, std::uint32_t value) {
  dpb += tag;
  dpb += static_cast<char>(4);
  for (int i = 0; i < 4; ++i) dpb += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void CreateDatabase(const ConnectSettings& s, const std::string& statement) {
  auto client = LoadFbClient(s.library);
  if (s.timeoutSeconds > 0 && !s.host.empty())
    ProbeServer(s.host, s.port, std::chrono::seconds(s.timeoutSeconds));
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // Both handles start at zero because there is nothing to attach to yet; the statement itself
  // fills in db. The length 0 means that the text ends at its null byte.
  client->dsql_execute_immediate(status, &db, &tr, 0, statement.c_str(),
                                 static_cast<unsigned short>(s.dialect), nullptr);
  if (Failed(status)) {
    if (db) {
      ISC_STATUS_ARRAY ignored{};
      client->detach_database(ignored, &db);
    }
    ThrowStatus(*client, status, "cannot create the database");
  }
  client->detach_database(status, &db);
}

std::string AttachmentString(const std::string& host, int port, const std::string& database) {
  if (host.empty()) return database;
  // A host that names its port itself ("host/3051") keeps it.
  if (port == 0 || host.find('/') != std::string::npos) return host + ":" + database;
  return host + "/" + std::to_string(port) + ":" + database;
}

// Empty settings are left out rather than sent with length 0. With user "AB", dialect 3 and
// nothing else set, the block has 11 bytes: 1 for the version, 4 for the user and 6 for the
// dialect.
std::string BuildDpb(const ConnectSettings& s) {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  if (!s.user.empty()) AppendString(dpb, isc_dpb_user_name, s.user);
  if (!s.password.empty()) AppendString(dpb, isc_dpb_password, s.password);
  if (!s.charset.empty()) AppendString(dpb, isc_dpb_lc_ctype, s.charset);
  AppendInt(dpb, isc_dpb_sql_dialect, static_cast<std::uint32_t>(s.dialect));
  if (s.timeoutSeconds > 0)
    AppendInt(dpb, isc_dpb_connect_timeout, static_cast<std::uint32_t>(s.timeoutSeconds));
  return dpb;
}

std::unique_ptr<Attachment> Attachment::Open(const ConnectSettings& s) {
  auto client = LoadFbClient(s.library);
  // Built before the server is contacted, so an unsupported character set raises while there is
  // still nothing to detach.
  auto charset = std::make_unique<Charset>(s.charset);
  if (s.timeoutSeconds > 0 && !s.host.empty())
    ProbeServer(s.host, s.port, std::chrono::seconds(s.timeoutSeconds));

  const std::string dpb = BuildDpb(s);
  const std::string target = AttachmentString(s.host, s.port, s.database);
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  client->attach_database(status, 0, target.c_str(), &db, static_cast<short>(dpb.size()),
                          dpb.data());
  if (Failed(status)) {
    if (db) {
      ISC_STATUS_ARRAY ignored{};
      client->detach_database(ignored, &db);
    }
    ThrowStatus(*client, status, "cannot attach " + target);
  }
  return std::unique_ptr<Attachment>(new Attachment(std::move(client), std::move(charset), db,
                                                    static_cast<unsigned short>(s.dialect)));
}

Attachment::Attachment(std::shared_ptr<const FbClient> client, std::unique_ptr<Charset> charset,
                       isc_db_handle db, unsigned short dialect)
    : client_(std::move(client)), charset_(std::move(charset)), db_(db), dialect_(dialect) {
  // Counting starts at 1, so Alive(0) is false and 0 can stand for no attachment.
  static std::atomic<std::uint64_t> next{1};
  serial_ = next++;
  std::lock_guard lock(AliveMutex());
  AliveSerials().insert(serial_);
}

Attachment::~Attachment() {
  {
    // The serial goes first, so Alive already answers false while observers are being told and the
    // handle is being closed.
    std::lock_guard lock(AliveMutex());
    AliveSerials().erase(serial_);
  }
  std::set<AttachmentObserver*> observers;
  {
    std::lock_guard lock(observersMutex_);
    // The set is emptied under the lock but walked without it: an observer that calls
    // RemoveObserver from AttachmentClosing would otherwise lock the same mutex twice and hang.
    observers.swap(observers_);
  }
  for (AttachmentObserver* o : observers) o->AttachmentClosing();
  ISC_STATUS_ARRAY status{};
  client_->detach_database(status, &db_);
}

bool Attachment::Alive(std::uint64_t serial) {
  std::lock_guard lock(AliveMutex());
  return AliveSerials().count(serial) > 0;
}

void Attachment::AddObserver(AttachmentObserver* observer) {
  std::lock_guard lock(observersMutex_);
  observers_.insert(observer);
}

void Attachment::RemoveObserver(AttachmentObserver* observer) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(observer);
}

void Attachment::ExecuteImmediate(const std::string& sql) {
  const std::string text = charset_->ToServer(sql);
  // If Check raises, leaving the scope rolls this transaction back; the text is converted
  // beforehand, so a conversion error starts none.
  Transaction tr(*this);
  ISC_STATUS_ARRAY status{};
  client_->dsql_execute_immediate(status, &db_, tr.Handle(), static_cast<unsigned short>(text.size()),
                                  text.c_str(), dialect_, nullptr);
  Check(*client_, status);
  tr.Commit();
}

Transaction::Transaction(Attachment& attachment) : attachment_(attachment) {
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                             isc_tpb_rec_version, isc_tpb_nowait};
  ISC_STATUS_ARRAY status{};
  attachment_.Client().start_transaction(status, &tr_, 1, attachment_.Db(),
                                         static_cast<unsigned short>(sizeof tpb), tpb);
  Check(attachment_.Client(), status, "cannot start a transaction");
}

Transaction::~Transaction() { Rollback(); }

void Transaction::Commit() {
  ISC_STATUS_ARRAY status{};
  attachment_.Client().commit_transaction(status, &tr_);
  if (Failed(status)) {
    // Rollback uses a status array of its own, so the reason for the failed commit is still in
    // status for ThrowStatus. After a successful commit the client has zeroed tr_, and the
    // destructor's Rollback does nothing.
    Rollback();
    ThrowStatus(attachment_.Client(), status);
  }
}

void Transaction::Rollback() noexcept {
  if (!tr_) return;
  ISC_STATUS_ARRAY status{};
  attachment_.Client().rollback_transaction(status, &tr_);
  tr_ = 0;  // a failed rollback of a dead transaction leaves nothing to retry
}

}  // namespace ruv::db
