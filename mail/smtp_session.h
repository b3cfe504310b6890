// The SMTP dialogue (RFC 5321, STARTTLS RFC 3207, AUTH RFC 4954), one function per step.
// Every step returns a StepResult that keeps the server's reply; nothing throws. A command is
// written only when it holds no CR, LF or NUL, and each reply is awaited until its step's
// deadline, so a silent server cannot hold the session forever.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "mail/sasl.h"
#include "mail/smtp_reply.h"

namespace ruv::mail {

enum class SmtpStep { Greeting, Ehlo, Helo, StartTls, Auth, MailFrom, RcptTo, Data, Message, Quit };

std::string_view StepName(SmtpStep step);  // "EHLO", "MAIL FROM", "message", ...

struct StepResult {
  SmtpStep step = SmtpStep::Greeting;
  bool ok = false;
  SmtpReply reply;      // the server's (last) reply in this step; code 0 when none came
  std::string failure;  // why it failed; names the step and the reply, never credentials
};

// Time allowed for each reply, and for each block of the message to be sent.
struct ReplyTimeouts {
  using ms = std::chrono::milliseconds;
  // RFC 5321 4.5.3.2; EHLO, STARTTLS and AUTH get the five minutes of the others.
  ms greeting = std::chrono::minutes(5);
  ms command = std::chrono::minutes(5);  // EHLO, HELO, STARTTLS (and its handshake), AUTH
  ms mail = std::chrono::minutes(5);
  ms rcpt = std::chrono::minutes(5);
  ms dataInit = std::chrono::minutes(2);
  ms dataBlock = std::chrono::minutes(3);
  ms dataFinal = std::chrono::minutes(10);
  ms quit = std::chrono::seconds(10);  // nothing depends on it any more

  // Every limit shortened to at most `cap`.
  ReplyTimeouts CappedAt(ms cap) const;
};

// The data lines as they go over the wire after DATA: every line break made CR LF, a '.' at
// the start of a line doubled, and the closing ".".
std::string DotStuffedData(std::string_view message);

// The same, handed on in blocks of about `blockSize` octets as they are made.
void DotStuff(std::string_view message, size_t blockSize,
              const std::function<void(std::string_view)>& emit);

class SmtpSession {
 public:
  SmtpSession(Connection& connection, ReplyTimeouts timeouts)
      : connection_(connection), timeouts_(timeouts) {}

  // The server's greeting: 220.
  StepResult Greeting();
  // EHLO, and HELO with the same name when EHLO is not answered 250; reads the capabilities.
  // The name must be a domain or an address literal without CR, LF or NUL.
  StepResult Hello(const std::string& name);
  const EhloCapabilities& Capabilities() const { return capabilities_; }
  bool Extended() const { return extended_; }  // the last Hello was answered to EHLO
  // STARTTLS (the server must have listed it), 220, then the handshake. Bytes the server sent
  // after its 220 and before the handshake are a protocol error. The capabilities are
  // forgotten: say Hello again.
  StepResult StartTls();
  // Tries the mechanisms in the given order until one is accepted (235). A refused
  // mechanism is left cleanly (a pending challenge is answered "*") and the next is tried.
  StepResult Authenticate(const std::vector<SaslMechanism*>& mechanisms);
  StepResult MailFrom(const std::string& address);
  StepResult RcptTo(const std::string& address);
  // DATA, 354, the message (dot-stuffed), then the final reply 250.
  StepResult Data(std::string_view message);
  StepResult Quit();

  bool Greeted() const { return greeted_; }  // a complete greeting reply has come
  // False once the connection broke or the dialogue lost its footing (timeout, TLS failure,
  // malformed reply): then nothing more, not even QUIT, is sent.
  bool Usable() const { return usable_; }
  const SmtpReply& LastReply() const { return lastReply_; }

 private:
  struct Read {
    bool ok = false;
    SmtpReply reply;
    std::string problem;
  };
  Read ReadReply(std::chrono::milliseconds timeout);
  bool Send(std::string_view line, std::chrono::milliseconds timeout, std::string& problem);
  StepResult Command(SmtpStep step, const std::string& line, std::chrono::milliseconds timeout,
                     int expectedClass, int alsoAccepted = 0);
  StepResult Fail(SmtpStep step, const std::string& why, const SmtpReply& reply = {});
  enum class AuthOutcome { Accepted, Refused, Broken };
  AuthOutcome TryMechanism(SaslMechanism& mechanism, std::string& why);

  Connection& connection_;
  ReplyTimeouts timeouts_;
  std::string buffer_;  // received bytes not yet consumed
  EhloCapabilities capabilities_;
  SmtpReply lastReply_;
  bool greeted_ = false;
  bool extended_ = false;
  bool usable_ = true;
};

}  // namespace ruv::mail
