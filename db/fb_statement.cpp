/*
 * Prepares a statement, binds named values to its markers, runs it and keeps the result as rows of
 * text cells. The constructor rewrites the named parameters and prepares once; each Execute then
 * opens its own transaction, describes the parameters afresh, binds, runs, reads the rows and
 * commits. BLOBs are read and written inside that same transaction, because their ids are used
 * with its handle. The in_ and out_ areas are reused from run to run, so a row is copied into
 * cells before the next fetch overwrites it.
 */
#include "db/fb_statement.h"

#include <cstring>

#include "db/ZDbcError.h"
#include "db/ZQuery.h"
#include "db/fb_error.h"
#include "db/fb_sql_params.h"

namespace ruv::db {
namespace {

constexpr int kOctets = 1;              // character set id of binary CHAR/VARCHAR
constexpr size_t kMaxTextParam = 32000;  // longer text goes to a BLOB marker as a BLOB

// The statement type from isc_dsql_sql_info.
int StatementType(const FbClient& c, isc_stmt_handle* stmt) {
  ISC_STATUS_ARRAY status{};
  const char items[] = {isc_info_sql_stmt_type};
  char buffer[16] = {};
  c.dsql_sql_info(status, stmt, sizeof items, items, sizeof buffer, buffer);
  Check(c, status, "cannot read the statement type");
  // The answer is the item byte, a two-byte length and the value, low byte first: after the item,
  // 4 0 1 0 0 0 means length 4 and value 1. Another item byte gives type 0, which is not treated
  // as a select.
  if (buffer[0] != isc_info_sql_stmt_type) return 0;
  short len = static_cast<short>(c.vax_integer(buffer + 1, 2));
  return static_cast<int>(c.vax_integer(buffer + 3, len));
}

std::int64_t ReadInteger(const XSQLVAR& v) {
  // The low bit of sqltype only says that the column may be NULL, so it is masked off before types
  // are compared.
  switch (v.sqltype & ~1) {
    case SQL_SHORT: {
      std::int16_t x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    case SQL_LONG: {
      std::int32_t x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    // Reads eight bytes, so only SQL_SHORT, SQL_LONG and SQL_INT64 columns may be passed in.
    default: {
      std::int64_t x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
  }
}

}  // namespace

Statement::Statement(Attachment& attachment, const std::string& sql)
    : attachment_(&attachment), serial_(attachment.Serial()), sql_(sql) {
  RewrittenSql rewritten = RewriteNamedParams(sql);
  paramNames_ = std::move(rewritten.names);
  std::string serverText = attachment.Codec().ToServer(rewritten.text);
  try {
    Prepare(serverText);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle is released here.
    FreeHandle();
    throw;
  }
}

Statement::~Statement() { FreeHandle(); }

// The serial is compared as well as the address, because a later attachment may be created where a
// former one stood.
bool Statement::BelongsTo(const Attachment* attachment) const {
  return attachment && attachment == attachment_ && attachment->Serial() == serial_;
}

void Statement::FreeHandle() noexcept {
  if (!stmt_) return;
  // After a detach the server has already dropped the statement, and the attachment object
  // is gone: only a live attachment is asked to free it.
  if (Attachment::Alive(serial_)) {
    ISC_STATUS_ARRAY status{};
    attachment_->Client().dsql_free_statement(status, &stmt_, DSQL_drop);
  }
  stmt_ = 0;
}

void Statement::Prepare(const std::string& serverText) {
  const FbClient& c = attachment_->Client();
  ISC_STATUS_ARRAY status{};
  c.dsql_allocate_statement(status, attachment_->Db(), &stmt_);
  Check(c, status, "cannot allocate a statement");

  Transaction tr(*attachment_);
  // Room for 32 columns is a first guess. With 40, Count exceeds Capacity, and the area is remade
  // for 40 and described again.
  out_.Reset(32);
  // A length of 0 tells the client the text is NUL-terminated, which lifts the 64 KiB limit.
  unsigned short length =
      serverText.size() <= 0xFFFF ? static_cast<unsigned short>(serverText.size()) : 0;
  c.dsql_prepare(status, tr.Handle(), &stmt_, length, serverText.c_str(),
                 attachment_->Dialect(), out_.get());
  Check(c, status);
  if (out_.Count() > out_.Capacity()) {
    out_.Reset(out_.Count());
    c.dsql_describe(status, &stmt_, SQLDA_VERSION1, out_.get());
    Check(c, status);
  }
  // Buffers are allocated only after the final describe, when the column types and lengths are
  // known.
  out_.AllocateBuffers();
  columns_.clear();
  for (int i = 0; i < out_.Count(); ++i) {
    const XSQLVAR& v = out_.Var(i);
    columns_.push_back(
        attachment_->Codec().FromServer(std::string_view(v.aliasname, v.aliasname_length)));
  }

  in_.Reset(static_cast<int>(paramNames_.size()));
  c.dsql_describe_bind(status, &stmt_, SQLDA_VERSION1, in_.get());
  Check(c, status);
  if (in_.Count() > in_.Capacity()) {
    in_.Reset(in_.Count());
    c.dsql_describe_bind(status, &stmt_, SQLDA_VERSION1, in_.get());
    Check(c, status);
  }
  // Values are matched to markers by index, so the counts must agree. A literal "?" in the
  // caller's text breaks this: "a = ? and b = :x" has two markers and one name.
  if (static_cast<size_t>(in_.Count()) != paramNames_.size())
    throw EZSQLException("the statement has " + std::to_string(in_.Count()) +
                         " parameter markers but " + std::to_string(paramNames_.size()) +
                         " named parameters");
  int type = StatementType(c, &stmt_);
  // Remembered because it decides in Execute whether a cursor has to be fetched and closed.
  isSelect_ = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
  tr.Commit();
}

void Statement::BindParameters(const std::function<const TZParam*(const std::string&)>& valueOf,
                               Transaction& tr) {
  const Charset& codec = attachment_->Codec();
  for (int i = 0; i < in_.Count(); ++i) {
    XSQLVAR& v = in_.Var(i);
    // describe_bind's answer is restored first: an earlier run may have changed the type.
    const int described = v.sqltype & ~1;
    const TZParam* p = valueOf(paramNames_[static_cast<size_t>(i)]);
    // A name for which valueOf returns no parameter is bound as NULL.
    const bool isNull = !p || p->IsNull();

    if (described == SQL_NULL) {  // "? IS NULL": only the null flag travels
      in_.Buffer(i, 1);
      *v.sqlind = isNull ? -1 : 0;
      continue;
    }
    if (isNull) {
      // The low bit makes the server look at the null indicator; without it the -1 would be
      // ignored.
      v.sqltype = static_cast<short>(described | 1);
      // The two extra bytes leave room for the length prefix of a VARCHAR.
      in_.Buffer(i, static_cast<size_t>(v.sqllen) + 2);
      *v.sqlind = -1;
      continue;
    }
    if (p->IsInteger()) {
      // An integer travels as 64 bits with scale 0 whatever the marker's type, and the server
      // converts it. If a described scale of -2 were kept, 5 would arrive as 0.05.
      v.sqltype = SQL_INT64 | 1;
      v.sqlscale = 0;
      v.sqllen = sizeof(std::int64_t);
      std::int64_t value = p->IntegerValue();
      std::memcpy(in_.Buffer(i, sizeof value), &value, sizeof value);
      *v.sqlind = 0;
      continue;
    }
    // The low byte of a text column's subtype is its character set id, while for a BLOB subtype 1
    // means text. Binary values skip the character set conversion, which would alter their bytes.
    const bool binary = ((described == SQL_TEXT || described == SQL_VARYING) &&
                         (v.sqlsubtype & 0xFF) == kOctets) ||
                        (described == SQL_BLOB && v.sqlsubtype != 1);
    std::string bytes = binary ? p->StringValue() : codec.ToServer(p->StringValue());
    if (described == SQL_BLOB && bytes.size() > kMaxTextParam) {
      // The BLOB is created in the transaction that will execute the statement, and only its id is
      // bound.
      ISC_QUAD id = WriteBlob(bytes, tr);
      v.sqltype = SQL_BLOB | 1;
      std::memcpy(in_.Buffer(i, sizeof id), &id, sizeof id);
      *v.sqlind = 0;
      continue;
    }
    // sqllen is a signed 16-bit field, so 32767 bytes still fit and 32768 raise. The size is
    // measured after conversion to the server's character set.
    if (bytes.size() > 0x7FFF)
      throw EZSQLException("parameter " + paramNames_[static_cast<size_t>(i)] +
                           " is too long (" + std::to_string(bytes.size()) + " bytes)");
    // Text with character set 0 is read in the connection character set by the server.
    v.sqltype = SQL_TEXT | 1;
    v.sqlsubtype = binary ? kOctets : 0;
    v.sqlscale = 0;
    v.sqllen = static_cast<ISC_SHORT>(bytes.size());
    char* data = in_.Buffer(i, bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    *v.sqlind = 0;
  }
}

void Statement::Execute(const std::function<const TZParam*(const std::string&)>& valueOf) {
  const FbClient& c = attachment_->Client();
  if (!Attachment::Alive(serial_)) throw EZSQLException("the connection is closed");
  rows_.clear();
  Transaction tr(*attachment_);
  // describe_bind is asked again so that every run starts from the server's types
  if (in_.Count() > 0) {
    ISC_STATUS_ARRAY status{};
    c.dsql_describe_bind(status, &stmt_, SQLDA_VERSION1, in_.get());
    Check(c, status);
    BindParameters(valueOf, tr);
  }
  // A statement without parameters is run with a null descriptor area.
  XSQLDA* in = in_.Count() > 0 ? in_.get() : nullptr;
  ISC_STATUS_ARRAY status{};
  if (isSelect_) {
    c.dsql_execute(status, tr.Handle(), &stmt_, attachment_->Dialect(), in);
    Check(c, status);
    FetchAll(tr);
  } else if (out_.Count() > 0) {
    // A statement that returns columns but is not a select gives its single row straight into
    // out_, with no cursor to fetch from or close.
    c.dsql_execute2(status, tr.Handle(), &stmt_, attachment_->Dialect(), in, out_.get());
    Check(c, status);
    rows_.push_back(ReadRow(tr));
  } else {
    c.dsql_execute(status, tr.Handle(), &stmt_, attachment_->Dialect(), in);
    Check(c, status);
  }
  // The commit comes after the rows have been read, since ReadColumn still opens BLOBs through
  // this transaction.
  tr.Commit();
}

void Statement::FetchAll(Transaction& tr) {
  const FbClient& c = attachment_->Client();
  ISC_STATUS_ARRAY status{};
  auto closeCursor = [&] {
    ISC_STATUS_ARRAY ignored{};
    // DSQL_close ends the cursor but keeps the prepared statement, so Execute can run it again; an
    // open cursor would make the next run fail.
    c.dsql_free_statement(ignored, &stmt_, DSQL_close);
  };
  try {
    for (;;) {
      ISC_STATUS rc = c.dsql_fetch(status, &stmt_, SQLDA_VERSION1, out_.get());
      // 100 marks the end of the rows and is not an error, so it is tested before Check.
      if (rc == 100) break;
      Check(c, status);
      rows_.push_back(ReadRow(tr));
    }
  } catch (...) {
    closeCursor();
    // A failure part-way drops the rows already read, so a partial result is never left behind.
    rows_.clear();
    throw;
  }
  closeCursor();
}

std::vector<Cell> Statement::ReadRow(Transaction& tr) {
  std::vector<Cell> row;
  row.reserve(static_cast<size_t>(out_.Count()));
  for (int i = 0; i < out_.Count(); ++i) row.push_back(ReadColumn(out_.Var(i), tr));
  return row;
}

Cell Statement::ReadColumn(const XSQLVAR& v, Transaction& tr) {
  Cell cell;
  // The low bit says the column may be NULL and a negative indicator says it is. The cell then
  // goes back in its initial state.
  if ((v.sqltype & 1) && v.sqlind && *v.sqlind < 0) return cell;
  cell.isNull = false;
  const Charset& codec = attachment_->Codec();
  switch (v.sqltype & ~1) {
    case SQL_TEXT: {
      std::string_view raw(v.sqldata, static_cast<size_t>(v.sqllen));
      // CHAR values come padded with blanks to their full length. The padding is trimmed from
      // text, but binary values keep each byte, as a trailing 0x20 may be data.
      if ((v.sqlsubtype & 0xFF) == kOctets)
        cell.text = std::string(raw);
      else
        cell.text = TrimTrailingBlanks(codec.FromServer(raw));
      break;
    }
    case SQL_VARYING: {
      // A VARCHAR carries its length in the first two bytes. Trailing blanks were stored on
      // purpose as far as the server knows, so they are kept.
      std::uint16_t len;
      std::memcpy(&len, v.sqldata, sizeof len);
      std::string_view raw(v.sqldata + 2, len);
      cell.text = (v.sqlsubtype & 0xFF) == kOctets ? std::string(raw) : codec.FromServer(raw);
      break;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // The scale is a power of ten: 12345 with scale -2 stands for 123.45.
      cell.text = FormatScaled(ReadInteger(v), v.sqlscale);
      break;
    case SQL_FLOAT: {
      float x;
      std::memcpy(&x, v.sqldata, sizeof x);
      cell.text = FormatFloat(x);
      break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double x;
      std::memcpy(&x, v.sqldata, sizeof x);
      cell.text = FormatDouble(x);
      break;
    }
    case SQL_TYPE_DATE: {
      ISC_DATE d;
      std::memcpy(&d, v.sqldata, sizeof d);
      cell.text = FormatDate(d);
      break;
    }
    case SQL_TYPE_TIME: {
      ISC_TIME t;
      std::memcpy(&t, v.sqldata, sizeof t);
      cell.text = FormatTime(t);
      break;
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, v.sqldata, sizeof ts);
      cell.text = FormatTimestamp(ts.timestamp_date, ts.timestamp_time);
      break;
    }
    case SQL_BOOLEAN:
      cell.text = *reinterpret_cast<const unsigned char*>(v.sqldata) ? "True" : "False";
      break;
    case SQL_BLOB: {
      ISC_QUAD id;
      std::memcpy(&id, v.sqldata, sizeof id);
      std::string bytes = ReadBlob(id, tr);
      // Only subtype 1 is text and gets converted; other subtypes keep their raw bytes.
      cell.text = v.sqlsubtype == 1 ? codec.FromServer(bytes) : std::move(bytes);
      break;
    }
    case SQL_NULL:
      cell.isNull = true;
      break;
    default:
      // Raising here fails the whole run, and FetchAll then closes the cursor and drops the rows.
      throw EZSQLException("column " + std::string(v.aliasname, v.aliasname_length) +
                           " has a type this client cannot read (" +
                           std::to_string(v.sqltype & ~1) + ")");
  }
  return cell;
}

std::string Statement::ReadBlob(const ISC_QUAD& id, Transaction& tr) {
  const FbClient& c = attachment_->Client();
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  // The library takes a non-const pointer to the id, so it gets a copy.
  ISC_QUAD blobId = id;
  c.open_blob2(status, attachment_->Db(), tr.Handle(), &blob, &blobId, 0, nullptr);
  Check(c, status, "cannot open a BLOB");
  std::string out;
  char buffer[32768];
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS rc = c.get_segment(status, &blob, &got, sizeof buffer, buffer);
    // isc_segment means the segment is longer than the buffer and the rest comes with the next
    // call; the bytes received count in both cases. A segment of 70000 bytes arrives as 32768,
    // 32768 and 4464.
    if (rc == 0 || rc == isc_segment) {
      out.append(buffer, got);
      continue;
    }
    if (rc == isc_segstr_eof) break;
    // Closing uses a vector of its own, so the read error in status survives for ThrowStatus.
    ISC_STATUS_ARRAY ignored{};
    c.close_blob(ignored, &blob);
    ThrowStatus(c, status, "cannot read a BLOB");
  }
  c.close_blob(status, &blob);
  return out;
}

ISC_QUAD Statement::WriteBlob(const std::string& bytes, Transaction& tr) {
  const FbClient& c = attachment_->Client();
  ISC_STATUS_ARRAY status{};
  isc_blob_handle blob = 0;
  ISC_QUAD id{};
  c.create_blob2(status, attachment_->Db(), tr.Handle(), &blob, &id, 0, nullptr);
  Check(c, status, "cannot create a BLOB");
  for (size_t at = 0; at < bytes.size();) {
    // The segment length is an unsigned short, so long data goes out in pieces of at most 32768
    // bytes. Empty data writes no segment and leaves an empty BLOB.
    unsigned short n = static_cast<unsigned short>(std::min<size_t>(bytes.size() - at, 32768));
    c.put_segment(status, &blob, n, bytes.data() + at);
    if (Failed(status)) {
      ISC_STATUS_ARRAY ignored{};
      // Cancelling discards the half-written BLOB, where closing would keep it.
      c.cancel_blob(ignored, &blob);
      ThrowStatus(c, status, "cannot write a BLOB");
    }
    at += n;
  }
  // Closing completes the BLOB, so its status is checked before the id is handed out for binding.
  c.close_blob(status, &blob);
  Check(c, status, "cannot write a BLOB");
  return id;
}

}  // namespace ruv::db
