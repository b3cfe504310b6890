/*
 * Replays a scripted mail dialogue in memory: the client's bytes are cut into lines, the server
 * function answers each one, and Read drains the answers. StartTls only flips flags and counts
 * calls.
 */
#include "tests/mail/support/scripted_connection.h"

#include <cstring>

namespace ruv::test {

using ruv::mail::ConnectionError;

void ScriptedConnection::Write(std::string_view data, ruv::mail::Deadline) {
  if (closed_) throw ConnectionError(ConnectionError::Kind::Closed, "closed");
  written_.append(data);
  partial_.append(data);
  size_t nl;
  // One Write may complete several lines or none; an unfinished tail stays in partial_ until a
  // later Write brings its CR LF.
  while ((nl = partial_.find("\r\n")) != std::string::npos) {
    std::string line = partial_.substr(0, nl);
    partial_.erase(0, nl + 2);
    lines_.push_back(line);
    if (server_) toClient_ += server_(line);
  }
}

size_t ScriptedConnection::Read(char* buffer, size_t size, ruv::mail::Deadline) {
  if (toClient_.empty()) {
    if (closeWhenEmpty_) return 0;
    throw ConnectionError(ConnectionError::Kind::Timeout, "timed out waiting for the server");
  }
  size_t n = std::min(size, toClient_.size());
  std::memcpy(buffer, toClient_.data(), n);
  toClient_.erase(0, n);
  return n;
}

void ScriptedConnection::StartTls(ruv::mail::Deadline) {
  ++tlsStarts_;
  if (failTls_) throw ConnectionError(ConnectionError::Kind::Tls, "TLS handshake failed: scripted");
  secure_ = true;
}

}  // namespace ruv::test
