// Sends a 5 MB report body to the local aiosmtpd over implicit TLS with TSSLEmail and, in
// alternation, the same message with curl (smtps, AUTH, the server's CA), several rounds.
// Prints each round, the medians and, as its last line, "mail/curl: R" (ratio of medians).
//
// Environment: RUV_BENCH_ROUNDS (default 7), RUV_BENCH_MAIL_MB (default 5).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/IndySecureMailClient.h"
#include "mail/message.h"
#include "tests/support/smtp_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "sender@example.test";
constexpr const char* kPassword = "bench-password";
constexpr const char* kTo = "maker@example.test";
constexpr const char* kSubject = "Struktura dat RUV-Orbena";

int EnvInt(const char* name, int fallback) {
  // An unset or empty variable gives the fallback. Text that is not a number gives 0 through atoi,
  // which main then raises to 1.
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Lines like those of a structure report, up to `bytes` in all.
ruv::TStringList ReportBody(size_t bytes) {
  ruv::TStringList lines;
  size_t size = 0;
  // The size is tested before a line is added, so the last line may carry the total past the
  // limit. Each line counts two bytes more than its text, for the CRLF that ends it in a mail.
  for (int t = 0; size < bytes; ++t) {
    std::string head = "Tabulka TABULKA_" + std::to_string(t) + " (popis: účetní doklady)";
    lines.Add(head);
    size += head.size() + 2;
    for (int c = 0; c < 20 && size < bytes; ++c) {
      std::string line = "  SLOUPEC_" + std::to_string(c) + "  VARCHAR(" + std::to_string(20 + c) +
                         ")  NOT NULL  DEFAULT 'žluťoučký kůň'  -- sloupec č. " +
                         std::to_string(c);
      lines.Add(line);
      size += line.size() + 2;
    }
  }
  return lines;
}

// Takes its own copy, so sorting leaves the caller's round order alone. The list must not be
// empty, which main ensures by running at least one round. An even count gives the upper of the
// two middle values: {1, 2, 3, 4} gives v[2], that is 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a program without a shell; its output goes to `log`. Returns its exit status.
int Run(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  // The pointers borrow the strings in `args`, which must stay unchanged until the exec. The
  // const_cast only satisfies execvp's signature, and the null added after the loop ends the list.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // O_TRUNC starts the log afresh on every run, so after a failure it holds the output of the
    // failed run alone.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(argv[0], argv.data());
    // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, which exit would run and flush a second time; 127 is the shell's status for
    // a command not found.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so it is reported as 128, which the caller
  // treats as a failure like any other nonzero value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main() {
  const int rounds = std::max(1, EnvInt("RUV_BENCH_ROUNDS", 7));
  // The shift turns megabytes into bytes: 5 becomes 5 * 1048576 = 5242880. Zero and negative
  // settings count as 1.
  const size_t bytes = static_cast<size_t>(std::max(1, EnvInt("RUV_BENCH_MAIL_MB", 5))) << 20;

  ruv::test::SmtpServerOptions options;
  options.tls = ruv::test::SmtpTls::Implicit;
  options.users = {{kUser, kPassword}};
  options.mechanisms = {"PLAIN", "LOGIN"};
  ruv::test::SmtpServer server(options);
  // SSL_CERT_FILE is where OpenSSL looks for its default CA file. It is set before the first send;
  // curl is given the same file through --cacert.
  setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);

  const ruv::TStringList body = ReportBody(bytes);
  TSSLEmail mail("127.0.0.1", server.Port(), kUser, kPassword);
  mail.edSenderName("RUV-Orbena Server");
  mail.edSenderEmail(kUser);
  mail.edToEmail(kTo);
  mail.edSubject(kSubject);
  mail.edBody(body);

  // The same message for curl, as the mail client composes it.
  ruv::mail::MailMessage m;
  m.from = {"RUV-Orbena Server", kUser};
  m.sender = m.replyTo = kUser;
  m.to = {{"", kTo}};
  m.subject = kSubject;
  m.bodyLines = body.Lines();
  // Composed once, before any timing, so curl's part of a round covers starting the process and
  // sending a finished file, not building the message.
  const std::string text =
      ruv::mail::ComposeMessage(m, std::time(nullptr), ruv::mail::NewMessageId(kUser));
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("ruv-bench-mail-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string messageFile = (dir / "message.eml").string();
  const std::string curlLog = (dir / "curl.log").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl reads it. Binary mode keeps the line ends as composed.
  std::ofstream(messageFile, std::ios::binary) << text;

  const std::vector<std::string> curl = {
      "curl", "-sS", "--url", "smtps://127.0.0.1:" + std::to_string(server.Port()),
      "--mail-from", kUser, "--mail-rcpt", kTo, "--upload-file", messageFile,
      "--cacert", server.CaFile(), "--user", std::string(kUser) + ":" + kPassword};

  std::printf("message: %zu bytes (body %zu lines); rounds: %d\n", text.size(),
              static_cast<size_t>(body.Count()), rounds);
  std::vector<double> mailMs, curlMs;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    try {
      mail.SendEmail();
    } catch (const ESMTPError& e) {
      std::fprintf(stderr, "TSSLEmail failed: %s\n%s", e.what(), server.Output().c_str());
      return 1;
    }
    // One reading ends the mail interval and starts curl's, so the two timings adjoin. Curl's
    // includes fork, exec and the wait for its exit.
    auto t1 = Clock::now();
    if (Run(curl, curlLog) != 0) {
      std::ifstream log(curlLog);
      std::fprintf(stderr, "curl failed: %s\n",
                   std::string(std::istreambuf_iterator<char>(log), {}).c_str());
      return 1;
    }
    auto t2 = Clock::now();
    mailMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    curlMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    std::printf("round %d: mail %.1f ms, curl %.1f ms\n", r + 1, mailMs.back(), curlMs.back());
  }
  std::filesystem::remove_all(dir);

  const double mailMedian = Median(mailMs), curlMedian = Median(curlMs);
  std::printf("TSSLEmail median: %.1f ms\ncurl median:      %.1f ms\n", mailMedian, curlMedian);
  // Below 1 means TSSLEmail was faster: medians of 30 ms and 40 ms print 0.750.
  std::printf("mail/curl: %.3f\n", mailMedian / curlMedian);
  return 0;
}
