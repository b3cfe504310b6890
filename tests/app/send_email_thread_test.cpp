// The mail worker against a real SMTP server (aiosmtpd, TLS from the first byte, AUTH):
// what arrives, what a refusing server and bad copy addresses give, and that every worker
// frees itself and lets nothing escape its thread.
#include "app/core/send_email_thread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruv_build_config.h"
#include "tests/support/received_mail.h"
#include "tests/support/smtp_server.h"

namespace {

using ruv::app::DeliverySettings;
using ruv::test::MailAddress;
using ruv::test::ParseAddressList;
using ruv::test::ParseReceivedMail;
using ruv::test::ScopedEnv;
using ruv::test::SmtpServer;
using ruv::test::SmtpServerOptions;

constexpr const char* kSender = "odesilatel@example.test";
constexpr const char* kPassword = "Heslo 123:ž";
constexpr const char* kRecipient = "tvurce@example.test";

// A worker that is expected to end; a hang guard only, not a measure of speed.
constexpr auto kPatience = std::chrono::seconds(120);

const std::vector<std::string> kReport = {
    "Verze databáze: 2.15",
    "",
    ".řádek začínající tečkou",
    "Popis: první\r\ndruhý",  // a multi-line column description
    std::string(1500, 'x'),   // longer than an SMTP line may be
    "Znaky: Ж € 中",
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
  return out;
}

// Counts the workers of this kind that have been freed.
class CountedWorker : public TSendEmailThread {
 public:
  static inline std::atomic<int> freed{0};
  explicit CountedWorker(const DeliverySettings& s) : TSendEmailThread(s) {}
  ~CountedWorker() override { ++freed; }
};

// Its work fails in a way the mail client never would.
class ThrowingWorker : public TSendEmailThread {
 public:
  explicit ThrowingWorker(const DeliverySettings& s) : TSendEmailThread(s) {}

 protected:
  void Execute() override { throw std::logic_error("unexpected"); }
};

// Threads of this process, from /proc.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

class SendEmailThreadTest : public ::testing::Test {
 protected:
  // A worker's thread ends just after it handed over its outcome. The process must not end
  // before that thread has: its per-thread library state (OpenSSL's random generator) would
  // be caught half freed and reported as leaked.
  void TearDown() override {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() > threadsAtStart_ && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const size_t threadsAtStart_ = ThreadCount();
  void StartServer(SmtpServerOptions o = {}) {
    trust_.reset();  // restores the variable before the next server's CA is set
    server_.reset();
    o.users = {{kSender, kPassword}};
    o.authRequired = true;
    server_ = std::make_unique<SmtpServer>(o);
    trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", server_->CaFile());
  }

  DeliverySettings Settings() const {
    DeliverySettings s;
    s.senderEmail = kSender;
    s.senderPassword = kPassword;
    s.recipientEmail = kRecipient;
    s.smtpServer = "localhost";
    s.smtpPort = server_ ? server_->Port() : 465;
    return s;
  }

  // Starts the worker and waits for its outcome. Returns nothing when it never came.
  static std::optional<bool> Run(TSendEmailThread* worker) {
    auto outcome = std::make_shared<std::promise<bool>>();
    auto future = outcome->get_future();
    worker->OnFinished([outcome](bool uspech) { outcome->set_value(uspech); });
    worker->Start();
    if (future.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  std::optional<bool> Send(const std::string& copy,
                           const std::vector<std::string>& lines = kReport) {
    TSendEmailThread* worker = TSendEmailThread::Create(Settings());
    worker->PrijemceKopie(copy);
    for (const auto& line : lines) worker->AddMail(line);
    return Run(worker);
  }

  std::unique_ptr<SmtpServer> server_;
  std::unique_ptr<ScopedEnv> trust_;
};

TEST(DeliverySettings, FromBuildTakesTheBuildsValuesAndImplicitTlsPort) {
  DeliverySettings s = DeliverySettings::FromBuild();
  EXPECT_EQ(s.senderEmail, ruv::build::kMailSender);
  EXPECT_EQ(s.senderPassword, ruv::build::kMailPassword);
  EXPECT_EQ(s.recipientEmail, ruv::build::kMailRecipient);
  EXPECT_EQ(s.smtpServer, ruv::build::kMailSmtpHost);
  EXPECT_EQ(s.smtpPort, 465);
}

// The label shows a lone CR as a line break; a CR LF would show an extra empty line on the
// original controls.
TEST(OutcomeTexts, FailureIsTwoSentencesJoinedByOneCarriageReturn) {
  EXPECT_STREQ(ruv::app::kSendingText, "Odesílám mail se strukturou dat...");
  EXPECT_STREQ(ruv::app::kSentText, "Mail úspěšně odeslán. Můžete ukončit aplikaci.");
  EXPECT_STREQ(ruv::app::kNotSentText,
               "E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání mailu."
               "\r"
               "Uložte data jako soubor a odešlete prosím jako přílohu z vaší adresy.");
}

// The values at creation reach the server: sender name and account, subject, the login.
TEST_F(SendEmailThreadTest, MailsTheReportToTheMakerAndTheCopy) {
  StartServer();
  ASSERT_EQ(Send("kopie@example.test"), true) << server_->Output();
  EXPECT_EQ(TSendEmailThread::Running(), 0);

  auto messages = server_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  EXPECT_TRUE(m.tls);
  EXPECT_EQ(m.authUser, kSender);
  EXPECT_EQ(m.mailFrom, kSender);
  EXPECT_EQ(m.rcptTos, (std::vector<std::string>{kRecipient, "kopie@example.test"}));

  auto mail = ParseReceivedMail(m.data);
  EXPECT_EQ(ParseAddressList(mail.Header("From").value_or("")),
            (std::vector<MailAddress>{{"RUV-Orbena Server", kSender}}));
  EXPECT_EQ(ParseAddressList(mail.Header("Sender").value_or("")),
            (std::vector<MailAddress>{{"", kSender}}));
  EXPECT_EQ(ParseAddressList(mail.Header("Reply-To").value_or("")),
            (std::vector<MailAddress>{{"", kSender}}));
  EXPECT_EQ(ParseAddressList(mail.Header("To").value_or("")),
            (std::vector<MailAddress>{{"", kRecipient}}));
  EXPECT_EQ(ParseAddressList(mail.Header("Cc").value_or("")),
            (std::vector<MailAddress>{{"", "kopie@example.test"}}));
  EXPECT_EQ(mail.Header("Subject"), "Struktura dat RUV-Orbena");
  EXPECT_EQ(mail.HeaderCount("Bcc"), 0);
  EXPECT_EQ(mail.HeaderCount("X-Priority"), 0);  // normal priority writes none
  auto contentType = mail.Header("Content-Type").value_or("");
  EXPECT_NE(contentType.find("text/plain"), std::string::npos) << contentType;
  EXPECT_NE(contentType.find("UTF-8"), std::string::npos) << contentType;
  EXPECT_EQ(mail.body, Joined(kReport));
}

TEST_F(SendEmailThreadTest, PropertiesReplaceTheValuesAtCreation) {
  StartServer();
  DeliverySettings wrong;  // nothing usable: the properties must carry the whole send
  wrong.smtpServer = "no-such-host.invalid";
  wrong.smtpPort = 1;
  TSendEmailThread* worker = TSendEmailThread::Create(wrong);
  worker->SMTPServer("127.0.0.1");
  worker->SMTPPort(server_->Port());
  worker->OdesilatelEmail(kSender);
  worker->OdesilatelHeslo(kPassword);
  worker->OdesilatelJmeno("Stanice 7");
  worker->PrijemceEmail("jiny@example.test");
  worker->Predmet("Jiný předmět");
  worker->AddMail("jediný řádek");
  ASSERT_EQ(Run(worker), true) << server_->Output();

  auto messages = server_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcptTos, (std::vector<std::string>{"jiny@example.test"}));
  auto mail = ParseReceivedMail(messages[0].data);
  EXPECT_EQ(ParseAddressList(mail.Header("From").value_or("")),
            (std::vector<MailAddress>{{"Stanice 7", kSender}}));
  EXPECT_EQ(mail.HeaderCount("Cc"), 0);
  // The subject is not ASCII, so it travels as encoded words: only its presence is checked.
  EXPECT_EQ(mail.HeaderCount("Subject"), 1);
  EXPECT_EQ(mail.body, "jediný řádek");
}

TEST_F(SendEmailThreadTest, EmptyReportIsStillSent) {
  StartServer();
  ASSERT_EQ(Send("", {}), true) << server_->Output();
  auto messages = server_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ParseReceivedMail(messages[0].data).body, "");
}

// Whatever the user typed into the copy field: either a send that names exactly the valid
// addresses, or a failure that sends nothing; never a line break on the wire.
TEST_F(SendEmailThreadTest, CopyFieldAsTyped) {
  struct Row {
    const char* what;
    std::string copy;
    bool sent;
    std::vector<std::string> copies;  // the Cc addresses when sent
  };
  const std::vector<Row> rows = {
      {"empty", "", true, {}},
      {"one address", "kopie@example.test", true, {"kopie@example.test"}},
      {"two addresses", "a@example.test, b@example.test", true,
       {"a@example.test", "b@example.test"}},
      {"blanks around", "  kopie@example.test ", true, {"kopie@example.test"}},
      {"several commas", ",a@example.test,, b@example.test,", true,
       {"a@example.test", "b@example.test"}},
      {"with a name", "Jan Novák <kopie@example.test>", true, {"kopie@example.test"}},
      {"blank inside", "jan novak@example.test", false, {}},
      {"no domain", "kopie", false, {}},
      {"semicolons", "a@example.test; b@example.test", false, {}},
      {"one bad of two", "a@example.test, @example.test", false, {}},
      {"CR LF and a command", "kopie@example.test\r\nRCPT TO:<cizi@example.test>", false, {}},
      {"LF and a header", "kopie@example.test\nBcc: cizi@example.test", false, {}},
      {"CR alone", "kopie@example.test\rDATA", false, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    StartServer();
    ASSERT_EQ(Send(r.copy), r.sent) << server_->Output();
    auto messages = server_->Messages();
    if (!r.sent) {
      EXPECT_TRUE(messages.empty());
      // Refused before connecting: not even the login reached the server.
      EXPECT_TRUE(server_->AuthAttempts().empty());
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    std::vector<std::string> envelope = {kRecipient};
    envelope.insert(envelope.end(), r.copies.begin(), r.copies.end());
    EXPECT_EQ(messages[0].rcptTos, envelope);
    auto mail = ParseReceivedMail(messages[0].data);
    std::vector<std::string> cc;
    for (const auto& a : ParseAddressList(mail.Header("Cc").value_or(""))) cc.push_back(a.address);
    EXPECT_EQ(cc, r.copies);
    EXPECT_EQ(mail.HeaderCount("Cc"), r.copies.empty() ? 0 : 1);
  }
}

TEST_F(SendEmailThreadTest, RefusedLoginFails) {
  SmtpServerOptions o;
  o.refuseAllAuth = true;
  StartServer(o);
  EXPECT_EQ(Send("kopie@example.test"), false);
  EXPECT_TRUE(server_->Messages().empty());
  EXPECT_FALSE(server_->AuthAttempts().empty());  // it did try, and was refused
}

TEST_F(SendEmailThreadTest, WrongPasswordFails) {
  StartServer();
  TSendEmailThread* worker = TSendEmailThread::Create(Settings());
  worker->OdesilatelHeslo("not the password");
  worker->AddMail("x");
  EXPECT_EQ(Run(worker), false);
  EXPECT_TRUE(server_->Messages().empty());
}

// A server whose certificate is not trusted never sees the password.
TEST_F(SendEmailThreadTest, UntrustedServerFailsBeforeTheLogin) {
  StartServer();
  ScopedEnv untrusted("SSL_CERT_FILE", SmtpServer::UntrustedCaFile());
  EXPECT_EQ(Send(""), false);
  EXPECT_TRUE(server_->AuthAttempts().empty());
  EXPECT_TRUE(server_->Messages().empty());
}

TEST_F(SendEmailThreadTest, NoServerListeningFails) {
  // A port that was free a moment ago and that nobody listens on.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(s);
  DeliverySettings settings = Settings();
  settings.smtpServer = "127.0.0.1";
  settings.smtpPort = ntohs(a.sin_port);
  TSendEmailThread* worker = TSendEmailThread::Create(settings);
  worker->AddMail("x");
  EXPECT_EQ(Run(worker), false);
}

TEST_F(SendEmailThreadTest, EveryWorkerFreesItselfBeforeItsOutcomeArrives) {
  StartServer();
  CountedWorker::freed = 0;
  for (bool succeed : {true, false}) {
    DeliverySettings s = Settings();
    if (!succeed) s.senderPassword = "wrong";
    auto* worker = new CountedWorker(s);
    worker->AddMail("x");
    int freedBefore = CountedWorker::freed;
    auto outcome = std::make_shared<std::promise<int>>();
    auto future = outcome->get_future();
    worker->OnFinished([outcome](bool) { outcome->set_value(CountedWorker::freed); });
    worker->Start();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(future.get(), freedBefore + 1) << (succeed ? "success" : "failure");
  }
  EXPECT_EQ(TSendEmailThread::Running(), 0);
}

TEST_F(SendEmailThreadTest, AnErrorInTheWorkIsAFailureNotACrash) {
  auto* worker = new ThrowingWorker(Settings());
  EXPECT_EQ(Run(worker), false);
  EXPECT_EQ(TSendEmailThread::Running(), 0);
}

// The receiver's own error must not end the program: the thread goes on to its end, which
// the release of the receiver's callback shows.
TEST_F(SendEmailThreadTest, AnErrorInTheReceiverStaysInTheThread) {
  struct Released {
    explicit Released(std::shared_ptr<std::promise<void>> d) : done(std::move(d)) {}
    Released(const Released&) = delete;
    ~Released() { done->set_value(); }
    std::shared_ptr<std::promise<void>> done;
  };
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto* worker = new ThrowingWorker(Settings());
  auto released = std::make_shared<Released>(done);
  worker->OnFinished([released](bool) { throw std::runtime_error("receiver failed"); });
  released.reset();
  worker->Start();
  EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
}

// Workers share nothing: several at once each deliver their own message.
TEST_F(SendEmailThreadTest, SeveralWorkersAtOnce) {
  StartServer();
  constexpr int kWorkers = 4;
  std::vector<std::future<bool>> outcomes;
  for (int i = 0; i < kWorkers; ++i) {
    TSendEmailThread* worker = TSendEmailThread::Create(Settings());
    worker->Predmet("report " + std::to_string(i));
    worker->AddMail("line of report " + std::to_string(i));
    auto outcome = std::make_shared<std::promise<bool>>();
    outcomes.push_back(outcome->get_future());
    worker->OnFinished([outcome](bool uspech) { outcome->set_value(uspech); });
    worker->Start();
  }
  for (auto& f : outcomes) {
    ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(f.get()) << server_->Output();
  }
  std::vector<std::string> bodies;
  for (const auto& m : server_->Messages())
    bodies.push_back(ParseReceivedMail(m.data).body);
  std::sort(bodies.begin(), bodies.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kWorkers; ++i) expected.push_back("line of report " + std::to_string(i));
  EXPECT_EQ(bodies, expected);
}

}  // namespace
