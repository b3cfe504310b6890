// Turning a client library status vector into EZSQLException.
#pragma once

#include <string>

#include "db/fb_client.h"

namespace ruv::db {

// True when the status vector reports an error.
inline bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// The full message of a status vector: every line fb_interpret gives, joined by "\n".
std::string StatusMessage(const FbClient& client, const ISC_STATUS* status);

// Raises EZSQLException with the SQLCODE, the first engine code and the full message;
// `context` (what was being done) starts the message when not empty.
[[noreturn]] void ThrowStatus(const FbClient& client, const ISC_STATUS* status,
                              const std::string& context = "");

// Raises when the status vector reports an error.
inline void Check(const FbClient& client, const ISC_STATUS* status,
                  const std::string& context = "") {
  if (Failed(status)) ThrowStatus(client, status, context);
}

// True when any engine code of the status vector equals `code`.
bool HasEngineCode(const ISC_STATUS* status, ISC_STATUS code);

}  // namespace ruv::db
