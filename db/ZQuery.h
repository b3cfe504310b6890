// TZQuery: one SQL statement on a TZConnection, with named parameters and a forward cursor.
//
// The statement is SQL's lines joined by "\n". Parameters are written ":name" in the text;
// they are rewritten to positional markers outside string literals, quoted identifiers and
// comments, and one name may stand several times. A trailing ";" is stripped.
// Values read as text: NULL is "", CHAR without trailing blanks, text BLOBs whole, numerics
// with their scale ("12.50"), DATE "YYYY-MM-DD", TIME "HH:MM:SS.ffff", TIMESTAMP
// "YYYY-MM-DD HH:MM:SS.ffff", BOOLEAN "True"/"False", binary data (OCTETS, BLOBs other than
// text) as its bytes, floating point in its shortest exact form.
//
// Parameters travel as text in the connection character set (the server converts them to the
// column's type) or as 64-bit integers; text that the character set cannot represent raises
// EZSQLException rather than being stored altered. Colons stay as they are in DDL and in the
// body of EXECUTE BLOCK, where they name PSQL variables.
//
// Each execution runs in a transaction of its own that is committed before Open or ExecSQL
// returns: Open fetches every row into memory first, so walking the rows holds nothing open on
// the server and the result is the committed state at that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/ZConnection.h"
#include "platform/string_list.h"

namespace ruv::db {
class Statement;  // prepared statement and cursor (implementation detail)
}

class TZParam {
 public:
  void AsString(const std::string& value);
  void AsInteger(std::int64_t value);
  void Clear();  // NULL
  bool IsNull() const { return isNull_; }
  bool IsInteger() const { return isInteger_; }
  const std::string& StringValue() const { return text_; }
  std::int64_t IntegerValue() const { return integer_; }

 private:
  bool isNull_ = true;
  bool isInteger_ = false;
  std::string text_;
  std::int64_t integer_ = 0;
};

class TZField {
 public:
  TZField(std::string name, bool isNull, std::string text)
      : name_(std::move(name)), isNull_(isNull), text_(std::move(text)) {}
  const std::string& FieldName() const { return name_; }
  bool IsNull() const { return isNull_; }
  std::string AsString() const { return text_; }
  // NULL reads 0; a non-integer text raises EZSQLException.
  std::int64_t AsInteger() const;

 private:
  std::string name_;
  bool isNull_;
  std::string text_;
};

class TZQuery {
 public:
  explicit TZQuery(TZConnection* connection = nullptr);
  ~TZQuery();
  TZQuery(const TZQuery&) = delete;
  TZQuery& operator=(const TZQuery&) = delete;

  TZConnection* Connection = nullptr;
  int Tag = 0;
  ruv::TStringList SQL;  // editing SQL closes nothing by itself; Close() first

  // Parameters of the current text, found by name (case-insensitive). Unknown names raise.
  TZParam& ParamByName(const std::string& name);
  void ClearParams();  // forgets parameter values (the parameter list of the text stays)

  // Prepares the current text on the connection (done by Open/ExecSQL when needed). A
  // prepared statement is kept and re-executed while the text and connection stay the same.
  void Prepare();
  // Executes and makes the first row current (Eof() when there is none). On an open query it
  // executes again.
  void Open();
  // Executes a statement that returns no rows (DDL, DML).
  void ExecSQL();
  // Ends the current result (closes the cursor); does nothing when closed.
  void Close();
  bool Active() const;

  void First();  // back to the first row
  void Next();   // does nothing at the end
  bool Eof() const;
  int RecordCount() const;  // rows of the current result

  // A column of the current row by name, case-insensitive; unknown names raise, and so does
  // a closed query. At the end of the rows (an empty result) a known column reads as NULL.
  TZField FieldByName(const std::string& name) const;
  int FieldCount() const;

 private:
  struct NamedParam {
    std::string name;  // upper-cased
    TZParam value;
  };
  void SyncParams();  // the parameter list of the current text
  void Execute();     // closes, prepares and executes the current text with its parameters
  ruv::db::Attachment* LiveAttachment() const;

  std::unique_ptr<ruv::db::Statement> statement_;
  std::string paramsText_;
  std::vector<NamedParam> params_;
  bool active_ = false;
  size_t row_ = 0;
};
