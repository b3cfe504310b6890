// TLS client over a byte stream, with the system's OpenSSL 3. The server's certificate is
// verified against the default trust roots (SSL_CERT_FILE / SSL_CERT_DIR or OpenSSL's
// defaults) and must be issued for the host: a name is checked with SNI and the host-name
// rules (no partial wildcards), an IP literal against the certificate's IP addresses.
// Protocols up to TLS 1.2, the library's default minimum.
#pragma once

#include <memory>
#include <string>

#include "mail/connection.h"

namespace ruv::mail {

class TlsStream : public ByteStream {
 public:
  // Runs the handshake over `raw` (which must outlive this object). Throws ConnectionError:
  // Kind::Tls with the reason (e.g. "certificate verification failed: certificate has
  // expired"), Kind::Timeout or Kind::Closed.
  TlsStream(ByteStream& raw, const std::string& host, Deadline deadline);
  ~TlsStream() override;

  void Write(std::string_view data, Deadline deadline) override;
  size_t Read(char* buffer, size_t size, Deadline deadline) override;

  // Sends close_notify; never throws.
  void Shutdown(Deadline deadline) noexcept;

  std::string Protocol() const;  // e.g. "TLSv1.2"

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ruv::mail
