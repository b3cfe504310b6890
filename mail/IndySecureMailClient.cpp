/*
 * Turns the mail properties into one SMTP submission and reports failures as ESMTPError. SendEmail
 * wraps Send, which checks and composes the message into IdMessage, creates the client in SMTP,
 * sets TLS and login on it, and hands it the envelope and the finished text. SetupSSL and
 * SetupSASL write into SMTP, and the envelope is read from IdMessage, so both must be filled in
 * that order. Neither outlives the call.
 */
#include "mail/IndySecureMailClient.h"

#include <ctime>

#include "mail/address.h"
#include "mail/message.h"
#include "mail/openssl_folder.h"
#include "mail/sasl.h"
#include "mail/smtp_client.h"

using ruv::mail::ComposedMessage;
using ruv::mail::MailAddress;
using ruv::mail::SmtpClient;

namespace {

constexpr int kExplicitTlsPort = 587;

// An empty list is not refused here, since BuildMessage judges To, Cc and Bcc together. The field
// name goes in front of the parser's text, as in "Cc: invalid address ...".
std::vector<MailAddress> Addresses(const std::string& text, const char* field) {
  auto parsed = ruv::mail::ParseAddressList(text);
  if (!parsed.ok()) throw ESMTPError(std::string(field) + ": " + parsed.error);
  return parsed.addresses;
}

void RejectLineBreaks(const std::string& text, const char* field) {
  if (ruv::mail::HasLineBreakOrNul(text))
    throw ESMTPError(std::string(field) + " contains a line break or NUL");
}

ruv::mail::MailPriority Priority(TIdMessagePriority p) {
  switch (p) {
    case TIdMessagePriority::mpHighest: return ruv::mail::MailPriority::Highest;
    case TIdMessagePriority::mpHigh: return ruv::mail::MailPriority::High;
    case TIdMessagePriority::mpNormal: return ruv::mail::MailPriority::Normal;
    case TIdMessagePriority::mpLow: return ruv::mail::MailPriority::Low;
    case TIdMessagePriority::mpLowest: return ruv::mail::MailPriority::Lowest;
  }
  // Reached only by a number cast to the enum that matches none of its values.
  return ruv::mail::MailPriority::Normal;
}

}  // namespace

TSSLEmail::TSSLEmail() : FedBody(std::make_unique<ruv::TStringList>()) { SetDefaults(); }

// Delegates first, so the body list and the defaults exist before the four values are stored.
TSSLEmail::TSSLEmail(const std::string& ASMTPServer, int ASMTPPort, const std::string& AUserName,
                     const std::string& APassword)
    : TSSLEmail() {
  FedSMTPServer = ASMTPServer;
  FedSMTPPort = ASMTPPort;
  FedUserName = AUserName;
  FedPassword = APassword;
}

TSSLEmail::~TSSLEmail() = default;

void TSSLEmail::SetDefaults() {
  FedSSLConnection = true;
  FedPriority = TIdMessagePriority::mpNormal;
}

void TSSLEmail::BuildMessage() {
  RejectLineBreaks(FedSenderName, "the sender name");
  RejectLineBreaks(FedSubject, "the subject");
  RejectLineBreaks(FedSenderEmail, "the sender address");
  if (!ruv::mail::IsValidAddress(FedSenderEmail))
    throw ESMTPError("invalid sender address \"" + ruv::mail::Printable(FedSenderEmail) + "\"");

  IdMessage = std::make_unique<ComposedMessage>();
  ruv::mail::MailMessage& m = IdMessage->parts;
  m.bodyLines = FedBody->Lines();
  m.sender = FedSenderEmail;
  m.from = {FedSenderName, FedSenderEmail};
  m.replyTo = FedSenderEmail;
  m.to = Addresses(FedToEmail, "To");
  m.subject = FedSubject;
  m.priority = Priority(FedPriority);
  m.cc = Addresses(FedCCEmail, "Cc");
  m.bcc = Addresses(FedBCCEmail, "Bcc");
  // One recipient in any of the three lists is enough, so a mail with only Bcc recipients is
  // accepted.
  if (m.to.empty() && m.cc.empty() && m.bcc.empty()) throw ESMTPError("no recipient");
  IdMessage->text =
      ruv::mail::ComposeMessage(m, std::time(nullptr), ruv::mail::NewMessageId(FedSenderEmail));
}

void TSSLEmail::SetupSSL() {
  // The folder found by settings discovery holds another product's OpenSSL 1.0 libraries:
  // it is read, but TLS always runs on the system's OpenSSL 3 (see openssl_folder.h).
  (void)IdOpenSSLGetLibPath();
  SMTP->tls = FedSMTPPort == kExplicitTlsPort ? ruv::mail::TlsMode::StartTls
                                              : ruv::mail::TlsMode::Implicit;
}

void TSSLEmail::SetupSASL() {
  // SASL PLAIN separates its fields with NUL, so a NUL inside either value would shift the borders
  // between them.
  if (FedUserName.find('\0') != std::string::npos || FedPassword.find('\0') != std::string::npos)
    throw ESMTPError("the user name or the password contains a NUL character");
  // The same credential holder serves the client and the mechanisms, so it must exist before they
  // are created.
  SMTP->credentials = std::make_shared<ruv::mail::SaslCredentials>(FedUserName, FedPassword);
  SMTP->mechanisms = ruv::mail::CreateSaslMechanisms(SMTP->credentials);
  SMTP->authenticate = true;
}

void TSSLEmail::SendEmail() {
  // Whatever way SendEmail ends, the client goes first, then the message.
  struct Release {
    TSSLEmail& e;
    ~Release() {
      e.SMTP.reset();
      e.IdMessage.reset();
    }
  } release{*this};
  try {
    Send();
  } catch (const ESMTPError&) {
    // ESMTPError is itself a std::exception: without this earlier handler the next one would catch
    // it and put "sending failed: " before its text.
    throw;
  } catch (const std::exception& e) {
    // A failure of the TLS or crypto library, or of memory: still the mail client's error.
    throw ESMTPError(std::string("sending failed: ") + e.what());
  }
}

void TSSLEmail::Send() {
  // Comes first so that invalid properties throw before a client exists.
  BuildMessage();
  SMTP = std::make_unique<SmtpClient>();
  if (FedSSLConnection) SetupSSL();
  // One of the two values is enough to ask for a login, and only with both empty is this step
  // skipped.
  if (!FedUserName.empty() || !FedPassword.empty()) SetupSASL();

  if (FedSMTPServer.empty() || ruv::mail::HasLineBreakOrNul(FedSMTPServer))
    throw ESMTPError("no valid SMTP server given");
  // Must precede the cast to uint16_t below, which would wrap silently: 65561 would become port
  // 25.
  if (FedSMTPPort < 1 || FedSMTPPort > 65535)
    throw ESMTPError("invalid SMTP port " + std::to_string(FedSMTPPort));
  SMTP->host = FedSMTPServer;
  SMTP->port = static_cast<uint16_t>(FedSMTPPort);
  SMTP->connectTimeout = std::chrono::milliseconds(30000);
  SMTP->timeouts = ruv::mail::ReplyTimeouts{}.CappedAt(replyTimeout_);

  ruv::mail::SmtpEnvelope envelope;
  const ruv::mail::MailMessage& m = IdMessage->parts;
  envelope.mailFrom = m.from.address;
  // Bcc recipients are reached through the envelope like the others. Duplicates stay: an address
  // in both To and Cc is listed twice.
  for (const auto* list : {&m.to, &m.cc, &m.bcc})
    for (const auto& a : *list) envelope.recipients.push_back(a.address);

  ruv::mail::SendResult result = SMTP->Send(envelope, IdMessage->text);
  if (!result.ok) throw ESMTPError(result.error);
}
