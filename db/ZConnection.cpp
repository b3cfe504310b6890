/*
 * Turns the public settings of a connection into one attachment, whose presence is the connected
 * state. Connecting gathers the fields into a settings record, runs a database creation if one is
 * pending, and then attaches. The catalogue listings share one helper that runs a query with a
 * single bound value and collects the first column; without an attachment they throw before
 * reaching it.
 */
#include "db/ZConnection.h"

#include <charconv>

#include "db/ZQuery.h"
#include "db/fb_attachment.h"
#include "db/fb_statement.h"

namespace {

// A whole-number property, or `fallback` when absent or not a number.
int IntProperty(const ruv::TStringList& properties, const std::string& name, int fallback) {
  const std::string text = properties.Value(name);
  int value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number in int range: "10" gives 10, while "10s" and an overflowing
  // value give the fallback.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return fallback;
  return value;
}

std::vector<std::string> FirstColumn(ruv::db::Attachment& attachment, const std::string& sql,
                                     const std::string& value) {
  ruv::db::Statement statement(attachment, sql);
  TZParam param;
  param.AsString(value);
  // The callback returns the same parameter whatever name is asked for, so the SQL can use only
  // one distinct value.
  statement.Execute([&](const std::string&) { return &param; });
  std::vector<std::string> names;
  for (const auto& row : statement.Rows()) names.push_back(row.at(0).text);
  return names;
}

}  // namespace

TZConnection::TZConnection() = default;

TZConnection::~TZConnection() { Disconnect(); }

void TZConnection::Connect() {
  // Dropping the old attachment first means that an exception from any later step leaves the
  // connection disconnected.
  Disconnect();
  ruv::db::ConnectSettings s;
  s.library = LibLocation;
  s.host = HostName;
  s.port = Port;
  s.database = Database;
  s.user = User;
  s.password = Password;
  s.charset = ClientCodepage;
  s.dialect = IntProperty(Properties, "dialect", 3);
  // A number outside 1 to 3 is replaced, not clamped: 5 and 0 both become 3.
  if (s.dialect < 1 || s.dialect > 3) s.dialect = 3;
  s.timeoutSeconds = std::max(0, IntProperty(Properties, "timeout", 0));

  const std::string create = Properties.Value("CreateNewDatabase");
  if (!create.empty() &&
      !(create == createdStatement_ && Properties.Revision() == createdRevision_)) {
    // Spent by this attempt whatever its outcome: a refused creation is not retried by a
    // later Connect that only means to open.
    createdStatement_ = create;
    createdRevision_ = Properties.Revision();
    ruv::db::CreateDatabase(s, create);
  }
  attachment_ = ruv::db::Attachment::Open(s);
}

void TZConnection::Disconnect() { attachment_.reset(); }

bool TZConnection::Connected() const { return attachment_ != nullptr; }

std::vector<std::string> TZConnection::GetTableNames(const std::string& pattern) {
  if (!attachment_) throw EZSQLException("the connection is not connected");
  // Catalogue names can be padded with blanks, which LIKE counts as characters; without TRIM the
  // pattern "ABC" would miss a padded ABC.
  return FirstColumn(*attachment_,
                     "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS\n"
                     "WHERE TRIM(RDB$RELATION_NAME) LIKE :pattern\n"
                     "ORDER BY RDB$RELATION_NAME",
                     pattern.empty() ? "%" : pattern);
}

std::vector<std::string> TZConnection::GetTriggerNames(const std::string& tableName) {
  if (!attachment_) throw EZSQLException("the connection is not connected");
  // The equality test ignores trailing blanks, so the relation name needs no TRIM here.
  return FirstColumn(*attachment_,
                     "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS\n"
                     "WHERE RDB$RELATION_NAME = :table_name\n"
                     "ORDER BY RDB$TRIGGER_NAME",
                     tableName);
}
