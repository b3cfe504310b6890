// TSSLEmail's properties, and the input it refuses before it opens any connection: CR, LF or
// NUL in what could become a command or a header line, invalid addresses, a missing
// recipient, server or port.
#include <gtest/gtest.h>

#include <functional>

#include "mail/IndySecureMailClient.h"
#include "tests/mail/support/fake_smtp_server.h"

namespace ruv::test {
namespace {

// The setters share their names with the getters: a call without an argument reads. The defaults
// are not enough to send with, because SendEmail refuses port 0 and an empty server, as the rows
// further down show. TLS starts switched on, so a plain-text test has to turn it off.
TEST(EmailProperties, DefaultsAndConstructor) {
  TSSLEmail plain;
  EXPECT_TRUE(plain.edSSLConnection());
  EXPECT_EQ(plain.edPriority(), TIdMessagePriority::mpNormal);
  EXPECT_EQ(plain.edSMTPPort(), 0);
  EXPECT_EQ(plain.edSMTPServer(), "");
  EXPECT_EQ(plain.edUserName(), "");
  EXPECT_EQ(plain.edPassword(), "");
  EXPECT_EQ(plain.edSenderName(), "");
  EXPECT_EQ(plain.edSenderEmail(), "");
  EXPECT_EQ(plain.edToEmail(), "");
  EXPECT_EQ(plain.edCCEmail(), "");
  EXPECT_EQ(plain.edBCCEmail(), "");
  EXPECT_EQ(plain.edSubject(), "");
  EXPECT_TRUE(plain.edBody().Empty());

  TSSLEmail given("smtp.example.test", 465, "user@example.test", "pw");
  EXPECT_EQ(given.edSMTPServer(), "smtp.example.test");
  EXPECT_EQ(given.edSMTPPort(), 465);
  EXPECT_EQ(given.edUserName(), "user@example.test");
  EXPECT_EQ(given.edPassword(), "pw");
  // The constructor takes no argument for TLS or priority, so both keep their defaults.
  EXPECT_TRUE(given.edSSLConnection());
  EXPECT_EQ(given.edPriority(), TIdMessagePriority::mpNormal);
}

TEST(EmailProperties, BodyIsACopyOfTheCallersList) {
  TSSLEmail mail;
  TStringList lines{"a", "b"};
  mail.edBody(lines);
  // Adding a line and changing one are both tried, since either would show through if the message
  // shared the caller's list.
  lines.Add("c");
  lines[0] = "changed";
  EXPECT_EQ(mail.edBody(), (TStringList{"a", "b"}));
}

// One way to spoil a message that is otherwise fit to send. `change` runs after the valid values
// are set, so the row's own fault is the sole reason for a refusal.
struct InputRow {
  const char* name;
  std::function<void(TSSLEmail&)> change;
  const char* error;  // part of the error text
};

// Joins two texts with a NUL between them. The one-character string is built by count, because a
// "\0" literal taken as a C string would add nothing. With an empty `b` the NUL is the last
// character.
std::string Nul(const std::string& a, const std::string& b) { return a + std::string(1, '\0') + b; }

// Each name becomes part of a test name, so it must be unique and hold only letters and digits.
// Some values are chosen to slip past a weaker check: " , " is not empty yet holds no address, and
// port 65536 + 25 would turn into 25 if cut to 16 bits before the range check. Line breaks are
// tried as CR LF, as a lone CR and as a lone LF, also at the very end of a value.
std::vector<InputRow> Rows() {
  return {
      {"SenderNameCrLf", [](TSSLEmail& m) { m.edSenderName("RUV\r\nBcc: evil@x.test"); },
       "sender name"},
      {"SenderNameLf", [](TSSLEmail& m) { m.edSenderName("RUV\nX: y"); }, "sender name"},
      {"SenderNameNul", [](TSSLEmail& m) { m.edSenderName(Nul("RUV", "x")); }, "sender name"},
      {"SubjectCr", [](TSSLEmail& m) { m.edSubject("Report\rBcc: evil@x.test"); }, "subject"},
      {"SubjectLf", [](TSSLEmail& m) { m.edSubject("Report\n\nbody injected"); }, "subject"},
      {"SubjectNul", [](TSSLEmail& m) { m.edSubject(Nul("Report", "")); }, "subject"},
      {"SenderEmailCrLf",
       [](TSSLEmail& m) { m.edSenderEmail("a@x.test>\r\nRCPT TO:<evil@x.test"); },
       "sender address"},
      {"SenderEmailNul", [](TSSLEmail& m) { m.edSenderEmail(Nul("a@x.test", "")); },
       "sender address"},
      {"ToCrLf", [](TSSLEmail& m) { m.edToEmail("b@x.test>\r\nDATA"); }, "To"},
      {"ToLf", [](TSSLEmail& m) { m.edToEmail("b@x.test\nc@x.test"); }, "To"},
      {"ToNul", [](TSSLEmail& m) { m.edToEmail(Nul("b@x.test", "")); }, "To"},
      {"CcCr", [](TSSLEmail& m) { m.edCCEmail("c@x.test\r"); }, "Cc"},
      {"CcNameLf", [](TSSLEmail& m) { m.edCCEmail("Evil\nBcc: z@x.test <c@x.test>"); }, "Cc"},
      {"BccLf", [](TSSLEmail& m) { m.edBCCEmail("d@x.test\n"); }, "Bcc"},
      {"BccNul", [](TSSLEmail& m) { m.edBCCEmail(Nul("d@x.test", "")); }, "Bcc"},
      {"ServerCrLf", [](TSSLEmail& m) { m.edSMTPServer("127.0.0.1\r\n"); }, "server"},
      {"UserNameNul", [](TSSLEmail& m) { m.edUserName(Nul("user", "authz")); }, "NUL"},
      {"PasswordNul", [](TSSLEmail& m) { m.edPassword(Nul("pass", "word")); }, "NUL"},
      {"InvalidTo", [](TSSLEmail& m) { m.edToEmail("maker at example"); },
       "To: invalid address \"maker at example\""},
      {"InvalidCcAmongValid", [](TSSLEmail& m) { m.edCCEmail("ok@x.test, not-an-address"); },
       "Cc: invalid address"},
      {"InvalidBcc", [](TSSLEmail& m) { m.edBCCEmail("a@@x.test"); }, "Bcc"},
      {"InvalidSender", [](TSSLEmail& m) { m.edSenderEmail("sender"); }, "sender address"},
      {"EmptySender", [](TSSLEmail& m) { m.edSenderEmail(""); }, "sender address"},
      {"NoRecipient", [](TSSLEmail& m) { m.edToEmail(" , "); }, "no recipient"},
      {"NoServer", [](TSSLEmail& m) { m.edSMTPServer(""); }, "server"},
      {"PortZero", [](TSSLEmail& m) { m.edSMTPPort(0); }, "port"},
      {"PortNegative", [](TSSLEmail& m) { m.edSMTPPort(-25); }, "port"},
      {"PortAbove16Bits", [](TSSLEmail& m) { m.edSMTPPort(65536 + 25); }, "port"},
  };
}

class RefusedInput : public ::testing::TestWithParam<InputRow> {};

TEST_P(RefusedInput, FailsBeforeConnecting) {
  // A working listener that would greet the client, so a refusal cannot come from a failed
  // connect.
  FakeSmtpServer server([](FakeSmtpPeer& p) {
    p.Send("220 ready\r\n");
    p.WaitForClose();
  });
  TSSLEmail mail("127.0.0.1", server.Port(), "user@x.test", "secret");
  // The script speaks plain text, so TLS is off.
  mail.edSSLConnection(false);
  mail.edSenderName("RUV-Orbena Server");
  mail.edSenderEmail("user@x.test");
  mail.edToEmail("maker@x.test");
  mail.edSubject("Struktura dat RUV-Orbena");
  mail.edBody(TStringList{"line"});
  // Must come after the setters above, or they would overwrite the row's bad value.
  GetParam().change(mail);
  try {
    mail.SendEmail();
    // Does not leave the test, so the connection count below is still checked.
    ADD_FAILURE() << "sent";
  } catch (const ESMTPError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
    // The error text may end up in a log or on a screen, so it must not carry the password.
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
  // The point of the test: the refusal comes before a connection is opened, not from the server's
  // answer.
  EXPECT_EQ(server.Connections(), 0);
}

// Names each case after its row, so a failure report shows "PortZero" and not an index.
INSTANTIATE_TEST_SUITE_P(Input, RefusedInput, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruv::test
