// The one error type of the database layer: every failure of the client library, of loading
// it, or of using a component wrongly (a closed query, an unknown field) is raised as this.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EZSQLException : public std::runtime_error {
 public:
  // sqlCode: the SQLCODE (isc_sqlcode), 0 when not from the server; engineCode: the first
  // engine error code of the status vector (isc_xxx / gds code), 0 when none.
  EZSQLException(const std::string& message, int sqlCode = 0, std::int64_t engineCode = 0)
      : std::runtime_error(message), sqlCode_(sqlCode), engineCode_(engineCode) {}

  int SQLCode() const { return sqlCode_; }
  std::int64_t EngineCode() const { return engineCode_; }
  // The full message text as the client library formatted it (all lines of the status).
  std::string Message() const { return what(); }

 private:
  int sqlCode_;
  std::int64_t engineCode_;
};
