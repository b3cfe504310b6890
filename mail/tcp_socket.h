// A TCP connection to a host and port, made with a time limit (non-blocking connect to every
// address the name resolves to, in turn), then used with deadlines. POSIX sockets.
#pragma once

#include <cstdint>
#include <string>

#include "mail/connection.h"

namespace ruv::mail {

class TcpSocket : public ByteStream {
 public:
  // Resolves `host` (a name or an IPv4/IPv6 literal) and connects within `timeout`: every
  // address gets an equal share of what is left. Throws ConnectionError naming the host, the
  // port and the last reason.
  static TcpSocket Connect(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout);

  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  ~TcpSocket() override;

  void Write(std::string_view data, Deadline deadline) override;
  size_t Read(char* buffer, size_t size, Deadline deadline) override;

  std::string LocalAddressLiteral() const;
  int fd() const { return fd_; }

 private:
  explicit TcpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ruv::mail
