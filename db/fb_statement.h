// A prepared DSQL statement on one attachment, and the rows its last execution gave.
//
// Each execution runs in a read-committed transaction of its own that is committed before
// Execute returns: a SELECT's rows are all fetched into memory first (text BLOBs included),
// so no transaction stays open while the caller walks them, and DDL is visible to the next
// statement at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/fb_attachment.h"
#include "db/fb_values.h"

class TZParam;

namespace ruv::db {

struct Cell {
  bool isNull = true;
  std::string text;
};

class Statement {
 public:
  // Prepares `sql` (named parameters allowed, see RewriteNamedParams). Raises EZSQLException;
  // nothing is left allocated then.
  Statement(Attachment& attachment, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Whether this statement was prepared on that live attachment.
  bool BelongsTo(const Attachment* attachment) const;
  const std::string& Sql() const { return sql_; }
  // The upper-cased parameter name of each marker, in order (a name may repeat).
  const std::vector<std::string>& ParamNames() const { return paramNames_; }

  // Executes with the parameter values that `valueOf` gives by name (null: SQL NULL), fetches
  // every row and commits. Raises EZSQLException; the transaction is then rolled back.
  void Execute(const std::function<const TZParam*(const std::string& name)>& valueOf);

  // Column names (aliases) and the rows of the last execution.
  const std::vector<std::string>& Columns() const { return columns_; }
  const std::vector<std::vector<Cell>>& Rows() const { return rows_; }
  void ClearRows() { rows_.clear(); }
  // Whether the statement yields rows (a SELECT, or a procedure or RETURNING with outputs).
  bool ReturnsRows() const { return isSelect_ || out_.Count() > 0; }

 private:
  void Prepare(const std::string& serverText);
  void BindParameters(const std::function<const TZParam*(const std::string&)>& valueOf,
                      Transaction& tr);
  void FetchAll(Transaction& tr);
  std::vector<Cell> ReadRow(Transaction& tr);
  Cell ReadColumn(const XSQLVAR& v, Transaction& tr);
  std::string ReadBlob(const ISC_QUAD& id, Transaction& tr);
  ISC_QUAD WriteBlob(const std::string& bytes, Transaction& tr);
  void FreeHandle() noexcept;

  Attachment* attachment_;
  std::uint64_t serial_;
  std::string sql_;
  std::vector<std::string> paramNames_;
  isc_stmt_handle stmt_ = 0;
  bool isSelect_ = false;
  Sqlda in_, out_;
  std::vector<std::string> columns_;
  std::vector<std::vector<Cell>> rows_;
};

}  // namespace ruv::db
