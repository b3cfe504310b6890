// The SMTP session over an in-memory connection: reply parsing and its bounds, the bytes the
// client puts on the wire for each step, STARTTLS and its capability refresh, AUTH details
// (initial responses, cancelling), and the guards against commands with line breaks.
#include <gtest/gtest.h>

#include "mail/base64.h"
#include "mail/ehlo_name.h"
#include "mail/smtp_client.h"
#include "mail/smtp_reply.h"
#include "mail/smtp_session.h"
#include "tests/mail/support/scripted_connection.h"

namespace ruv::mail {
namespace {

using ruv::test::ScriptedConnection;

// The rows fix the limits of a valid line: three digits with the first from 2 to 5 (199 and 600
// fail) and the second no higher than 5 (260 fails), then a space, a hyphen or the end of the
// line. The length limit counts the code and separator: 4 + (kMaxReplyLineLength - 4) characters
// just fit, one more is refused.
TEST(ReplyLine, Parses) {
  struct Row {
    std::string line;
    bool valid;
    // Rows for refused lines leave this and the fields below at their defaults, which are not
    // compared.
    int code = 0;
    bool last = true;
    std::string text = "";
  };
  const Row rows[] = {
      {"250 OK", true, 250, true, "OK"},
      {"250-first", true, 250, false, "first"},
      {"250", true, 250, true, ""},
      {"334 ", true, 334, true, ""},
      {"550 5.1.1 <a@b> unknown", true, 550, true, "5.1.1 <a@b> unknown"},
      {"220 " + std::string(kMaxReplyLineLength - 4, 'x'), true, 220, true,
       std::string(kMaxReplyLineLength - 4, 'x')},
      {"220 " + std::string(kMaxReplyLineLength - 3, 'x'), false},
      {"250OK", false},
      {"2500 x", false},
      {"25", false},
      {"", false},
      {"199 x", false},
      {"600 x", false},
      {"260 x", false},
      {"25a x", false},
      {"abc def", false},
      {" 250 x", false},
  };
  for (const auto& row : rows) {
    auto parsed = ParseReplyLine(row.line);
    // ASSERT stops at the first wrong verdict, and the cut to 40 characters keeps the overlong
    // rows from flooding the output.
    ASSERT_EQ(parsed.has_value(), row.valid) << row.line.substr(0, 40);
    if (!parsed) continue;
    EXPECT_EQ(parsed->code, row.code);
    EXPECT_EQ(parsed->last, row.last);
    EXPECT_EQ(parsed->text, row.text);
  }
}

// Lines are added until Complete, then Take hands over the reply, its texts stripped of code and
// separator, and the same assembler can begin the next one.
TEST(ReplyAssembler, MultiLineAndBounds) {
  ReplyAssembler a;
  EXPECT_EQ(a.Add("250-mail.example"), ReplyAssembler::Status::NeedMore);
  EXPECT_EQ(a.Add("250-AUTH PLAIN"), ReplyAssembler::Status::NeedMore);
  EXPECT_EQ(a.Add("250 STARTTLS"), ReplyAssembler::Status::Complete);
  SmtpReply r = a.Take();
  EXPECT_EQ(r.code, 250);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"mail.example", "AUTH PLAIN", "STARTTLS"}));

  // A reply must keep one code throughout, so 251 after 250 is malformed even though each line is
  // valid alone.
  EXPECT_EQ(a.Add("250-one"), ReplyAssembler::Status::NeedMore);
  EXPECT_EQ(a.Add("251 two"), ReplyAssembler::Status::Malformed);

  ReplyAssembler many;
  // The bound includes the closing line: kMaxReplyLines continuation lines are still accepted, but
  // the "250 end" that would finish the reply is one too many.
  for (size_t i = 0; i < kMaxReplyLines; ++i) ASSERT_EQ(many.Add("250-x"), ReplyAssembler::Status::NeedMore);
  EXPECT_EQ(many.Add("250 end"), ReplyAssembler::Status::Malformed);
}

TEST(ReplyAssembler, SummaryIsPrintableAndShort) {
  // The hex escape ends before "text" because 't' is not a hex digit, so the string holds a single
  // control byte there, which the summary must show as '?'.
  SmtpReply r{550, {"bad\x01text" + std::string(500, 'y')}};
  std::string s = r.Summary();
  EXPECT_EQ(s.rfind("550 bad?text", 0), 0u);
  EXPECT_LT(s.size(), 220u);
}

// Keywords and mechanism names match in any case, "AUTH=" counts like "AUTH ", and repeated spaces
// are skipped. Mechanisms come out in upper case in order of first appearance, so the second PLAIN
// adds nothing.
TEST(EhloCapabilities, Parsed) {
  SmtpReply r{250, {"mail.example says STARTTLS", "SIZE 1000", "auth=LOGIN", "AUTH plain  Cram-MD5",
                    "AUTH PLAIN", "8BITMIME"}};
  auto caps = ParseEhloCapabilities(r);
  EXPECT_FALSE(caps.startTls);  // the first line is the server's name, not a capability
  EXPECT_EQ(caps.authMechanisms, (std::vector<std::string>{"LOGIN", "PLAIN", "CRAM-MD5"}));
  r.lines.push_back("starttls");
  EXPECT_TRUE(ParseEhloCapabilities(r).startTls);
}

// CRLF, a bare CR and a bare LF each end a line and leave as CRLF, and a dot that starts a line is
// doubled. So "a\n.b\r.c" becomes "a", "..b", "..c" and then the closing ".". A last line without
// an end is given one first, while an empty message is just the closing dot.
TEST(DotStuffing, DataOnTheWire) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ".\r\n"},
      {"a", "a\r\n.\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {".x", "..x\r\n.\r\n"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"a\r\n..\r\n", "a\r\n...\r\n.\r\n"},
      {"a\nb", "a\r\nb\r\n.\r\n"},
      {"a\rb", "a\r\nb\r\n.\r\n"},
      {"a\n.b\r.c", "a\r\n..b\r\n..c\r\n.\r\n"},
      {"not.at.start", "not.at.start\r\n.\r\n"},
  };
  for (const auto& [message, wire] : rows) {
    EXPECT_EQ(DotStuffedData(message), wire) << message;
    // Handed on in blocks of any size, the same bytes come out.
    for (size_t block : {1u, 2u, 3u, 7u}) {
      std::string joined;
      DotStuff(message, block, [&](std::string_view b) {
        // The block size is a target and not a strict limit: a piece may exceed it by up to 8
        // bytes, so 9 bytes are accepted for a block of 1.
        EXPECT_LE(b.size(), block + 8);
        joined.append(b);
      });
      EXPECT_EQ(joined, wire) << message << " in blocks of " << block;
    }
  }
}

// The host name is used when valid, after a trailing dot is dropped. Otherwise the address literal
// is taken, and "localhost" if that is invalid too. Falling back matters because the name goes
// into a command line, where a line break would start a second command.
TEST(EhloName, ChosenAndValidated) {
  EXPECT_EQ(ChooseEhloName("workstation.example.cz", "[10.0.0.5]"), "workstation.example.cz");
  EXPECT_EQ(ChooseEhloName("workstation.", "[10.0.0.5]"), "workstation");
  EXPECT_EQ(ChooseEhloName("bad name", "[10.0.0.5]"), "[10.0.0.5]");
  EXPECT_EQ(ChooseEhloName("evil\r\nMAIL FROM:<x@y>", "[10.0.0.5]"), "[10.0.0.5]");
  EXPECT_EQ(ChooseEhloName("under_score", "[IPv6:::1]"), "[IPv6:::1]");
  EXPECT_EQ(ChooseEhloName("", ""), "localhost");
  EXPECT_EQ(ChooseEhloName("", "garbage"), "localhost");
  EXPECT_TRUE(IsValidEhloName("[192.0.2.1]"));
  EXPECT_FALSE(IsValidEhloName("a\rb"));
  // The explicit length keeps the NUL and the 'b' in the string; without it the string would end
  // after "a" and be valid.
  EXPECT_FALSE(IsValidEhloName(std::string("a\0b", 3)));
  EXPECT_FALSE(IsValidEhloName(""));
}

// A scripted server: each client line must start with the next step's prefix and gets that
// step's reply ('\n' separating the lines of a multi-line reply). After a 354 reply the
// data lines are taken silently until ".", which is the next step.
class Script {
 public:
  explicit Script(std::vector<std::pair<std::string, std::string>> steps)
      : steps_(std::move(steps)) {}
  std::string operator()(const std::string& line) {
    // An empty return means no reply. A message line that is itself a dot arrives doubled, so it
    // cannot be taken for the end of the data here.
    if (inData_ && line != ".") return "";
    inData_ = false;
    if (next_ >= steps_.size()) {
      // ADD_FAILURE does not stop the test, so a reply still goes back and the client can finish
      // its dialogue instead of waiting for an answer.
      ADD_FAILURE() << "unexpected line: " << line;
      return "500 unexpected\r\n";
    }
    const auto& [prefix, reply] = steps_[next_++];
    // Only the prefix counts, so a step of "EHLO" accepts any name after it. A mismatch is
    // reported, but the step is used up and its reply sent all the same.
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    if (reply.rfind("354", 0) == 0) inData_ = true;
    std::string out;
    // Turns "250-x\n250 AUTH OTP" into two lines, each ended by CRLF. For the last piece nl is
    // npos, which as a length takes the rest of the string; a reply with no '\n' goes through
    // once.
    for (size_t start = 0;;) {
      size_t nl = reply.find('\n', start);
      out += reply.substr(start, nl == std::string::npos ? nl : nl - start) + "\r\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }
  // Tests must ask this as well, because the call operator checks only lines that arrive: a client
  // that stopped early would otherwise go unnoticed.
  bool Done() const { return next_ == steps_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> steps_;
  // Index of the step the next command must match. Message lines between the 354 reply and "." do
  // not move it.
  size_t next_ = 0;
  bool inData_ = false;
};

SmtpClient Client(const std::string& user = "", const std::string& password = "",
                  TlsMode tls = TlsMode::None) {
  SmtpClient c;
  c.tls = tls;
  c.ehloName = "client.example";
  // Either value alone turns authentication on, which the SKEY test needs for its empty user name.
  // The credentials must be set before the mechanisms, which are created from them.
  if (!user.empty() || !password.empty()) {
    c.authenticate = true;
    c.credentials = std::make_shared<SaslCredentials>(user, password);
    c.mechanisms = CreateSaslMechanisms(c.credentials);
  }
  return c;
}

const SmtpEnvelope kEnvelope{"from@example.test", {"to@example.test"}};

// The steps after EHLO and any AUTH for a send of kEnvelope; the addresses must match it. QUIT is
// among them, so Done() also proves that the client said goodbye.
std::vector<std::pair<std::string, std::string>> MailSteps() {
  return {{"MAIL FROM:<from@example.test>", "250 ok"},
          {"RCPT TO:<to@example.test>", "250 ok"},
          {"DATA", "354 go"},
          {".", "250 queued"},
          {"QUIT", "221 bye"}};
}

std::vector<std::pair<std::string, std::string>> Concat(
    std::vector<std::pair<std::string, std::string>> a,
    const std::vector<std::pair<std::string, std::string>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SmtpSession, WireFormatOfAPlainDialogue) {
  auto script = std::make_shared<Script>(Concat({{"EHLO client.example", "250 hi"}}, MailSteps()));
  // The callback holds a shared pointer, so the test's later Done() sees the same progress the
  // connection made.
  ScriptedConnection c("220 ready\r\n", [script](const std::string& l) { return (*script)(l); });
  SmtpClient client = Client();
  SendResult r = client.Converse(c, kEnvelope, "Subject: x\r\n\r\n.dot\r\nbody");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(script->Done());
  EXPECT_EQ(c.Written(),
            "EHLO client.example\r\nMAIL FROM:<from@example.test>\r\nRCPT TO:<to@example.test>\r\n"
            "DATA\r\nSubject: x\r\n\r\n..dot\r\nbody\r\n.\r\nQUIT\r\n");
  EXPECT_TRUE(c.Closed());
}

// Every CR is stripped from the script's replies, and the greeting has none, so the whole dialogue
// runs on bare LF.
TEST(SmtpSession, AcceptsRepliesEndedByBareLf) {
  auto script = std::make_shared<Script>(Concat({{"EHLO", "250 hi"}}, MailSteps()));
  ScriptedConnection c("220 ready\n", [script](const std::string& l) {
    std::string reply = (*script)(l);
    std::string out;
    for (char ch : reply)
      if (ch != '\r') out += ch;
    return out;
  });
  SmtpClient client = Client();
  EXPECT_TRUE(client.Converse(c, kEnvelope, "x").ok);
}

// The two EHLO replies offer different mechanisms on purpose. A client that kept the list from
// before TLS would send AUTH PLAIN or LOGIN and miss the AUTH CRAM-MD5 step.
TEST(SmtpSession, StartTlsThenNewEhloAndItsCapabilities) {
  auto script = std::make_shared<Script>(Concat(
      {{"EHLO client.example", "250-before\n250-STARTTLS\n250 AUTH PLAIN LOGIN"},
       {"STARTTLS", "220 go ahead"},
       {"EHLO client.example", "250-after\n250 AUTH CRAM-MD5"},
       {"AUTH CRAM-MD5", "334 " + Base64Encode("<1896.697170952@postoffice.reston.mci.net>")},
       {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "235 ok"}},
      MailSteps()));
  // The callback needs the connection it is being passed to, so it goes through this pointer,
  // which must be set before Converse runs.
  ScriptedConnection* conn = nullptr;
  size_t linesBeforeTls = 0;
  ScriptedConnection c("220 ready\r\n", [&](const std::string& l) {
    // The connection has already recorded the current line when it calls back, so STARTTLS itself
    // is in the count.
    if (l == "STARTTLS") linesBeforeTls = conn->Lines().size();
    return (*script)(l);
  });
  conn = &c;
  SmtpClient client = Client("tim", "tanstaaftanstaaf", TlsMode::StartTls);
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(script->Done());
  EXPECT_EQ(c.TlsStarts(), 1);
  EXPECT_TRUE(c.Secure());
  EXPECT_EQ(linesBeforeTls, 2u);  // EHLO and STARTTLS only, nothing of AUTH in plain text
}

TEST(SmtpSession, BytesPipelinedAfterTheStartTlsReplyStopEverything) {
  ScriptedConnection c("220 ready\r\n", [](const std::string& l) -> std::string {
    if (l.rfind("EHLO", 0) == 0) return "250-x\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
    // The second line arrives in plain text together with the 220. If it were kept, it could be
    // read after the handshake as the answer to the encrypted EHLO.
    if (l == "STARTTLS") return "220 go\r\n250 AUTH PLAIN\r\n";
    return "250 ok\r\n";
  });
  SmtpClient client = Client("user", "secret", TlsMode::StartTls);
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("before the TLS handshake"), std::string::npos) << r.error;
  EXPECT_EQ(c.TlsStarts(), 0);
  // The client gives up at once: no handshake, no credentials and not even QUIT.
  EXPECT_EQ(c.Lines(), (std::vector<std::string>{"EHLO client.example", "STARTTLS"}));
}

TEST(SmtpSession, FailedHandshakeSendsNothingMore) {
  ScriptedConnection c("220 ready\r\n", [](const std::string& l) -> std::string {
    if (l.rfind("EHLO", 0) == 0) return "250-x\r\n250 STARTTLS\r\n";
    if (l == "STARTTLS") return "220 go\r\n";
    return "250 ok\r\n";
  });
  c.FailTls(true);
  SmtpClient client = Client("user", "secret", TlsMode::StartTls);
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("STARTTLS: TLS handshake failed"), std::string::npos) << r.error;
  // Just EHLO and STARTTLS: after a failed handshake the client does not carry on in plain text.
  EXPECT_EQ(c.Lines().size(), 2u);
}

// In SMTP AUTH a lone "=" marks an initial response that is present but empty, as opposed to none
// at all.
TEST(SmtpSession, EmptyInitialResponseIsSentAsEquals) {
  // SKEY with an empty user name (only a password given): "AUTH SKEY =".
  auto script = std::make_shared<Script>(Concat(
      {{"EHLO", "250-x\n250 AUTH SKEY"},
       {"AUTH SKEY =", "334 " + Base64Encode("1 TeSt")},
       {Base64Encode("CARD SAD MINI RYE COL KIN"), "235 ok"}},
      MailSteps()));
  ScriptedConnection c("220 ready\r\n", [script](const std::string& l) { return (*script)(l); });
  SmtpClient client = Client("", "This is a test.");
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(script->Done());
}

TEST(SmtpSession, LongInitialResponseWaitsForTheServersChallenge) {
  // The response is 1 + 600 + 1 + 2 = 604 bytes, or 808 characters in base64. With "AUTH PLAIN "
  // in front it would exceed SMTP's 512-byte command line, so it must wait for the empty 334.
  const std::string user(600, 'u');
  const std::string initial = Base64Encode(std::string(1, '\0') + user + std::string(1, '\0') + "pw");
  auto script = std::make_shared<Script>(Concat(
      {{"EHLO", "250-x\n250 AUTH PLAIN"}, {"AUTH PLAIN", "334 "}, {initial, "235 ok"}},
      MailSteps()));
  ScriptedConnection c("220 ready\r\n", [script](const std::string& l) { return (*script)(l); });
  SmtpClient client = Client(user, "pw");
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_TRUE(r.ok) << r.error;
  ASSERT_GE(c.Lines().size(), 2u);
  EXPECT_EQ(c.Lines()[1], "AUTH PLAIN");
  // The 2 stands for the CRLF, which Lines() leaves off.
  for (const auto& line : c.Lines()) EXPECT_LE(line.size() + 2, 12288u);
}

// The initial response starts with NUL because the authorization identity before it is empty. The
// answer uses the "hex:" form, which the challenge allows by its "ext".
TEST(SmtpSession, OtpAnswerOnTheWire) {
  auto script = std::make_shared<Script>(Concat(
      {{"EHLO", "250-x\n250 AUTH OTP"},
       {"AUTH OTP " + Base64Encode(std::string(1, '\0') + "user"),
        "334 " + Base64Encode("otp-md5 499 ke1234 ext")},
       {Base64Encode("hex:5bf075d9959d036f"), "235 ok"}},
      MailSteps()));
  ScriptedConnection c("220 ready\r\n", [script](const std::string& l) { return (*script)(l); });
  SmtpClient client = Client("user", "This is a test.");
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(script->Done());
}

// The client follows its own order, PLAIN, LOGIN, CRAM-MD5, and not the server's. Each 535 leads
// to the next mechanism; after the last, it skips MAIL and sends QUIT. The error names the
// refusals but must not contain the password.
TEST(SmtpSession, AllMechanismsRefusedLeavesTheSessionForQuit) {
  auto script = std::make_shared<Script>(std::vector<std::pair<std::string, std::string>>{
      {"EHLO", "250-x\n250 AUTH CRAM-MD5 LOGIN PLAIN"},
      {"AUTH PLAIN AHVzZXIAc2VjcmV0", "535 no"},  // RFC 4616's example
      {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
      {Base64Encode("user"), "334 UGFzc3dvcmQ6"},
      {Base64Encode("secret"), "535 no"},
      {"AUTH CRAM-MD5", "334 " + Base64Encode("<1.2@x>")},
      {"dXNlci", "535 no"},  // "user " and the digest
      {"QUIT", "221 bye"}});
  ScriptedConnection c("220 ready\r\n", [script](const std::string& l) { return (*script)(l); });
  SmtpClient client = Client("user", "secret");
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(script->Done());
  EXPECT_NE(r.error.find("PLAIN refused: 535"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("CRAM-MD5 refused: 535"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;
}

// With no greeting queued and no callback nothing ever arrives. The client must not speak before
// the greeting, so not even QUIT is written.
TEST(SmtpSession, SilentServerTimesOutWithoutWriting) {
  ScriptedConnection c("", nullptr);
  SmtpClient client = Client();
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "greeting: timed out waiting for the server");
  EXPECT_EQ(c.Written(), "");
}

TEST(SmtpSession, ConnectionClosedByTheServer) {
  ScriptedConnection c("220 ready\r\n", nullptr);
  // The greeting can still be read; the close shows when the client waits for its EHLO reply,
  // hence the step named in the error.
  c.CloseAfterQueue(true);
  SmtpClient client = Client();
  SendResult r = client.Converse(c, kEnvelope, "x");
  EXPECT_EQ(r.error, "EHLO: the server closed the connection");
  EXPECT_EQ(c.Lines(), std::vector<std::string>{"EHLO client.example"});  // no QUIT after that
}

TEST(SmtpSession, CommandsWithLineBreaksAreNeverWritten) {
  ScriptedConnection c("220 ready\r\n", [](const std::string&) { return "250 ok\r\n"; });
  SmtpSession s(c, ReplyTimeouts{});
  // The session is driven directly here, so the greeting has to be consumed first, as Converse
  // would do.
  ASSERT_TRUE(s.Greeting().ok);
  for (const std::string& name : {std::string("evil\r\nMAIL FROM:<a@b>"), std::string("a\nb"),
                                  std::string("a\0b", 3), std::string("")})
    EXPECT_FALSE(s.Hello(name).ok);
  for (const std::string& address :
       {std::string("a@b.cz>\r\nRCPT TO:<evil@x.cz"), std::string("a@b\rc"), std::string("a\0@b", 4)}) {
    EXPECT_FALSE(s.MailFrom(address).ok);
    EXPECT_FALSE(s.RcptTo(address).ok);
  }
  EXPECT_EQ(c.Written(), "");
  // A refused command puts no bytes on the wire, so client and server stay in step and the session
  // can go on.
  EXPECT_TRUE(s.Usable());
}

// CappedAt only shortens: 250 ms replaces every value, while a cap of 10 minutes leaves the 5, 2
// and 3 minute defaults alone.
TEST(SmtpSession, TimeoutsCappedForTests) {
  ReplyTimeouts t = ReplyTimeouts{}.CappedAt(std::chrono::milliseconds(250));
  for (auto v : {t.greeting, t.command, t.mail, t.rcpt, t.dataInit, t.dataBlock, t.dataFinal, t.quit})
    EXPECT_EQ(v, std::chrono::milliseconds(250));
  ReplyTimeouts d = ReplyTimeouts{}.CappedAt(std::chrono::minutes(10));
  EXPECT_EQ(d.greeting, std::chrono::minutes(5));
  EXPECT_EQ(d.dataInit, std::chrono::minutes(2));
  EXPECT_EQ(d.dataBlock, std::chrono::minutes(3));
  EXPECT_EQ(d.dataFinal, std::chrono::minutes(10));
}

}  // namespace
}  // namespace ruv::mail
