/*
 * Runs one SQL text with named values and walks the rows it returned. Open and ExecSQL share
 * Execute, which closes the old result, prepares the text if the cached statement no longer fits,
 * refreshes the parameter list and lets the statement ask for values by name. The rows stay in the
 * statement, and the cursor is just an index into them, meaningful while the query is active.
 */
#include "db/ZQuery.h"

#include <algorithm>
#include <charconv>

#include "db/fb_sql_params.h"
#include "db/fb_statement.h"
#include "db/sql_text.h"

namespace {

}  // namespace

void TZParam::AsString(const std::string& value) {
  isNull_ = false;
  isInteger_ = false;
  text_ = value;
  integer_ = 0;
}

void TZParam::AsInteger(std::int64_t value) {
  isNull_ = false;
  isInteger_ = true;
  integer_ = value;
  text_ = std::to_string(value);
}

void TZParam::Clear() {
  isNull_ = true;
  isInteger_ = false;
  text_.clear();
  integer_ = 0;
}

std::int64_t TZField::AsInteger() const {
  if (isNull_) return 0;
  std::int64_t value = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), value);
  // from_chars stops at the first character that does not fit the number, so the end pointer is
  // checked too: "12.50" parses 12, stops at the dot and raises. Leading blanks and values beyond
  // 64 bits also raise.
  if (text_.empty() || r.ec != std::errc() || r.ptr != text_.data() + text_.size())
    throw EZSQLException("\"" + text_ + "\" of field " + name_ + " is not an integer");
  return value;
}

TZQuery::TZQuery(TZConnection* connection) : Connection(connection) {}

TZQuery::~TZQuery() = default;

void TZQuery::SyncParams() {
  const std::string text = SQL.Text();
  // paramsText_ is the text params_ was built from; while it matches, references handed out by
  // ParamByName stay valid. A changed text replaces the whole list.
  if (text == paramsText_) return;
  std::vector<NamedParam> updated;
  for (const std::string& name : ruv::db::RewriteNamedParams(text).names) {
    if (std::any_of(updated.begin(), updated.end(), [&](const auto& p) { return p.name == name; }))
      continue;
    NamedParam p{name, {}};
    for (const auto& old : params_)
      if (old.name == name) p.value = old.value;  // a value set before the text changed stays
    updated.push_back(std::move(p));
  }
  params_ = std::move(updated);
  paramsText_ = text;
}

TZParam& TZQuery::ParamByName(const std::string& name) {
  SyncParams();
  const std::string wanted = ruv::db::AsciiUpper(name);
  for (auto& p : params_)
    if (p.name == wanted) return p.value;
  throw EZSQLException("parameter " + name + " not found");
}

void TZQuery::ClearParams() {
  for (auto& p : params_) p.value.Clear();
}

ruv::db::Attachment* TZQuery::LiveAttachment() const {
  if (!Connection) throw EZSQLException("the query has no connection");
  ruv::db::Attachment* attachment = Connection->AttachmentHandle();
  if (!attachment) throw EZSQLException("the connection is not connected");
  return attachment;
}

void TZQuery::Prepare() {
  ruv::db::Attachment* attachment = LiveAttachment();
  const std::string text = SQL.Text();
  if (statement_ && statement_->Sql() == text && statement_->BelongsTo(attachment)) return;
  // The old statement goes first; if the new one cannot be prepared, none is kept and the next
  // call tries again.
  statement_.reset();
  statement_ = std::make_unique<ruv::db::Statement>(*attachment, text);
}

void TZQuery::Execute() {
  // Closing first means a failed run leaves the query inactive rather than showing the previous
  // rows.
  Close();
  Prepare();
  SyncParams();
  statement_->Execute([this](const std::string& name) -> const TZParam* {
    for (const auto& p : params_)
      if (p.name == name) return &p.value;
    return nullptr;
  });
}

void TZQuery::Open() {
  Execute();
  active_ = true;
  row_ = 0;
}

void TZQuery::ExecSQL() {
  Execute();
  statement_->ClearRows();
}

void TZQuery::Close() {
  active_ = false;
  row_ = 0;
  if (statement_) statement_->ClearRows();
}

bool TZQuery::Active() const { return active_; }

void TZQuery::First() { row_ = 0; }

void TZQuery::Next() {
  // row_ may reach the row count, one past the last row, which is what Eof tests: with 3 rows it
  // stops at 3.
  if (active_ && row_ < statement_->Rows().size()) ++row_;
}

bool TZQuery::Eof() const { return !active_ || row_ >= statement_->Rows().size(); }

int TZQuery::RecordCount() const {
  return active_ ? static_cast<int>(statement_->Rows().size()) : 0;
}

TZField TZQuery::FieldByName(const std::string& name) const {
  if (!active_) throw EZSQLException("the query is not open: field " + name);
  const auto& columns = statement_->Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!ruv::db::SameAsciiName(columns[i], name)) continue;
    if (row_ >= statement_->Rows().size()) return TZField(columns[i], true, "");
    const ruv::db::Cell& cell = statement_->Rows()[row_][i];
    return TZField(columns[i], cell.isNull, cell.text);
  }
  throw EZSQLException("field " + name + " not found");
}

int TZQuery::FieldCount() const {
  return statement_ && active_ ? static_cast<int>(statement_->Columns().size()) : 0;
}
