// The test SMTP server checked with an independent client (curl), so that the mail client's
// tests stand on a server known to speak the protocol and record what it received.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/firebird_server.h"  // UniqueName
#include "tests/support/smtp_server.h"

namespace ruv::test {
namespace {

// Drives the curl program against the test SMTP server and compares what curl was told to send
// with what the server recorded. A test starts a server from its options, writes a message file,
// builds a curl command line around the server's port and CA file, and runs it to the end before
// it asks the server for messages and login attempts. One parameterised test covers the accepted
// logins in three TLS modes; the plain tests cover refused logins and certificates that curl must
// reject.
struct CurlResult {
  int status = -1;
  std::string output;
};

// The arguments pass through the shell that popen starts. Options -sS drop the progress meter but
// keep error texts, and 2>&1 puts those into the output that a failed assertion prints.
CurlResult RunCurl(const std::string& args) {
  CurlResult r;
  FILE* p = popen(("curl -sS " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // The pipe has been read to its end by now, so curl cannot be stuck on a full pipe while pclose
  // waits. The value is a wait status, not the bare exit code: 0 still means success, but exit
  // code 7 arrives as 1792 (7 * 256). The initial -1 remains when popen fails.
  r.status = pclose(p);
  return r;
}

// The message curl uploads, in a file of its own (tests run in parallel processes).
struct MessageFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / (UniqueName("ruv-smtp-test-msg") + ".eml");
  MessageFile() {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it. The line that begins with a dot makes the transfer exercise SMTP
    // dot-stuffing: the sender doubles that dot and the receiver must take one away again.
    std::ofstream(path, std::ios::binary) << "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n";
  }
  ~MessageFile() { std::filesystem::remove(path); }
  std::string str() const { return path.string(); }
};

struct CurlRow {
  const char* name;
  SmtpTls tls;
  std::vector<std::string> mechanisms;
  const char* curlAuth;  // --login-options value
  const char* expectedMechanism;
};

// The fixture holds no state; each row starts its own server and writes its own message file.
class SmtpTestServerWithCurl : public ::testing::TestWithParam<CurlRow> {};

TEST_P(SmtpTestServerWithCurl, AcceptsAndRecordsTheMessage) {
  const CurlRow& row = GetParam();
  SmtpServerOptions o;
  o.tls = row.tls;
  o.users = {{"user@example.test", "s3cret"}};
  o.mechanisms = row.mechanisms;
  SmtpServer server(o);
  MessageFile message;

  std::string url = (row.tls == SmtpTls::Implicit ? "smtps://127.0.0.1:" : "smtp://127.0.0.1:") +
                    std::to_string(server.Port());
  std::string args = "--url " + url + " --mail-from a@example.test --mail-rcpt b@example.test " +
                     "--mail-rcpt c@example.test --upload-file " + message.str() +
                     " --user user@example.test:s3cret --login-options AUTH=" + row.curlAuth;
  // Curl checks the certificate against this CA file alone, so the run also shows that the
  // certificate is accepted for 127.0.0.1.
  if (row.tls != SmtpTls::Plain) args += " --cacert " + server.CaFile();
  if (row.tls == SmtpTls::StartTls) args += " --ssl-reqd";
  CurlResult r = RunCurl(args);
  // An ASSERT, because the checks below make no sense without a finished transfer. The size check
  // further down likewise guards the index 0.
  ASSERT_EQ(r.status, 0) << r.output << server.Output();

  auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mailFrom, "a@example.test");
  EXPECT_EQ(messages[0].rcptTos, (std::vector<std::string>{"b@example.test", "c@example.test"}));
  // Equal to the file byte for byte: the doubled dot is gone and the end-of-data line is not part
  // of the message.
  EXPECT_EQ(messages[0].data, "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n");
  EXPECT_EQ(messages[0].authMechanism, row.expectedMechanism);
  EXPECT_EQ(messages[0].authUser, "user@example.test");
  EXPECT_EQ(messages[0].tls, row.tls != SmtpTls::Plain);
  // The server offers TLS 1.3 (which the mail client's own tests rely on when they see 1.2).
  EXPECT_EQ(messages[0].tlsVersion, row.tls == SmtpTls::Plain ? "" : "TLSv1.3");
  auto attempts = server.AuthAttempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_TRUE(attempts[0].success);
}

// The row's name becomes the end of the test name, as in .../StartTlsLogin, so googletest needs
// names that are unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, SmtpTestServerWithCurl,
    ::testing::Values(CurlRow{"ImplicitPlain", SmtpTls::Implicit, {"PLAIN"}, "PLAIN", "PLAIN"},
                      CurlRow{"StartTlsLogin", SmtpTls::StartTls, {"LOGIN"}, "LOGIN", "LOGIN"},
                      CurlRow{"PlainCramMd5", SmtpTls::Plain, {"CRAM-MD5"}, "CRAM-MD5",
                              "CRAM-MD5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpTestServer, RefusesWrongPasswordAndRefuseAll) {
  // Each round has a single cause of refusal: first a wrong password on a normal server, then the
  // right password on a server that refuses every login. A new server per round keeps the attempt
  // count at one.
  for (bool refuseAll : {false, true}) {
    SmtpServerOptions o;
    o.users = {{"u", "right"}};
    o.mechanisms = {"PLAIN"};
    o.refuseAllAuth = refuseAll;
    SmtpServer server(o);
    MessageFile message;
    CurlResult r = RunCurl("--url smtps://127.0.0.1:" + std::to_string(server.Port()) +
                           " --cacert " + server.CaFile() + " --mail-from a@x.test --mail-rcpt " +
                           "b@x.test --upload-file " + message.str() + " --user u:" +
                           (refuseAll ? "right" : "wrong"));
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(server.Messages().empty());
    auto attempts = server.AuthAttempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_FALSE(attempts[0].success);
  }
}

// The first two servers are checked with their own CA file, which leaves the date or the name as
// the reason to fail. The last one has default options and is checked with a different CA file,
// which leaves trust as the reason.
TEST(SmtpTestServer, CertificatesFailVerificationAsIntended) {
  MessageFile message;
  for (auto cert : {SmtpCertificate::Expired, SmtpCertificate::WrongName}) {
    SmtpServerOptions o;
    o.certificate = cert;
    SmtpServer server(o);
    CurlResult r = RunCurl("--url smtps://localhost:" + std::to_string(server.Port()) +
                           " --cacert " + server.CaFile() + " --mail-from a@x.test --mail-rcpt " +
                           "b@x.test --upload-file " + message.str());
    EXPECT_NE(r.status, 0) << r.output;
  }
  SmtpServer server;
  CurlResult r = RunCurl("--url smtps://localhost:" + std::to_string(server.Port()) +
                         " --cacert " + SmtpServer::UntrustedCaFile() +
                         " --mail-from a@x.test --mail-rcpt b@x.test --upload-file " +
                         message.str());
  EXPECT_NE(r.status, 0) << r.output;
}

}  // namespace
}  // namespace ruv::test
