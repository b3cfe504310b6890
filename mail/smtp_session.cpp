/*
 * Speaks the client side of SMTP over a connection: each step sends a command line, reads the
 * reply under a time limit and turns it into a StepResult. Octets received beyond the current
 * reply stay in buffer_ for the next read. Once reading or writing fails, usable_ turns false and
 * Send refuses further commands, whereas a plain refusal by the server leaves the session open.
 * The caller keeps the order: Greeting first, then Hello, and Hello again after StartTls, because
 * the capabilities from Hello decide whether StartTls may run.
 */
#include "mail/smtp_session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <functional>

#include "mail/address.h"
#include "mail/base64.h"
#include "mail/ehlo_name.h"

namespace ruv::mail {
namespace {

constexpr size_t kAuthLineLimit = 512;  // RFC 4954: longer initial responses wait for a 334
constexpr int kMaxAuthRounds = 10;      // challenges per mechanism before it is cancelled
constexpr size_t kDataChunk = 64 * 1024;

// Overwrites text that carried credentials before it is freed.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

std::string_view StepName(SmtpStep step) {
  switch (step) {
    case SmtpStep::Greeting: return "greeting";
    case SmtpStep::Ehlo: return "EHLO";
    case SmtpStep::Helo: return "HELO";
    case SmtpStep::StartTls: return "STARTTLS";
    case SmtpStep::Auth: return "AUTH";
    case SmtpStep::MailFrom: return "MAIL FROM";
    case SmtpStep::RcptTo: return "RCPT TO";
    case SmtpStep::Data: return "DATA";
    case SmtpStep::Message: return "message";
    case SmtpStep::Quit: return "QUIT";
  }
  return "?";
}

// Works on a copy and lowers each listed limit to at most `cap`; a limit left out of the list
// would keep its full length.
ReplyTimeouts ReplyTimeouts::CappedAt(ms cap) const {
  ReplyTimeouts t = *this;
  for (ms* v : {&t.greeting, &t.command, &t.mail, &t.rcpt, &t.dataInit, &t.dataBlock,
                &t.dataFinal, &t.quit})
    *v = std::min(*v, cap);
  return t;
}

// Rewrites CR, LF and CR LF line ends as CR LF, doubles a dot that starts a line and adds the
// closing dot line. For example, ".a", LF, "b" becomes "..a", CR LF, "b", CR LF, ".", CR LF. The
// views given to `emit` point into a reused block and are valid only during the call.
void DotStuff(std::string_view message, size_t blockSize,
              const std::function<void(std::string_view)>& emit) {
  // Messages are large: the stuffed octets are staged and handed on in blocks.
  std::string block(blockSize + 8, '\0');
  char* const start = block.data();
  char* o = start;
  // A pass starts below the limit and writes at most two octets, so a block can run one octet past
  // blockSize; the eight spare octets hold that and the five of the ending.
  const char* const limit = start + blockSize;
  bool lineStart = true;
  for (size_t i = 0; i < message.size(); ++i) {
    if (o >= limit) {
      emit(std::string_view(start, static_cast<size_t>(o - start)));
      o = start;
    }
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      *o++ = '\r';
      *o++ = '\n';
      // Skips the LF of a CR LF pair, which would otherwise count as a second line end.
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') *o++ = '.';
    *o++ = c;
    lineStart = false;
  }
  if (o + 5 > start + block.size()) {
    emit(std::string_view(start, static_cast<size_t>(o - start)));
    o = start;
  }
  // A message that already ends in a line break gets no extra blank line, and an empty message
  // becomes just the dot line.
  if (!lineStart) {
    *o++ = '\r';
    *o++ = '\n';
  }
  *o++ = '.';
  *o++ = '\r';
  *o++ = '\n';
  emit(std::string_view(start, static_cast<size_t>(o - start)));
}

std::string DotStuffedData(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  DotStuff(message, 64 * 1024, [&out](std::string_view block) { out.append(block); });
  return out;
}

SmtpSession::Read SmtpSession::ReadReply(std::chrono::milliseconds timeout) {
  Read r;
  // One deadline covers the whole reply, so a server that trickles its lines cannot stretch the
  // wait.
  const Deadline deadline = After(timeout);
  ReplyAssembler assembler;
  try {
    while (true) {
      size_t nl = buffer_.find('\n');
      if (nl == std::string::npos) {
        // The extra octet allows for a CR whose LF has not arrived yet: 2001 octets may still be a
        // valid line, 2002 cannot. This also bounds how far buffer_ grows on a line without an
        // end.
        if (buffer_.size() > kMaxReplyLineLength + 1) {
          r.problem = "over-long reply line";
          break;
        }
        char chunk[4096];
        size_t n = connection_.Read(chunk, sizeof chunk, deadline);
        if (n == 0) {
          r.problem = "the server closed the connection";
          break;
        }
        buffer_.append(chunk, n);
        continue;
      }
      // The line is a view into buffer_, so it must be parsed before the erase below.
      std::string_view line(buffer_.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto status = assembler.Add(line);
      buffer_.erase(0, nl + 1);
      if (status == ReplyAssembler::Status::Complete) {
        r.ok = true;
        r.reply = assembler.Take();
        lastReply_ = r.reply;
        return r;
      }
      if (status == ReplyAssembler::Status::Malformed) {
        r.problem = assembler.error();
        break;
      }
    }
  } catch (const ConnectionError& e) {
    r.problem = e.what();
  }
  // Every failure ends up here. The position in the reply stream is then unknown, and a later
  // command could be paired with the wrong reply.
  usable_ = false;
  return r;
}

// Sends one line and adds the CR LF. `problem` must be empty on entry, because the result is read
// from it. A line break inside the text would reach the server as a second command, so such a line
// is refused; nothing has been sent then, and the session stays usable.
bool SmtpSession::Send(std::string_view line, std::chrono::milliseconds timeout,
                       std::string& problem) {
  if (HasLineBreakOrNul(line)) {
    problem = "a command with a line break or NUL was not sent";
    return false;
  }
  if (!usable_) {
    problem = "the connection is no longer usable";
    return false;
  }
  std::string wire;
  wire.reserve(line.size() + 2);
  wire.append(line);
  wire += "\r\n";
  try {
    connection_.Write(wire, After(timeout));
  } catch (const ConnectionError& e) {
    problem = e.what();
    usable_ = false;
  }
  // The line may hold an AUTH response, so this copy is wiped whether or not the write succeeded.
  Wipe(wire);
  return problem.empty();
}

StepResult SmtpSession::Fail(SmtpStep step, const std::string& why, const SmtpReply& reply) {
  StepResult r;
  r.step = step;
  r.reply = reply;
  r.failure = std::string(StepName(step)) + ": " + why;
  return r;
}

// Succeeds when the reply is of the expected class or has exactly the code `alsoAccepted`. Parsed
// codes run from 200 to 559, so class 0 matches none of them: StartTls passes 0 and 220, and a 250
// is then a refusal.
StepResult SmtpSession::Command(SmtpStep step, const std::string& line,
                                std::chrono::milliseconds timeout, int expectedClass,
                                int alsoAccepted) {
  std::string problem;
  if (!Send(line, timeout, problem)) return Fail(step, problem);
  Read read = ReadReply(timeout);
  if (!read.ok) return Fail(step, read.problem);
  if (read.reply.Class() != expectedClass && read.reply.code != alsoAccepted)
    return Fail(step, "refused: " + read.reply.Summary(), read.reply);
  StepResult r;
  r.step = step;
  r.ok = true;
  r.reply = read.reply;
  return r;
}

StepResult SmtpSession::Greeting() {
  Read read = ReadReply(timeouts_.greeting);
  if (!read.ok) return Fail(SmtpStep::Greeting, read.problem);
  // Set before the code is checked, so that a server answering 554 still gets its QUIT.
  greeted_ = true;
  if (read.reply.code != 220)
    return Fail(SmtpStep::Greeting, "refused: " + read.reply.Summary(), read.reply);
  StepResult r;
  r.step = SmtpStep::Greeting;
  r.ok = true;
  r.reply = read.reply;
  return r;
}

StepResult SmtpSession::Hello(const std::string& name) {
  if (!IsValidEhloName(name))
    return Fail(SmtpStep::Ehlo, "invalid client name \"" + Printable(name, 80) + "\"");
  // Cleared first, so that a failed or HELO-only greeting leaves nothing over from an earlier
  // EHLO.
  capabilities_ = {};
  extended_ = false;
  StepResult ehlo = Command(SmtpStep::Ehlo, "EHLO " + name, timeouts_.command, 2);
  if (ehlo.ok) {
    extended_ = true;
    capabilities_ = ParseEhloCapabilities(ehlo.reply);
    return ehlo;
  }
  // HELO is tried only after a real refusal. Code 0 means that no reply came, and there is nothing
  // to fall back on.
  if (!usable_ || ehlo.reply.code == 0) return ehlo;
  return Command(SmtpStep::Helo, "HELO " + name, timeouts_.command, 2);
}

StepResult SmtpSession::StartTls() {
  if (!capabilities_.startTls)
    return Fail(SmtpStep::StartTls, "the server does not offer STARTTLS");
  StepResult r = Command(SmtpStep::StartTls, "STARTTLS", timeouts_.command, 0, 220);
  if (!r.ok) return r;
  // What the server said before TLS no longer counts; the caller must call Hello again before
  // relying on any capability.
  capabilities_ = {};
  extended_ = false;
  // One read can bring more than the 220 line. If "220 go" and "250 x" arrive together, the second
  // is still here and would be taken for the reply to the first command under TLS.
  if (!buffer_.empty()) {
    // Whatever came before the handshake was not protected: it could be an attacker's.
    usable_ = false;
    return Fail(SmtpStep::StartTls, "the server sent data before the TLS handshake", r.reply);
  }
  try {
    connection_.StartTls(After(timeouts_.command));
  } catch (const ConnectionError& e) {
    usable_ = false;
    return Fail(SmtpStep::StartTls, e.what(), r.reply);
  }
  return r;
}

// Runs one exchange. Accepted means a 235 arrived; Refused means the server ended the exchange in
// good order, so another mechanism may follow; Broken means that the session cannot go on. `why`
// is filled for the last two.
SmtpSession::AuthOutcome SmtpSession::TryMechanism(SaslMechanism& mechanism, std::string& why) {
  const std::string name(mechanism.Name());
  std::optional<std::string> initial = mechanism.Start();
  std::string line = "AUTH " + name;
  bool initialPending = false;
  if (initial) {
    // "=" stands for an initial response that is present but empty, as opposed to none at all.
    std::string encoded = initial->empty() ? "=" : Base64Encode(*initial);
    // Counts the space and the CR LF. "AUTH PLAIN" has 10 characters, so 496 encoded ones fit (509
    // in all) and 500 do not (513); a longer response waits for the server's first 334.
    if (line.size() + 1 + encoded.size() + 2 <= kAuthLineLimit)
      line += " " + encoded;
    else
      initialPending = true;
    Wipe(encoded);
  }
  std::string problem;
  bool sent = Send(line, timeouts_.command, problem);
  Wipe(line);
  if (!sent) {
    why = problem;
    return AuthOutcome::Broken;
  }

  // Cancels the exchange with "*"; the server must answer with a final reply.
  auto cancel = [&](const std::string& reason) {
    std::string p;
    if (!Send("*", timeouts_.command, p)) {
      why = p;
      return AuthOutcome::Broken;
    }
    Read read = ReadReply(timeouts_.command);
    if (!read.ok) {
      why = read.problem;
      return AuthOutcome::Broken;
    }
    // After "*", a 334 means the exchange is still open and a 235 that the server took it as
    // completed. Either way the two sides disagree about the state, so the session is given up.
    if (read.reply.code == 334 || read.reply.code == 235) {
      usable_ = false;
      why = name + " " + reason + ", and the server did not end the exchange: " +
            read.reply.Summary();
      return AuthOutcome::Broken;
    }
    why = name + " " + reason + ": " + read.reply.Summary();
    return AuthOutcome::Refused;
  };

  // The first pass reads the reply to the AUTH line itself, and later ones the replies to the
  // responses.
  for (int round = 0;; ++round) {
    Read read = ReadReply(timeouts_.command);
    if (!read.ok) {
      if (initial) Wipe(*initial);
      why = read.problem;
      return AuthOutcome::Broken;
    }
    if (read.reply.code == 235) {
      if (initial) Wipe(*initial);
      return AuthOutcome::Accepted;
    }
    if (read.reply.code != 334) {
      if (initial) Wipe(*initial);
      why = name + " refused: " + read.reply.Summary();
      return AuthOutcome::Refused;
    }
    // Rounds 0 to 9 are answered and the eleventh 334 cancels, which keeps a server from asking
    // without end. A held-back initial response uses up round 0.
    if (round >= kMaxAuthRounds) {
      if (initial) Wipe(*initial);
      return cancel("cancelled after " + std::to_string(kMaxAuthRounds) + " challenges");
    }
    std::optional<std::string> response;
    // This 334 only asks for the response that was too long for the AUTH line, so its text is not
    // passed to the mechanism.
    if (initialPending) {
      response = std::move(initial);
      initial.reset();
      initialPending = false;
    } else {
      std::string text = read.reply.lines.empty() ? "" : read.reply.lines.front();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // Text that is not valid base64 leaves the response unset and cancels the exchange, just
      // like a challenge that the mechanism rejects.
      if (auto challenge = Base64Decode(text)) response = mechanism.Respond(*challenge);
    }
    if (!response) {
      if (initial) Wipe(*initial);
      return cancel("cancelled: a challenge it cannot answer");
    }
    std::string encoded = Base64Encode(*response);
    Wipe(*response);
    sent = Send(encoded, timeouts_.command, problem);
    Wipe(encoded);
    if (!sent) {
      if (initial) Wipe(*initial);
      why = problem;
      return AuthOutcome::Broken;
    }
  }
}

// Tries the mechanisms in the given order until one is accepted. A refusal moves on to the next
// and adds its reason to the final error; a broken exchange stops at once.
StepResult SmtpSession::Authenticate(const std::vector<SaslMechanism*>& mechanisms) {
  if (mechanisms.empty())
    return Fail(SmtpStep::Auth, "no authentication mechanism that the server offers can be used");
  std::string refusals;
  for (SaslMechanism* m : mechanisms) {
    std::string why;
    switch (TryMechanism(*m, why)) {
      case AuthOutcome::Accepted: {
        StepResult r;
        r.step = SmtpStep::Auth;
        r.ok = true;
        // TryMechanism returns only an outcome; the 235 itself was kept by ReadReply.
        r.reply = lastReply_;
        return r;
      }
      case AuthOutcome::Broken:
        return Fail(SmtpStep::Auth, why, lastReply_);
      case AuthOutcome::Refused:
        refusals += (refusals.empty() ? "" : "; ") + why;
        break;
    }
  }
  return Fail(SmtpStep::Auth, "authentication failed (" + refusals + ")", lastReply_);
}

StepResult SmtpSession::MailFrom(const std::string& address) {
  return Command(SmtpStep::MailFrom, "MAIL FROM:<" + address + ">", timeouts_.mail, 2);
}

StepResult SmtpSession::RcptTo(const std::string& address) {
  StepResult r = Command(SmtpStep::RcptTo, "RCPT TO:<" + address + ">", timeouts_.rcpt, 2);
  // Puts the address into the error. The 7 is the length of "RCPT TO", the step name that Fail
  // puts first, so "RCPT TO: refused: 550 no" becomes "RCPT TO <a@b>: refused: 550 no". The two
  // must change together.
  if (!r.ok) r.failure = "RCPT TO <" + Printable(address) + ">" + r.failure.substr(7);
  return r;
}

StepResult SmtpSession::Data(std::string_view message) {
  StepResult r = Command(SmtpStep::Data, "DATA", timeouts_.dataInit, 0, 354);
  if (!r.ok) return r;
  try {
    DotStuff(message, kDataChunk, [this](std::string_view block) {
      // Each block gets a fresh deadline, so a large message may take long in total as long as it
      // keeps moving.
      connection_.Write(block, After(timeouts_.dataBlock));
    });
  } catch (const ConnectionError& e) {
    // The server is still waiting for the closing dot line and would read a QUIT as message text.
    usable_ = false;
    return Fail(SmtpStep::Message, std::string("sending failed: ") + e.what());
  }
  // The 354 only invited the message; this reply says whether the server took it. r.ok is already
  // true from the DATA command, so just the step and the reply are replaced on success.
  Read read = ReadReply(timeouts_.dataFinal);
  if (!read.ok) return Fail(SmtpStep::Message, read.problem);
  if (read.reply.Class() != 2)
    return Fail(SmtpStep::Message, "refused: " + read.reply.Summary(), read.reply);
  r.step = SmtpStep::Message;
  r.reply = read.reply;
  return r;
}

StepResult SmtpSession::Quit() {
  return Command(SmtpStep::Quit, "QUIT", timeouts_.quit, 2);
}

}  // namespace ruv::mail
