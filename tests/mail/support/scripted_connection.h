// An in-memory Connection: the "server" is a function that gets every complete line the
// client writes and returns the bytes to answer with. When nothing is queued, Read behaves
// like a silent server whose time ran out (at once, without waiting). Used to run the SMTP
// session without sockets (tests and fuzzing).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mail/connection.h"

namespace ruv::test {

class ScriptedConnection : public ruv::mail::Connection {
 public:
  using Server = std::function<std::string(const std::string& line)>;

  ScriptedConnection(std::string greeting, Server server)
      : toClient_(std::move(greeting)), server_(std::move(server)) {}

  void Write(std::string_view data, ruv::mail::Deadline) override;
  size_t Read(char* buffer, size_t size, ruv::mail::Deadline) override;
  void StartTls(ruv::mail::Deadline) override;
  bool Secure() const override { return secure_; }
  std::string LocalAddressLiteral() const override { return "[192.0.2.7]"; }
  void Close() noexcept override { closed_ = true; }

  void FailTls(bool fail) { failTls_ = fail; }
  void CloseAfterQueue(bool close) { closeWhenEmpty_ = close; }  // then Read returns 0
  // Queues bytes for the client as if the server had sent them unasked.
  void Push(const std::string& bytes) { toClient_ += bytes; }

  const std::string& Written() const { return written_; }  // everything the client wrote
  const std::vector<std::string>& Lines() const { return lines_; }
  int TlsStarts() const { return tlsStarts_; }
  bool Closed() const { return closed_; }

 private:
  std::string toClient_;
  Server server_;
  std::string written_;
  std::string partial_;
  std::vector<std::string> lines_;
  bool secure_ = false;
  bool failTls_ = false;
  bool closeWhenEmpty_ = false;
  bool closed_ = false;
  int tlsStarts_ = 0;
};

}  // namespace ruv::test
