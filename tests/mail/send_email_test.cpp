// TSSLEmail against the real aiosmtpd server: TLS modes, certificate checks, the SASL
// mechanisms and their choice, and the message as it arrives, header by header.
#include <gtest/gtest.h>

#include <regex>

#include "mail/IndySecureMailClient.h"
#include "mail/ehlo_name.h"
#include "tests/support/received_mail.h"
#include "tests/support/smtp_server.h"

namespace ruv::test {
namespace {

using namespace std::chrono_literals;

// Sends mail through TSSLEmail to an SMTP server that the test starts itself, then examines what
// the server recorded: messages, login attempts and its output. Options describes the server, Aim
// points a client at it, and SendError turns a failed send into text. The server must come first,
// because the port and the CA file are read from it; the trust setting must be in place before
// SendEmail. The STARTTLS cases all use the fixed port 587, so they cannot run side by side.
constexpr const char* kUser = "sender@example.test";
constexpr const char* kPassword = "This is a test.";  // also the RFC 2289 pass phrase

// A TSSLEmail aimed at the server, with the sender of the wizard's reports.
void Aim(TSSLEmail& mail, const SmtpServer& server, const std::string& host = "127.0.0.1") {
  mail.edSMTPServer(host);
  // The port is read from the running server. If it is 587, this call is also what switches the
  // client to STARTTLS.
  mail.edSMTPPort(server.Port());
  mail.edUserName(kUser);
  mail.edPassword(kPassword);
  mail.edSenderName("RUV-Orbena Server");
  mail.edSenderEmail(kUser);
  mail.edToEmail("maker@example.test");
  mail.edSubject("Struktura dat RUV-Orbena");
  mail.edBody(TStringList{"first line", "second line"});
  mail.ReplyTimeout(20s);
}

// The one account is the one Aim logs in with, so a test that changes neither side gets a
// successful login.
SmtpServerOptions Options(SmtpTls tls, std::vector<std::string> mechanisms = {"PLAIN", "LOGIN"}) {
  SmtpServerOptions o;
  o.tls = tls;
  o.users = {{kUser, kPassword}};
  o.mechanisms = std::move(mechanisms);
  return o;
}

// An empty result means the mail was sent. Only ESMTPError is caught; an exception of another type
// escapes and fails the test, so the tests also hold the client to its error type.
std::string SendError(TSSLEmail& mail) {
  try {
    mail.SendEmail();
  } catch (const ESMTPError& e) {
    return e.what();
  }
  return "";
}

TEST(SendEmail, ImplicitTlsDeliversTheMessageHeaderByHeader) {
  SmtpServer server(Options(SmtpTls::Implicit));
  // OpenSSL takes its trusted certificates from the file this variable names. Without it the test
  // server's certificate would be refused, as its CA is not otherwise known.
  ScopedEnv trust("SSL_CERT_FILE", server.CaFile());

  const std::string longLine = [] {
    std::string s;
    while (s.size() < 5000) s += "Žluťoučký kůň 0123456789 ";
    // The cut falls inside a letter. The repeated piece is 31 bytes long, 161 of them make 4991,
    // and the remaining 9 bytes end with the first half of "č". The body must therefore travel as
    // bytes, not as characters.
    return s.substr(0, 5000);
  }();
  // A line with a single dot ends the message in SMTP, and a leading dot is doubled on the way, so
  // both show whether the client does the doubling. Trailing blanks, the tab and the equals sign
  // test the quoted-printable encoding, and the empty line must not be taken for an end.
  const TStringList body{"Struktura databáze: tabulka ŘÁDKY, sloupec čeština",
                         ".line starting with a dot",
                         ".",
                         longLine,
                         "",
                         "trailing blanks   ",
                         "tab\tinside and = sign",
                         "end"};
  TSSLEmail mail;
  Aim(mail, server, "localhost");
  mail.edToEmail("maker@example.test, Druhý Příjemce <second@example.test>");
  mail.edCCEmail(" Kopie Novák <copy@example.test> ");
  mail.edBCCEmail("hidden@example.test");
  mail.edSubject("Struktura dat RUV-Orbena – příliš žluťoučký kůň úpěl ďábelské ódy");
  mail.edBody(body);
  ASSERT_NO_THROW(mail.SendEmail()) << server.Output();

  auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const SmtpReceivedMessage& got = messages[0];
  EXPECT_TRUE(got.tls);
  EXPECT_EQ(got.tlsVersion, "TLSv1.2");  // the server offers 1.3; the client stops at 1.2
  // The name depends on the machine that runs the test, so just its form can be checked.
  EXPECT_TRUE(mail::IsValidEhloName(got.ehlo)) << got.ehlo;
  EXPECT_EQ(got.authMechanism, "PLAIN");
  EXPECT_EQ(got.authUser, kUser);
  EXPECT_EQ(got.mailFrom, kUser);
  // The envelope lists To, Cc and Bcc in that order. The hidden recipient must be present here and
  // absent from the message data, which is checked further down.
  EXPECT_EQ(got.rcptTos, (std::vector<std::string>{"maker@example.test", "second@example.test",
                                                   "copy@example.test", "hidden@example.test"}));

  ReceivedMessage m = ParseReceivedMessage(got.data);
  EXPECT_EQ(m.Header("From"), "RUV-Orbena Server <sender@example.test>");
  EXPECT_EQ(m.Header("Sender"), kUser);
  EXPECT_EQ(m.Header("Reply-To"), kUser);
  // The checks above compare the optional itself, so a missing header simply fails them. From here
  // on the value is dereferenced, and a missing header has to stop the test first.
  ASSERT_TRUE(m.Header("To"));
  EXPECT_EQ(DecodeEncodedWords(*m.Header("To")),
            "maker@example.test, Druhý Příjemce <second@example.test>");
  ASSERT_TRUE(m.Header("Cc"));
  EXPECT_EQ(DecodeEncodedWords(*m.Header("Cc")), "Kopie Novák <copy@example.test>");
  ASSERT_TRUE(m.Header("Subject"));
  EXPECT_EQ(DecodeEncodedWords(*m.Header("Subject")),
            "Struktura dat RUV-Orbena – příliš žluťoučký kůň úpěl ďábelské ódy");
  ASSERT_TRUE(m.Header("Date"));
  EXPECT_TRUE(std::regex_match(
      *m.Header("Date"),
      std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})")))
      << *m.Header("Date");
  ASSERT_TRUE(m.Header("Message-ID"));
  EXPECT_TRUE(std::regex_match(*m.Header("Message-ID"), std::regex(R"(<[0-9a-f]{32}@example\.test>)")))
      << *m.Header("Message-ID");
  EXPECT_EQ(m.Header("MIME-Version"), "1.0");
  EXPECT_EQ(m.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(m.Header("Content-Transfer-Encoding"), "quoted-printable");
  for (const char* absent : {"Bcc", "X-Priority", "Importance", "Priority",
                             "Disposition-Notification-To", "Return-Receipt-To"})
    EXPECT_FALSE(m.Header(absent)) << absent;
  EXPECT_EQ(got.data.find("hidden@example.test"), std::string::npos);

  // Covers headers and body alike, so the 5000-byte line must have been broken up on its way.
  for (const auto& line : m.rawLines) EXPECT_LE(line.size(), 78u) << line;
  // Compares byte for byte: a doubled dot left in, a lost trailing blank or a repaired half
  // character would all show here.
  EXPECT_EQ(DecodeQuotedPrintable(m.rawBody), body.Text("\r\n"));
}

// Port 587 selects STARTTLS in the client, so the server listens on the real 587.
TEST(SendEmail, StartTlsOnPort587) {
  SmtpServerOptions o = Options(SmtpTls::StartTls, {"LOGIN"});
  // Ports below 1024 may need special rights on some systems; where the server cannot listen on
  // it, this test cannot run.
  o.port = 587;
  SmtpServer server(o);
  ScopedEnv trust("SSL_CERT_FILE", server.CaFile());
  TSSLEmail mail;
  Aim(mail, server);
  // Makes sure the server really took 587. With another port the client would choose a different
  // TLS mode and the test would prove nothing about STARTTLS.
  ASSERT_EQ(mail.edSMTPPort(), 587);
  ASSERT_NO_THROW(mail.SendEmail()) << server.Output();
  auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].tls);
  EXPECT_EQ(messages[0].tlsVersion, "TLSv1.2");
  EXPECT_EQ(messages[0].authMechanism, "LOGIN");
}

TEST(SendEmail, PlainTextWhenTlsIsOffStillAuthenticates) {
  SmtpServer server(Options(SmtpTls::Plain));
  TSSLEmail mail;
  Aim(mail, server);
  // With TLS off no certificate is checked, which is why this test sets no trust file.
  mail.edSSLConnection(false);
  ASSERT_NO_THROW(mail.SendEmail()) << server.Output();
  auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].tls);
  EXPECT_EQ(messages[0].authMechanism, "PLAIN");
  EXPECT_EQ(messages[0].rcptTos, std::vector<std::string>{"maker@example.test"});
  ReceivedMessage m = ParseReceivedMessage(messages[0].data);
  EXPECT_FALSE(m.Header("Cc"));
}

TEST(SendEmail, ImplicitTlsClientRefusesAPlainTextServer) {
  SmtpServer server(Options(SmtpTls::Plain));
  TSSLEmail mail;
  Aim(mail, server);
  // The client waits for a TLS handshake that the server does not speak. Whether it rejects the
  // reply or runs out of time, it ends in an error, and the shorter limit keeps the second case
  // quick.
  mail.ReplyTimeout(3s);
  std::string error = SendError(mail);
  EXPECT_NE(error, "");
  // The client must not fall back to plain text: no login and no message may have reached the
  // server.
  EXPECT_TRUE(server.AuthAttempts().empty());
  EXPECT_TRUE(server.Messages().empty());
}

TEST(SendEmail, NoCredentialsSendsNoAuth) {
  SmtpServer server(Options(SmtpTls::Implicit));
  ScopedEnv trust("SSL_CERT_FILE", server.CaFile());
  TSSLEmail mail;
  Aim(mail, server);
  // Both fields have to be empty for the login to be skipped. A password alone still leads to a
  // login attempt, as the mechanism rows below show.
  mail.edUserName("");
  mail.edPassword("");
  ASSERT_NO_THROW(mail.SendEmail()) << server.Output();
  EXPECT_TRUE(server.AuthAttempts().empty());
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(server.Messages()[0].authMechanism, "");
}

// The mechanism the client picks from what the server names.
struct MechanismRow {
  const char* name;
  std::vector<std::string> announced;
  std::string user = kUser;
  std::string password = kPassword;
  std::string otpAlgorithm = "md5";
  std::vector<std::string> expectedAttempts;  // mechanisms the server saw, in order
  bool delivered = true;                      // the last attempt succeeded
};

class MechanismChoice : public ::testing::TestWithParam<MechanismRow> {};

TEST_P(MechanismChoice, UsesTheExpectedMechanism) {
  const MechanismRow& row = GetParam();
  SmtpServerOptions o = Options(SmtpTls::Implicit, row.announced);
  // The server knows the correct password even when the row gives the client another one; that
  // difference is what makes the wrong-password row fail. For the row without a user name the
  // account has an empty name too.
  o.users = {{row.user, kPassword}};
  o.otp.algorithm = row.otpAlgorithm;
  SmtpServer server(o);
  ScopedEnv trust("SSL_CERT_FILE", server.CaFile());
  TSSLEmail mail;
  Aim(mail, server);
  mail.edUserName(row.user);
  mail.edPassword(row.password);
  std::string error = SendError(mail);

  std::vector<std::string> attempts;
  for (const auto& a : server.AuthAttempts()) attempts.push_back(a.mechanism);
  EXPECT_EQ(attempts, row.expectedAttempts) << error << server.Output();
  if (row.delivered) {
    EXPECT_EQ(error, "");
    ASSERT_EQ(server.Messages().size(), 1u);
    // Reads the last expected attempt, so a row marked as delivered must list at least one.
    EXPECT_EQ(server.Messages()[0].authMechanism, row.expectedAttempts.back());
    EXPECT_EQ(server.Messages()[0].authUser, row.user);
  } else {
    EXPECT_NE(error, "");
    EXPECT_TRUE(server.Messages().empty());
    // Looks for the password the client used, which in the wrong-password row is the wrong one. An
    // error text may end up in logs and must not contain it.
    EXPECT_EQ(error.find(row.password), std::string::npos) << error;
  }
}

// With a wrong password the client goes through all four mechanisms in its own order, PLAIN first,
// although the server names CRAM-MD5 first. If credentials are given but no usable mechanism is on
// offer, the send fails instead of going out without a login. The row names become test names, so
// they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Sasl, MechanismChoice,
    ::testing::Values(
        MechanismRow{"LoginPlainCramPicksPlain", {"LOGIN", "PLAIN", "CRAM-MD5"}, kUser, kPassword,
                     "md5", {"PLAIN"}},
        MechanismRow{"OnlyCramMd5", {"CRAM-MD5"}, kUser, kPassword, "md5", {"CRAM-MD5"}},
        MechanismRow{"OnlyLogin", {"LOGIN"}, kUser, kPassword, "md5", {"LOGIN"}},
        MechanismRow{"OnlyCramSha1", {"CRAM-SHA1"}, kUser, kPassword, "md5", {"CRAM-SHA1"}},
        MechanismRow{"OtpMd5", {"OTP"}, kUser, kPassword, "md5", {"OTP"}},
        MechanismRow{"OtpSha1", {"OTP"}, kUser, kPassword, "sha1", {"OTP"}},
        MechanismRow{"OtpMd4", {"OTP"}, kUser, kPassword, "md4", {"OTP"}},
        MechanismRow{"Skey", {"SKEY"}, kUser, kPassword, "md5", {"SKEY"}},
        MechanismRow{"FromTheEndOfTheList", {"CRAM-SHA1", "SKEY", "CRAM-MD5", "OTP"}, kUser,
                     kPassword, "md5", {"OTP"}},
        MechanismRow{"WrongPasswordFallsThroughAll", {"CRAM-MD5", "LOGIN", "PLAIN", "CRAM-SHA1"},
                     kUser, "wrong password", "md5",
                     {"PLAIN", "LOGIN", "CRAM-MD5", "CRAM-SHA1"}, false},
        MechanismRow{"AnonymousAndExternalAreNeverTried", {"ANONYMOUS", "EXTERNAL"}, kUser,
                     kPassword, "md5", {}, false},
        MechanismRow{"PasswordWithoutUserUsesCramMd5", {"PLAIN", "LOGIN", "CRAM-MD5", "OTP"}, "",
                     kPassword, "md5", {"CRAM-MD5"}},
        MechanismRow{"PasswordWithoutUserAndNoCramOrSkeyFails",
                     {"PLAIN", "LOGIN", "CRAM-SHA1", "OTP"}, "", kPassword, "md5", {}, false},
        MechanismRow{"NoAuthAdvertisedFails", {}, kUser, kPassword, "md5", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendEmail, RefusingServerFailsWithoutLeakingCredentials) {
  SmtpServerOptions o = Options(SmtpTls::Implicit, {"PLAIN", "LOGIN"});
  o.refuseAllAuth = true;
  SmtpServer server(o);
  ScopedEnv trust("SSL_CERT_FILE", server.CaFile());
  TSSLEmail mail;
  Aim(mail, server);
  std::string error = SendError(mail);
  EXPECT_NE(error.find("AUTH"), std::string::npos) << error;
  EXPECT_NE(error.find("535"), std::string::npos) << error;
  EXPECT_EQ(error.find(kPassword), std::string::npos) << error;
  // One refusal does not end the login: PLAIN and LOGIN are both tried before the client gives up.
  EXPECT_EQ(server.AuthAttempts().size(), 2u);
  EXPECT_TRUE(server.Messages().empty());
}

// Certificates that must be refused, before anything of the dialogue reaches the server.
struct CertificateRow {
  const char* name;
  SmtpCertificate certificate;
  // Changes what the client trusts, not what the server presents: these rows use a valid
  // certificate from a CA missing in the client's file.
  bool untrustedCa;
  std::string host;
  bool startTls;
  const char* reason;  // part of the error text
};

class RefusedCertificate : public ::testing::TestWithParam<CertificateRow> {};

TEST_P(RefusedCertificate, FailsBeforeAnyAuth) {
  const CertificateRow& row = GetParam();
  SmtpServerOptions o = Options(row.startTls ? SmtpTls::StartTls : SmtpTls::Implicit);
  o.certificate = row.certificate;
  if (row.startTls) o.port = 587;
  SmtpServer server(o);
  ScopedEnv trust("SSL_CERT_FILE",
                  row.untrustedCa ? SmtpServer::UntrustedCaFile() : server.CaFile());
  TSSLEmail mail;
  Aim(mail, server, row.host);
  std::string error = SendError(mail);
  // The reasons are OpenSSL's own verification messages. Checking them shows that the send failed
  // for the intended cause and not, for instance, because of a refused connection.
  EXPECT_NE(error.find(row.reason), std::string::npos) << error;
  EXPECT_TRUE(server.AuthAttempts().empty());
  EXPECT_TRUE(server.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tls, RefusedCertificate,
    ::testing::Values(
        CertificateRow{"UntrustedCa", SmtpCertificate::Valid, true, "localhost", false,
                       "unable to get local issuer certificate"},
        CertificateRow{"WrongHostName", SmtpCertificate::WrongName, false, "localhost", false,
                       "hostname mismatch"},
        CertificateRow{"WrongAddress", SmtpCertificate::WrongName, false, "127.0.0.1", false,
                       "IP address mismatch"},
        CertificateRow{"Expired", SmtpCertificate::Expired, false, "localhost", false,
                       "certificate has expired"},
        CertificateRow{"UntrustedCaStartTls", SmtpCertificate::Valid, true, "127.0.0.1", true,
                       "unable to get local issuer certificate"},
        CertificateRow{"ExpiredStartTls", SmtpCertificate::Expired, false, "localhost", true,
                       "certificate has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendEmail, SecondSendAfterAFailureWorksAndPropertiesStayUnchanged) {
  SmtpServer server(Options(SmtpTls::Implicit));
  TSSLEmail mail;
  Aim(mail, server);
  mail.edCCEmail("copy@example.test");
  {
    // The same client object is used with another trust file further down, so the later sends
    // succeed only if a send does not depend on what an earlier one loaded.
    ScopedEnv untrusted("SSL_CERT_FILE", SmtpServer::UntrustedCaFile());
    EXPECT_THROW(mail.SendEmail(), ESMTPError);
  }
  // A failed send must leave the settings as they were, or a retry would go out with different
  // data.
  EXPECT_EQ(mail.edSMTPServer(), "127.0.0.1");
  EXPECT_EQ(mail.edSMTPPort(), server.Port());
  EXPECT_EQ(mail.edUserName(), kUser);
  EXPECT_EQ(mail.edPassword(), kPassword);
  EXPECT_EQ(mail.edToEmail(), "maker@example.test");
  EXPECT_EQ(mail.edCCEmail(), "copy@example.test");
  EXPECT_EQ(mail.edBody(), (TStringList{"first line", "second line"}));
  EXPECT_TRUE(mail.edSSLConnection());

  mail.edPassword("wrong");
  {
    ScopedEnv trust("SSL_CERT_FILE", server.CaFile());
    EXPECT_THROW(mail.SendEmail(), ESMTPError);
    mail.edPassword(kPassword);
    ASSERT_NO_THROW(mail.SendEmail()) << server.Output();
    // A second success in a row shows that a finished session leaves nothing behind that blocks
    // the next one.
    ASSERT_NO_THROW(mail.SendEmail()) << server.Output();
  }
  // Four sends were made; the two that failed must have left no message.
  EXPECT_EQ(server.Messages().size(), 2u);
}

TEST(SendEmail, UnreachableServerFails) {
  int port = 0;
  {
    SmtpServer server(Options(SmtpTls::Implicit));
    // Borrows a port that was free a moment ago. Once the server is gone, connecting there is
    // refused at once instead of waiting for a timeout.
    port = server.Port();
  }  // stopped: nothing listens there any more
  TSSLEmail mail("127.0.0.1", port, kUser, kPassword);
  mail.edSenderEmail(kUser);
  mail.edToEmail("maker@example.test");
  std::string error = SendError(mail);
  EXPECT_NE(error.find("connect"), std::string::npos) << error;

  // The top-level domain "invalid" is reserved and does not resolve, so this fails one step
  // earlier than the case above, and the error must name that step.
  mail.edSMTPServer("no-such-host.invalid");
  error = SendError(mail);
  EXPECT_NE(error.find("resolve"), std::string::npos) << error;
}

}  // namespace
}  // namespace ruv::test
