// TSSLEmail: composes one plain-text UTF-8 e-mail from its properties and submits it over
// SMTP, with TLS (implicit on every port but 587, STARTTLS on 587) and SASL when credentials
// are given. SendEmail returns only when the server accepted the message and raises
// ESMTPError (a std::runtime_error) for every failure. Properties: Name() reads, Name(v) writes.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/string_list.h"

namespace ruv::mail {
struct ComposedMessage;
class SmtpClient;
}  // namespace ruv::mail

enum class TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

class ESMTPError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSSLEmail {
 public:
  TSSLEmail();
  TSSLEmail(const std::string& ASMTPServer, int ASMTPPort, const std::string& AUserName,
            const std::string& APassword);
  virtual ~TSSLEmail();

  const std::string& edSMTPServer() const { return FedSMTPServer; }
  void edSMTPServer(const std::string& v) { FedSMTPServer = v; }
  int edSMTPPort() const { return FedSMTPPort; }
  void edSMTPPort(int v) { FedSMTPPort = v; }
  const std::string& edUserName() const { return FedUserName; }
  void edUserName(const std::string& v) { FedUserName = v; }
  const std::string& edPassword() const { return FedPassword; }
  void edPassword(const std::string& v) { FedPassword = v; }
  bool edSSLConnection() const { return FedSSLConnection; }
  void edSSLConnection(bool v) { FedSSLConnection = v; }
  const std::string& edSenderName() const { return FedSenderName; }
  void edSenderName(const std::string& v) { FedSenderName = v; }
  const std::string& edSenderEmail() const { return FedSenderEmail; }
  void edSenderEmail(const std::string& v) { FedSenderEmail = v; }
  const std::string& edToEmail() const { return FedToEmail; }
  void edToEmail(const std::string& v) { FedToEmail = v; }
  const std::string& edCCEmail() const { return FedCCEmail; }
  void edCCEmail(const std::string& v) { FedCCEmail = v; }
  const std::string& edBCCEmail() const { return FedBCCEmail; }
  void edBCCEmail(const std::string& v) { FedBCCEmail = v; }
  const std::string& edSubject() const { return FedSubject; }
  void edSubject(const std::string& v) { FedSubject = v; }
  TIdMessagePriority edPriority() const { return FedPriority; }
  void edPriority(TIdMessagePriority v) { FedPriority = v; }
  const ruv::TStringList& edBody() const { return *FedBody; }
  void edBody(const ruv::TStringList& v) { *FedBody = v; }  // a copy

  // Upper limit of the time allowed for each server reply once connected (also for the TLS
  // handshake and for each block of the message sent). Every step waits for its RFC 5321
  // 4.5.3.2 limit (greeting, MAIL, RCPT 5 min, DATA 2 min, data blocks 3 min, the final reply
  // 10 min; EHLO, STARTTLS and AUTH 5 min), shortened to this value; QUIT waits at most 10 s.
  // The default, 10 minutes, leaves the RFC limits as they are; tests shorten it.
  std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }
  void ReplyTimeout(std::chrono::milliseconds v) { replyTimeout_ = v; }

  // Sends the message the properties describe, over a fresh connection. Before connecting it
  // fails when an address is invalid (To, Cc and Bcc are comma-separated lists; "Name <addr>"
  // items are taken), when there is no recipient, when the sender name, the subject or an
  // address holds a CR, LF or NUL, or when the server or port is missing or out of range.
  // The error text names the failed step and the server's reply, never the credentials or
  // the message text.
  void SendEmail();

 private:
  void SetDefaults();
  void Send();          // the steps of SendEmail
  void BuildMessage();  // fills IdMessage from the properties; throws ESMTPError when invalid
  void SetupSSL();      // TLS on SMTP: implicit, or STARTTLS on port 587
  void SetupSASL();     // the credential holder and the eight SASL mechanisms

  // The message and the SMTP client of the SendEmail under way; empty between sends.
  std::unique_ptr<ruv::mail::ComposedMessage> IdMessage;
  std::unique_ptr<ruv::mail::SmtpClient> SMTP;
  std::unique_ptr<ruv::TStringList> FedBody;
  int FedSMTPPort = 0;
  std::string FedToEmail;
  std::string FedSubject;
  std::string FedSMTPServer;
  std::string FedCCEmail;
  std::string FedPassword;
  std::string FedBCCEmail;
  std::string FedSenderName;
  std::string FedUserName;
  TIdMessagePriority FedPriority = TIdMessagePriority::mpNormal;
  std::string FedSenderEmail;
  bool FedSSLConnection = true;
  std::chrono::milliseconds replyTimeout_{std::chrono::minutes(10)};
};
