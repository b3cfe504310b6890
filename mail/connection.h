// The byte streams the SMTP session talks over. A stream moves bytes until a deadline; the
// session above it never sees whether TLS is in between, so it runs as well over an
// in-memory stream (tests, fuzzing).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ruv::mail {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A failure of the connection itself (not of the SMTP dialogue).
class ConnectionError : public std::runtime_error {
 public:
  enum class Kind { Timeout, Closed, Failed, Tls };
  ConnectionError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Sends all of `data` by the deadline; throws ConnectionError otherwise.
  virtual void Write(std::string_view data, Deadline deadline) = 0;
  // Receives between 1 and `size` bytes by the deadline; returns 0 when the peer closed the
  // stream. Throws ConnectionError on a timeout or failure.
  virtual size_t Read(char* buffer, size_t size, Deadline deadline) = 0;
};

// What the SMTP session needs: a byte stream that can turn into TLS (STARTTLS).
class Connection : public ByteStream {
 public:
  // Runs the TLS handshake as client, verifying the server; from then on Read and Write go
  // through TLS. Throws ConnectionError (Kind::Tls) with the reason when it fails.
  virtual void StartTls(Deadline deadline) = 0;
  virtual bool Secure() const = 0;
  // The local end as an SMTP address literal ("[192.0.2.1]", "[IPv6:::1]"), or "".
  virtual std::string LocalAddressLiteral() const = 0;
  // Ends TLS politely (close_notify) when it runs; never throws.
  virtual void Close() noexcept = 0;
};

// A deadline `timeout` from now.
inline Deadline After(std::chrono::milliseconds timeout) { return Clock::now() + timeout; }

}  // namespace ruv::mail
