/*
 * Turns a status vector into message text, a thrown EZSQLException or a yes/no answer about one
 * engine code. ThrowStatus takes its text from StatusMessage, while HasEngineCode walks the raw
 * vector and needs no client library. The vector is only read.
 */
#include "db/fb_error.h"

#include "db/ZDbcError.h"

namespace ruv::db {

std::string StatusMessage(const FbClient& client, const ISC_STATUS* status) {
  std::string message;
  char line[1024];
  const ISC_STATUS* cursor = status;
  // The cap of 64 lines ends the loop even if the library never reports the end.
  for (int guard = 0; guard < 64; ++guard) {
    ISC_LONG n = 0;
    if (client.interpret) {
      n = client.interpret(line, sizeof line, &cursor);
    } else {
      ISC_STATUS* legacy = const_cast<ISC_STATUS*>(cursor);
      n = client.interprete(line, &legacy);
      cursor = legacy;
    }
    if (n <= 0) break;
    if (!message.empty()) message += "\n";
    message.append(line, static_cast<size_t>(n));
  }
  return message;
}

[[noreturn]] void ThrowStatus(const FbClient& client, const ISC_STATUS* status,
                              const std::string& context) {
  int sqlCode = static_cast<int>(client.sqlcode(status));
  // A vector that does not start with 1 holds no engine code, so 0 is passed on.
  std::int64_t engineCode = status[0] == 1 ? static_cast<std::int64_t>(status[1]) : 0;
  std::string message = StatusMessage(client, status);
  if (!context.empty()) message = message.empty() ? context : context + ":\n" + message;
  throw EZSQLException(message, sqlCode, engineCode);
}

bool HasEngineCode(const ISC_STATUS* status, ISC_STATUS code) {
  // Clusters: isc_arg_gds code, isc_arg_string text, isc_arg_number n, ...; isc_arg_end ends.
  for (int i = 0; i < ISC_STATUS_LENGTH - 1 && status[i] != isc_arg_end;) {
    ISC_STATUS kind = status[i];
    if (kind == isc_arg_gds && status[i + 1] == code) return true;
    // A counted string takes three slots (kind, length, address) and other clusters two.
    i += (kind == isc_arg_cstring) ? 3 : 2;
  }
  return false;
}

}  // namespace ruv::db
