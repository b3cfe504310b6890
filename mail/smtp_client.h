// One submission of one message: connect, (TLS,) greet, (STARTTLS,) authenticate, MAIL, RCPT
// for every recipient, DATA, QUIT. Whatever happens after the server greeted, QUIT is sent
// while the dialogue is still sound, and the connection is closed before Send returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/connection.h"
#include "mail/sasl.h"
#include "mail/smtp_session.h"

namespace ruv::mail {

enum class TlsMode {
  None,      // plain text throughout
  Implicit,  // TLS from the first byte
  StartTls,  // plain greeting, then STARTTLS, which the server must offer and accept
};

struct SmtpEnvelope {
  std::string mailFrom;
  std::vector<std::string> recipients;  // every To, Cc and Bcc address
};

struct SendResult {
  bool ok = false;
  std::string error;  // names the step and the server's reply; never credentials or text
};

class SmtpClient {
 public:
  // Opens the connection to host:port within the connect timeout (a test gives its own).
  using Connector = std::function<std::unique_ptr<Connection>(
      const std::string& host, uint16_t port, std::chrono::milliseconds connectTimeout)>;

  std::string host;
  uint16_t port = 0;
  TlsMode tls = TlsMode::None;
  std::chrono::milliseconds connectTimeout{30000};
  ReplyTimeouts timeouts;
  std::string ehloName;  // "" : the local host name, or the local address literal
  // Authenticate with these, tried as SaslTryOrder picks them; no AUTH when not set.
  bool authenticate = false;
  std::shared_ptr<const SaslCredentials> credentials;
  std::vector<std::unique_ptr<SaslMechanism>> mechanisms;
  Connector connector;  // unset: the real TCP/TLS connection

  SendResult Send(const SmtpEnvelope& envelope, std::string_view message);

  // The dialogue after the connection is open (and, for implicit TLS, secured).
  SendResult Converse(Connection& connection, const SmtpEnvelope& envelope,
                      std::string_view message);
};

}  // namespace ruv::mail
