// TSSLEmail against a scripted server that misbehaves in the ways a real one will not:
// every case must end in ESMTPError (or, where the server recovers, in a delivered message),
// with QUIT only while the dialogue is still sound, and nothing sent that the state forbids.
#include <gtest/gtest.h>

#include "mail/IndySecureMailClient.h"
#include "mail/base64.h"
#include "tests/mail/support/fake_smtp_server.h"

namespace ruv::test {
namespace {

using namespace std::chrono_literals;
using Peer = FakeSmtpPeer;

// 235 is the reply that ends an AUTH exchange with success.
const std::string kAuthOk = "235 2.7.0 ok";

// A row is filled by position, and fields left out at the end take their defaults: QUIT expected,
// plain text, no credentials, short body. A new field therefore belongs at the end, or the rows
// below shift.
struct FaultRow {
  const char* name;
  FakeSmtpServer::Script script;
  std::string expectedError;  // part of the error text; "" when the message must be accepted
  // Compared as prefixes, so "AUTH" stands for any mechanism and "MAIL" for any sender.
  std::vector<std::string> mustSend;     // prefixes of lines the client must have sent
  std::vector<std::string> mustNotSend;  // prefixes of lines it must not have sent
  bool quit = true;                      // whether QUIT must (true) or must not be sent
  bool explicitTls = false;              // port 587 with TLS on; else plain text
  bool credentials = false;
  bool bigBody = false;  // a message of some megabytes, still being sent when the server acts
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Accepts MAIL, every RCPT, DATA and the message, then QUIT.
void AcceptMail(Peer& p, int recipients = 1) {
  // `recipients` must equal the number of RCPT lines the client sends: 1 in rows with credentials,
  // where Cc is left empty, and 2 in the others.
  std::vector<std::pair<std::string, std::string>> steps = {{"MAIL FROM:", "250 ok"}};
  for (int i = 0; i < recipients; ++i) steps.push_back({"RCPT TO:", "250 ok"});
  steps.push_back({"DATA", "354 go ahead"});
  // Gives up when the client leaves the script or goes away, so no "250 queued" is sent for a
  // message that did not arrive whole.
  if (!p.Dialog(steps) || !p.ReadData()) return;
  p.Send("250 queued\r\n");
  p.Dialog({{"QUIT", "221 bye"}});
}

// Answers every line with `reply` until the client sends `stop`; false when it went away.
bool AnswerUntil(Peer& p, const std::string& stop, const std::string& reply) {
  while (auto line = p.ReadLine()) {
    // Compares the whole line, not a prefix. The `stop` line itself gets no reply here; the caller
    // sends it.
    if (line->compare(stop) == 0) return true;
    p.Send(reply);
  }
  return false;
}

// Does not insist on QUIT. Whether it had to come is decided by the row's `quit` in the test body.
void QuitIfAsked(Peer& p) { p.Dialog({{"QUIT", "221 bye"}}); }

std::vector<FaultRow> Rows() {
  return {
      {"PipelinedReplyAfterStartTls220",
       [](Peer& p) {
         // STARTTLS is offered here, so the client has no reason to stop before sending it.
         if (!p.Greet({"STARTTLS", "AUTH PLAIN"})) return;
         p.ReadLine();
         // The 220 and an invented EHLO reply go out in one piece. What follows the 220 is still
         // plain text; kept in the buffer, it would later be taken for an answer given inside TLS.
         // The client must therefore stop, without a handshake, credentials or QUIT.
         p.Send("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n");
         p.WaitForClose();
       },
       "before the TLS handshake", {"STARTTLS"}, {"AUTH", "MAIL"}, false, true, true},
      {"StartTlsNotOffered",
       [](Peer& p) {
         // With TLS asked for, a server that lacks STARTTLS must not lead to a plain-text login.
         // The dialogue itself is in order, so QUIT is still due.
         if (p.Greet({"AUTH PLAIN LOGIN"})) QuitIfAsked(p);
       },
       "does not offer STARTTLS", {"EHLO"}, {"STARTTLS", "AUTH", "MAIL"}, true, true, true},
      {"StartTlsRefused454",
       [](Peer& p) {
         // As above, but STARTTLS is offered and then refused for the moment.
         if (p.Greet({"STARTTLS", "AUTH PLAIN"}) && p.Dialog({{"STARTTLS", "454 4.7.0 not now"}}))
           QuitIfAsked(p);
       },
       "454", {"STARTTLS"}, {"AUTH", "MAIL"}, true, true, true},
      {"GarbageGreeting",
       [](Peer& p) {
         // Without a reply code the client cannot know what state the server is in, so it sends
         // neither EHLO nor QUIT.
         p.Send("hello, I am not an SMTP server\r\n");
         p.WaitForClose();
       },
       "malformed reply", {}, {"EHLO", "QUIT"}, false},
      {"GarbageLineInsideEhloReply",
       [](Peer& p) {
         p.Send("220 ready\r\n");
         // The first line promises more lines; the second has a letter where the third digit of
         // its code belongs.
         if (p.ReadLine()) p.Send("250-fake.test\r\n25x broken\r\n");
         p.WaitForClose();
       },
       "malformed reply", {"EHLO"}, {"MAIL", "QUIT"}, false},
      {"ReplyLinesWithDifferentCodes",
       [](Peer& p) {
         p.Send("220 ready\r\n");
         // The lines of one reply must share a code. Going by either the first or the last alone
         // would hide that the two disagree.
         if (p.ReadLine()) p.Send("250-fake.test\r\n550 other\r\n");
         p.WaitForClose();
       },
       "different codes", {"EHLO"}, {"MAIL", "QUIT"}, false},
      {"OverLongReplyLine",
       [](Peer& p) {
         // The line is complete but far too long; the next row sends the same without a line end.
         p.Send("220 " + std::string(100000, 'x') + "\r\n");
         p.WaitForClose();
       },
       "over-long", {}, {"EHLO", "QUIT"}, false},
      {"OverLongLineWithoutEnd",
       [](Peer& p) {
         // With no line end to wait for, the limit has to act while the data is being read. A
         // check made only on finished lines would end in "timed out" instead of "over-long".
         p.Send("220 " + std::string(100000, 'x'));
         p.WaitForClose();
       },
       "over-long", {}, {"EHLO", "QUIT"}, false},
      {"ReplyOfTooManyLines",
       [](Peer& p) {
         p.Send("220 ready\r\n");
         // Each line is short, but there are 5001 of them, so a limit on line length alone would
         // not stop this reply.
         if (p.ReadLine()) p.Send(Repeat("250-more\r\n", 5000) + "250 end\r\n");
         p.WaitForClose();
       },
       "too many lines", {"EHLO"}, {"MAIL", "QUIT"}, false},
      {"EndlessChallengeEvenAfterCancel",
       [](Peer& p) {
         // Even the cancelling "*" is answered with another 334. The exchange never ends, so a
         // QUIT would be read as one more response; the client has to give up without it.
         if (!p.Greet({"AUTH LOGIN"})) return;
         while (p.ReadLine()) p.Send("334 VXNlcm5hbWU6\r\n");
       },
       "did not end the exchange", {"AUTH LOGIN", "*"}, {"MAIL", "QUIT"}, false, false, true},
      {"EndlessChallengeCancelledThenNextMechanism",
       [](Peer& p) {
         // Both mechanisms are offered, so after cancelling one the client still has another to
         // try.
         if (!p.Greet({"AUTH PLAIN LOGIN"})) return;
         // AUTH PLAIN ...: challenged for ever, until the client cancels.
         if (!p.ReadLine()) return;
         p.Send("334 \r\n");
         // The 334 sent before this answers the AUTH PLAIN line; from here on each line gets one
         // more, until the client gives up with "*".
         if (!AnswerUntil(p, "*", "334 \r\n")) return;
         // Ends the cancelled exchange. After it the same connection is ready for the next AUTH
         // command.
         p.Send("501 cancelled\r\n");
         if (p.Dialog({{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"", "334 UGFzc3dvcmQ6"},
                       {"", kAuthOk}}))
           AcceptMail(p);
       },
       "", {"AUTH PLAIN", "*", "AUTH LOGIN", "MAIL FROM:<sender@example.test>"}, {}, true, false,
       true},
      {"MalformedOtpChallengeIsCancelledThenCramMd5",
       [](Peer& p) {
         if (!p.Greet({"AUTH OTP CRAM-MD5"})) return;
         // An OTP challenge carries a sequence number as its second word, and this one has none.
         // The base64 is valid, so the fault shows only once the content is parsed.
         if (p.Dialog({{"AUTH OTP", "334 " + mail::Base64Encode("otp-md5 not-a-number ke1234 ext")},
                       {"*", "501 cancelled"},
                       {"AUTH CRAM-MD5", "334 " + mail::Base64Encode("<1.2@fake.test>")},
                       {"", kAuthOk}}))
           AcceptMail(p);
       },
       "", {"AUTH OTP", "*", "AUTH CRAM-MD5"}, {}, true, false, true},
      {"ChallengeThatIsNotBase64",
       [](Peer& p) {
         // Only one mechanism is offered, so after the cancel nothing is left to try and the login
         // fails. The 501 has closed the exchange, which is why QUIT is still sent.
         if (p.Greet({"AUTH CRAM-MD5"}) &&
             p.Dialog({{"AUTH CRAM-MD5", "334 !!! not base64 !!!"}, {"*", "501 cancelled"}}))
           QuitIfAsked(p);
       },
       "AUTH", {"AUTH CRAM-MD5", "*"}, {"MAIL"}, true, false, true},
      {"RefusedPlainFallsThroughToLogin",
       [](Peer& p) {
         // The server names LOGIN first but the script expects PLAIN first, so the order of the
         // attempts is the client's own. A 535 ends the exchange by itself, hence no "*" may
         // follow.
         if (p.Greet({"AUTH LOGIN PLAIN"}) &&
             p.Dialog({{"AUTH PLAIN ", "535 5.7.8 no"},
                       {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
                       {"", "334 UGFzc3dvcmQ6"},
                       {"", kAuthOk}}))
           AcceptMail(p);
       },
       "", {"AUTH PLAIN", "AUTH LOGIN"}, {"*"}, true, false, true},
      {"MailFromTemporaryFailure",
       [](Peer& p) {
         // A temporary 4xx reply fails the send just as a permanent 5xx does, with no second
         // attempt on this connection.
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "451 4.3.0 try later"}})) QuitIfAsked(p);
       },
       "MAIL FROM: refused: 451", {"MAIL FROM:"}, {"RCPT"}},
      {"MailFromRefused",
       [](Peer& p) {
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "550 5.7.1 not you"}})) QuitIfAsked(p);
       },
       "550", {"MAIL FROM:"}, {"RCPT"}},
      {"SecondRecipientRefused",
       [](Peer& p) {
         // One refused recipient fails the whole message, although the first was already accepted.
         // DATA must not follow, or the mail would go out to only some of its addresses.
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"RCPT TO:", "550 5.1.1 no such user"}}))
           QuitIfAsked(p);
       },
       "RCPT TO <copy@example.test>: refused: 550", {"RCPT TO:<maker@example.test>"}, {"DATA"}},
      {"RecipientTemporaryFailure",
       [](Peer& p) {
         // The refusal already comes at the first recipient, so the script has no step for the
         // second.
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "250 ok"}, {"RCPT TO:", "452 4.2.2 full"}}))
           QuitIfAsked(p);
       },
       "452", {"RCPT TO:"}, {"DATA"}},
      {"DataRefused554",
       [](Peer& p) {
         // After a refused DATA the server still reads commands, so message lines sent now would
         // be taken for commands.
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"DATA", "554 5.5.1 no valid recipients"}}))
           QuitIfAsked(p);
       },
       "DATA: refused: 554", {"DATA"}, {"Subject:"}},
      {"DataTemporaryFailure",
       [](Peer& p) {
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"DATA", "451 4.3.0 later"}}))
           QuitIfAsked(p);
       },
       "451", {"DATA"}, {"Subject:"}},
      {"MessageRefusedAfterData",
       [](Peer& p) {
         if (!p.Greet() || !p.Dialog({{"MAIL FROM:", "250 ok"},
                                      {"RCPT TO:", "250 ok"},
                                      {"RCPT TO:", "250 ok"},
                                      {"DATA", "354 go"}}))
           return;
         // The refusal comes only after the closing "." line. The reply is well formed and the
         // server is ready for commands again, so QUIT follows.
         if (p.ReadData()) p.Send("552 5.3.4 too big\r\n");
         QuitIfAsked(p);
       },
       "message: refused: 552", {"DATA", "Subject:", "."}, {}},
      {"CloseInTheMiddleOfData",
       [](Peer& p) {
         if (!p.Greet() || !p.Dialog({{"MAIL FROM:", "250 ok"},
                                      {"RCPT TO:", "250 ok"},
                                      {"RCPT TO:", "250 ok"},
                                      {"DATA", "354 go"}}))
           return;
         // Takes five lines and closes. The message is short, so the client may have sent all of
         // it by then and notice the close only while waiting for the reply; the expected text is
         // kept loose for that.
         for (int i = 0; i < 5; ++i) p.ReadLine();
         p.Close();
       },
       "message", {"DATA"}, {"QUIT"}, false},
      {"CloseWhileTheMessageIsSent",
       [](Peer& p) {
         if (!p.Greet() || !p.Dialog({{"MAIL FROM:", "250 ok"},
                                      {"RCPT TO:", "250 ok"},
                                      {"RCPT TO:", "250 ok"},
                                      {"DATA", "354 go"}}))
           return;
         // The same close, but with `bigBody` the client is still writing, so the failure comes
         // from sending. It too has to end in ESMTPError.
         for (int i = 0; i < 5; ++i) p.ReadLine();
         p.Close();
       },
       "message:", {"DATA"}, {"QUIT"}, false, false, false, true},
      {"NeverAnswers", [](Peer& p) { p.WaitForClose(); }, "timed out", {}, {"EHLO", "QUIT"},
       false},
      {"SilentAfterTheMessage",
       [](Peer& p) {
         // The client cannot tell whether the message was taken. It must not send QUIT, because a
         // late reply to the message would be read as the answer to QUIT.
         if (p.Greet() && p.Dialog({{"MAIL FROM:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"RCPT TO:", "250 ok"},
                                     {"DATA", "354 go"}}))
           p.WaitForClose();
       },
       "message: timed out", {"DATA", "."}, {}, false},
      {"ClosesAfterTheGreeting",
       [](Peer& p) {
         // A lost connection is not a refused EHLO, so the client must not try HELO after it.
         p.Send("220 ready\r\n");
         p.ReadLine();
         p.Close();
       },
       "EHLO: the server closed the connection", {"EHLO"}, {"HELO", "QUIT"}, false},
      {"GreetingRefused554",
       [](Peer& p) {
         // A refusal, but a well-formed one, so the client may still say QUIT.
         p.Send("554 5.3.2 no service\r\n");
         QuitIfAsked(p);
       },
       "greeting: refused: 554", {}, {"EHLO"}},
      {"EhloRefusedHeloAccepted",
       [](Peer& p) {
         p.Send("220 old server\r\n");
         // HELO is the fallback when EHLO is refused. This row has no credentials, so the Cc
         // address is in use and two recipients are expected.
         if (p.Dialog({{"EHLO ", "502 what?"}, {"HELO ", "250 hello"}})) AcceptMail(p, 2);
       },
       "", {"EHLO", "HELO", "DATA"}, {"AUTH"}},
      {"HeloOnlyServerCannotAuthenticate",
       [](Peer& p) {
         p.Send("220 old server\r\n");
         // A HELO reply lists no extensions, so no AUTH mechanism is known. With credentials set,
         // the client must fail and not send the mail without logging in.
         if (p.Dialog({{"EHLO ", "500 what?"}, {"HELO ", "250 hello"}})) QuitIfAsked(p);
       },
       "ESMTP", {"HELO"}, {"AUTH", "MAIL"}, true, false, true},
  };
}

class FaultyServer : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultyServer, EndsCleanly) {
  const FaultRow& row = GetParam();
  // The client uses STARTTLS on port 587 and TLS from the first byte on others, so these rows need
  // that very port. The rest pass 0 and read the port back below.
  FakeSmtpServer server(row.script, row.explicitTls ? 587 : 0);
  TSSLEmail mail;
  mail.edSMTPServer("127.0.0.1");
  mail.edSMTPPort(server.Port());
  mail.edSSLConnection(row.explicitTls);
  if (row.credentials) {
    mail.edUserName("sender@example.test");
    mail.edPassword("secret-password");
  }
  mail.edSenderEmail("sender@example.test");
  mail.edToEmail("maker@example.test");
  // Decides the number of RCPT lines: one with credentials, two without. The scripts rely on it.
  mail.edCCEmail(row.credentials ? "" : "copy@example.test");
  TStringList body{"report line"};
  // 40000 lines of 100 characters make 4000000, too much to hand over before the server closes.
  // Without `bigBody` the loop does not run.
  for (int i = 0; row.bigBody && i < 40000; ++i) body.Add(std::string(100, 'a' + i % 26));
  mail.edBody(body);
  // Keeps the rows with a silent server short. The scripts that do answer have to manage it within
  // the same time.
  mail.ReplyTimeout(400ms);

  std::string error;
  try {
    mail.SendEmail();
  } catch (const ESMTPError& e) {
    // Stays empty when the send succeeds, so one string serves both outcomes below. An exception
    // of another type is not caught and fails the test.
    error = e.what();
  }
  if (row.expectedError.empty())
    EXPECT_EQ(error, "");
  else
    EXPECT_NE(error.find(row.expectedError), std::string::npos) << "error: " << error;
  EXPECT_EQ(error.find("secret-password"), std::string::npos);
  for (const auto& p : row.mustSend) EXPECT_TRUE(server.Received(p)) << "not sent: " << p;
  for (const auto& p : row.mustNotSend) EXPECT_FALSE(server.Received(p)) << "sent: " << p;
  // Checked both ways: a missing QUIT fails as well as one that should not have been sent.
  EXPECT_EQ(server.Received("QUIT"), row.quit);
  // Falling back to another mechanism or to HELO has to happen on the same connection, without a
  // new connect.
  EXPECT_EQ(server.Connections(), 1);
}

// Implicit TLS (any port but 587) with a server that never handshakes or speaks plain text.
TEST(FaultyTlsServer, HandshakeThatNeverEndsOrIsNotTls) {
  // The first server accepts and stays silent, so the reply timeout must cover the handshake as
  // well. The second sends a greeting where the client expects a TLS record.
  const std::pair<FakeSmtpServer::Script, const char*> rows[] = {
      {[](Peer& p) { p.WaitForClose(); }, "TLS: timed out"},
      {[](Peer& p) {
         p.Send("220 plain text server\r\n");
         p.WaitForClose();
       },
       "TLS: TLS handshake failed"},
  };
  for (const auto& [script, expected] : rows) {
    FakeSmtpServer server(script);
    // TLS is left at its default, on, and so the handshake comes before any SMTP line.
    TSSLEmail mail("127.0.0.1", server.Port(), "sender@example.test", "secret-password");
    mail.edSenderEmail("sender@example.test");
    mail.edToEmail("maker@example.test");
    mail.ReplyTimeout(300ms);
    try {
      mail.SendEmail();
      ADD_FAILURE() << "sent";
    } catch (const ESMTPError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    // No command may go out before TLS stands, not even EHLO.
    EXPECT_FALSE(server.Received("EHLO"));
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, FaultyServer, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruv::test
