/*
 * Carries one message through a whole SMTP submission. Send opens the connection and secures it
 * for implicit TLS, then Converse runs the dialogue on a fresh session, says goodbye and closes.
 * The steps run in protocol order and the first failure ends them, its text becoming the result's
 * error.
 */
#include "mail/smtp_client.h"

#include "mail/ehlo_name.h"
#include "mail/smtp_connection.h"

namespace ruv::mail {
namespace {

SendResult Failed(const std::string& error) { return SendResult{false, error}; }

// Runs the steps; the caller sends QUIT afterwards.
SendResult Dialogue(SmtpClient& c, SmtpSession& s, Connection& connection,
                    const SmtpEnvelope& envelope, std::string_view message) {
  StepResult r = s.Greeting();
  if (!r.ok) return Failed(r.failure);
  // Chosen once, so that the greeting repeated after STARTTLS gives the same name.
  const std::string name =
      c.ehloName.empty() ? ChooseEhloName(LocalHostName(), connection.LocalAddressLiteral())
                         : c.ehloName;
  if (!(r = s.Hello(name)).ok) return Failed(r.failure);
  if (c.tls == TlsMode::StartTls) {
    if (!(r = s.StartTls()).ok) return Failed(r.failure);
    // StartTls forgets the capabilities read in plain text, so the AUTH step below depends on this
    // second EHLO.
    if (!(r = s.Hello(name)).ok) return Failed(r.failure);
  }
  if (c.authenticate) {
    if (!s.Extended())
      return Failed("AUTH: the server does not speak ESMTP, so it cannot authenticate");
    auto order = SaslTryOrder(c.mechanisms, s.Capabilities().authMechanisms);
    if (order.empty()) {
      std::string offered;
      for (const auto& m : s.Capabilities().authMechanisms) offered += " " + m;
      // Each name was added with a space before it, and substr(1) drops the first one.
      return Failed("AUTH: no usable mechanism among those the server offers (" +
                    (offered.empty() ? std::string("none") : offered.substr(1)) + ")");
    }
    if (!(r = s.Authenticate(order)).ok) return Failed(r.failure);
  }
  if (!(r = s.MailFrom(envelope.mailFrom)).ok) return Failed(r.failure);
  // One refused recipient stops the submission before DATA, so no recipient gets the message.
  for (const auto& rcpt : envelope.recipients)
    if (!(r = s.RcptTo(rcpt)).ok) return Failed(r.failure);
  if (!(r = s.Data(message)).ok) return Failed(r.failure);
  return SendResult{true, ""};
}

}  // namespace

SendResult SmtpClient::Converse(Connection& connection, const SmtpEnvelope& envelope,
                                std::string_view message) {
  SmtpSession session(connection, timeouts);
  SendResult result = Dialogue(*this, session, connection, envelope, message);
  // A greeting that refused service still counts as greeted and gets a QUIT. The outcome of QUIT
  // is ignored: a message already accepted stays a success.
  if (session.Greeted() && session.Usable()) session.Quit();
  connection.Close();
  return result;
}

SendResult SmtpClient::Send(const SmtpEnvelope& envelope, std::string_view message) {
  std::unique_ptr<Connection> connection;
  try {
    connection = connector ? connector(host, port, connectTimeout)
                           : std::make_unique<SmtpConnection>(host, port, connectTimeout);
    if (tls == TlsMode::Implicit) connection->StartTls(After(timeouts.command));
  } catch (const ConnectionError& e) {
    // A connection that is already set means connecting worked and the handshake threw, hence the
    // "TLS: " prefix.
    return Failed(std::string(tls == TlsMode::Implicit && connection ? "TLS: " : "connect: ") +
                  e.what());
  }
  return Converse(*connection, envelope, message);
}

}  // namespace ruv::mail
