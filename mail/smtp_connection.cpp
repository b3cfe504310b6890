/*
 * Sends and receives over the bare socket until StartTls puts a TLS stream on top of it, after
 * which both directions go through that stream.
 */
#include "mail/smtp_connection.h"

namespace ruv::mail {

SmtpConnection::SmtpConnection(const std::string& host, uint16_t port,
                               std::chrono::milliseconds connectTimeout)
    : host_(host), socket_(TcpSocket::Connect(host, port, connectTimeout)) {}

SmtpConnection::~SmtpConnection() { Close(); }

void SmtpConnection::Write(std::string_view data, Deadline deadline) {
  if (tls_)
    tls_->Write(data, deadline);
  else
    socket_.Write(data, deadline);
}

size_t SmtpConnection::Read(char* buffer, size_t size, Deadline deadline) {
  return tls_ ? tls_->Read(buffer, size, deadline) : socket_.Read(buffer, size, deadline);
}

void SmtpConnection::StartTls(Deadline deadline) {
  if (tls_) throw ConnectionError(ConnectionError::Kind::Tls, "TLS is already running");
  // If the handshake throws, tls_ stays null and Secure() keeps returning false.
  tls_ = std::make_unique<TlsStream>(socket_, host_, deadline);
}

void SmtpConnection::Close() noexcept {
  if (tls_) {
    // The short deadline keeps an unresponsive server from delaying the close; the reset makes a
    // repeated Close, as from the destructor, harmless.
    tls_->Shutdown(After(std::chrono::milliseconds(200)));
    tls_.reset();
  }
}

}  // namespace ruv::mail
