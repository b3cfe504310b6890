// The real connection to an SMTP server: TCP, and TLS over it once StartTls has run (at once
// for implicit TLS, after the STARTTLS reply for explicit TLS).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/connection.h"
#include "mail/tcp_socket.h"
#include "mail/tls_stream.h"

namespace ruv::mail {

class SmtpConnection : public Connection {
 public:
  // Connects within `connectTimeout` (see TcpSocket::Connect); the certificate will be
  // checked for `host`.
  SmtpConnection(const std::string& host, uint16_t port, std::chrono::milliseconds connectTimeout);
  ~SmtpConnection() override;

  void Write(std::string_view data, Deadline deadline) override;
  size_t Read(char* buffer, size_t size, Deadline deadline) override;
  void StartTls(Deadline deadline) override;
  bool Secure() const override { return tls_ != nullptr; }
  std::string LocalAddressLiteral() const override { return socket_.LocalAddressLiteral(); }
  void Close() noexcept override;

 private:
  std::string host_;
  TcpSocket socket_;
  std::unique_ptr<TlsStream> tls_;
};

}  // namespace ruv::mail
