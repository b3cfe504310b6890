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

  // Time allowed for each server reply once connected (RFC 5321 4.5.3.2 style limits are the
  // default); tests shorten it.
  std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }
  void ReplyTimeout(std::chrono::milliseconds v) { replyTimeout_ = v; }

  void SendEmail();

 private:
  void SetDefaults();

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
  std::chrono::milliseconds replyTimeout_{std::chrono::minutes(5)};
};
