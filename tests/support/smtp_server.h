// A real SMTP server for the tests: tests/servers/smtp_server.py (Debian's aiosmtpd, run by
// /usr/bin/python3) on 127.0.0.1, with a throw-away CA and server certificates made at test
// time with the openssl CLI.
//
//   ruv::test::SmtpServerOptions o;
//   o.tls = ruv::test::SmtpTls::Implicit;
//   o.users = {{"user@example.test", "secret"}};
//   o.mechanisms = {"PLAIN", "LOGIN"};
//   ruv::test::SmtpServer server(o);                       // throws when it cannot start
//   ruv::test::ScopedEnv trust("SSL_CERT_FILE", server.CaFile());
//   ... send to 127.0.0.1 (or "localhost") on server.Port() ...
//   auto messages = server.Messages();                    // envelope, raw DATA, AUTH used
//
// The server records an event before it sends the reply that belongs to it, so a client that
// has seen "250" after DATA (or "235" after AUTH) finds the record already there.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ruv::test {

enum class SmtpTls {
  Implicit,  // TLS from the first byte (as on port 465)
  StartTls,  // plain greeting, STARTTLS required before AUTH and MAIL (as on port 587)
  Plain,     // no TLS at all
};

enum class SmtpCertificate {
  Valid,      // issued by CaFile() for localhost and 127.0.0.1
  Expired,    // issued by CaFile() for localhost and 127.0.0.1, expired long ago
  WrongName,  // issued by CaFile() for wrong-name.invalid only
};

struct SmtpUser {
  std::string name;
  std::string password;
};

// One-time password challenge the server sends (OTP: algorithm md4, md5 or sha1; SKEY is
// always md4).
struct SmtpOtpChallenge {
  std::string algorithm = "md5";
  int sequence = 499;
  std::string seed = "ke1234";
};

struct SmtpServerOptions {
  SmtpTls tls = SmtpTls::Implicit;
  SmtpCertificate certificate = SmtpCertificate::Valid;
  int port = 0;  // 0: a free port; e.g. 587 to exercise the client's STARTTLS-on-587 rule
  std::vector<SmtpUser> users;
  // Mechanisms named in the EHLO AUTH line, in this order; empty: no AUTH line. Implemented:
  // PLAIN, LOGIN, CRAM-MD5, CRAM-SHA1, OTP, SKEY; any other name is announced and answered 504.
  std::vector<std::string> mechanisms = {"PLAIN", "LOGIN"};
  bool refuseAllAuth = false;  // every AUTH attempt fails with 535
  bool authRequired = false;   // MAIL before a successful AUTH gets 530
  SmtpOtpChallenge otp;                                   // challenge of AUTH OTP
  SmtpOtpChallenge skey{"md4", 95, "Qa58308"};            // challenge of AUTH SKEY
};

struct SmtpAuthAttempt {
  std::string mechanism;  // as the client named it, upper case
  std::string user;       // the user the client gave ("" when none could be read)
  bool success = false;
};

struct SmtpReceivedMessage {
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  std::string data;           // raw DATA bytes after dot-unstuffing, CR LF line ends kept
  std::string authMechanism;  // mechanism of the session's successful AUTH, "" when none
  std::string authUser;
  bool tls = false;           // whether the session ran over TLS
  std::string tlsVersion;     // e.g. "TLSv1.2"; "" without TLS
  std::string ehlo;           // the name the client greeted with
};

class SmtpServer {
 public:
  // Starts the server and waits until it listens. Throws std::runtime_error (with the
  // server's output) when it cannot start. A fixed port that is in use is waited for (up to a
  // minute), so tests that need port 587 may run in parallel.
  explicit SmtpServer(SmtpServerOptions options = {});
  ~SmtpServer();  // stops the server (SIGTERM, then waits for it)
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int Port() const { return port_; }
  const std::string& Host() const { return host_; }  // "127.0.0.1"
  // The CA that issued the server's certificate: point the client at it with SSL_CERT_FILE.
  const std::string& CaFile() const;
  // A CA that issued nothing this server uses: a client trusting only it must refuse the server.
  static const std::string& UntrustedCaFile();

  std::vector<SmtpReceivedMessage> Messages() const;
  std::vector<SmtpAuthAttempt> AuthAttempts() const;
  std::string Output() const;  // the server's stderr so far, for diagnostics

  // True when nothing else listens on 127.0.0.1:port (e.g. before asking for 587).
  static bool PortFree(int port);

 private:
  bool Start(std::string& failure);  // one attempt; false with the reason on failure

  SmtpServerOptions options_;
  std::string host_ = "127.0.0.1";
  std::string dir_;  // this server's folder: config, spool, log
  int port_ = 0;
  int pid_ = -1;
};

// Sets an environment variable for the scope, restoring the old value (or its absence) after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ruv::test
