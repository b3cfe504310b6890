// TSSLEmail against the real aiosmtpd server through a proxy that breaks the connection
// after N bytes in one direction, for N across the whole exchange (TLS handshake, greeting,
// EHLO, AUTH, MAIL, RCPT, DATA, the message, QUIT): a clean cut, or a stall in which nothing
// more is forwarded. Every case must end in time with the outcome that the bytes that got
// through decide: success exactly when the server's reply to the message reached the client,
// ESMTPError otherwise. Nothing may be left open or running, and the same instance must send
// again through a healthy path afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/IndySecureMailClient.h"
#include "tests/mail/support/fault_proxy.h"
#include "tests/support/smtp_server.h"

namespace ruv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "sender@example.test";
constexpr const char* kPassword = "Faults 4 the proxy";
constexpr auto kReplyTimeout = 2s;
// A case that has not ended by then hangs: each step waits at most kReplyTimeout, and after
// a reply went missing nothing else is waited for, apart from QUIT after a delivered message.
constexpr auto kHangGuard = 3 * kReplyTimeout + 3s;
constexpr size_t kEveryByteUpTo = 320;  // every N below this, then a stride and boundaries
constexpr size_t kStride = 29;
constexpr size_t kHealthyEvery = 8;

struct FaultRow {
  const char* name;
  bool tls;  // implicit TLS (port other than 587); plain text otherwise
  Direction direction;
  Fault fault;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

void Aim(TSSLEmail& mail, int port, bool tls) {
  mail.edSMTPServer("127.0.0.1");
  mail.edSMTPPort(port);
  mail.edSSLConnection(tls);
  mail.edUserName(kUser);
  mail.edPassword(kPassword);
  mail.edSenderName("RUV-Orbena Server");
  mail.edSenderEmail(kUser);
  mail.edToEmail("maker@example.test, second@example.test");
  mail.edSubject("Struktura dat RUV-Orbena");
  mail.edBody(TStringList{"Zapsané verze databáze", "----------------------", "DBVer: 57", "",
                          ".line starting with a dot", std::string(300, 'x')});
  mail.ReplyTimeout(kReplyTimeout);
}

struct Outcome {
  bool sent = false;
  std::string error;  // ESMTPError's text; "unexpected: ..." for anything else
  Clock::duration took{};
  bool hung = false;
};

// Ends a case that hangs by stopping its proxy, so the test reports it instead of waiting.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Outcome Run(TSSLEmail& mail, FaultProxy& proxy) {
    {
      std::lock_guard lock(mutex_);
      proxy_ = &proxy;
      fired_ = false;
      deadline_ = Clock::now() + kHangGuard;
    }
    changed_.notify_all();
    Outcome o;
    const auto start = Clock::now();
    try {
      mail.SendEmail();
      o.sent = true;
    } catch (const ESMTPError& e) {
      o.error = e.what();
    } catch (const std::exception& e) {
      o.error = std::string("unexpected: ") + e.what();
    }
    o.took = Clock::now() - start;
    std::lock_guard lock(mutex_);
    proxy_ = nullptr;
    o.hung = fired_;
    return o;
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (proxy_ && Clock::now() >= deadline_) {
        fired_ = true;
        proxy_->Stop();
        proxy_ = nullptr;
      }
      if (proxy_)
        changed_.wait_until(lock, deadline_);
      else
        changed_.wait(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  FaultProxy* proxy_ = nullptr;
  Clock::time_point deadline_;
  bool fired_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Polls a count until it is back at `expected` (a joined thread leaves /proc a moment later).
bool SettlesAt(size_t (*count)(), size_t expected) {
  for (int i = 0; i < 200 && count() != expected; ++i) std::this_thread::sleep_for(10ms);
  return count() == expected;
}

// The byte counts to break at in a stream with these unit ends: every one up to
// kEveryByteUpTo, then a stride, and around every unit boundary; for stalls (each of which
// waits out a timeout) only each boundary and the middle of each unit.
std::vector<size_t> BreakPoints(const ForwardedStream& s, Fault fault) {
  std::set<size_t> points;
  const size_t total = s.bytes.size();
  size_t begin = 0;
  for (size_t end : s.unitEnds) {
    if (fault == Fault::Stall) {
      points.insert({begin, (begin + end) / 2, end - 1});
    } else {
      for (size_t n : {begin, begin + 1, end - 1}) points.insert(n);
    }
    begin = end;
  }
  if (fault == Fault::Cut) {
    for (size_t n = 0; n < std::min(total, kEveryByteUpTo); ++n) points.insert(n);
    for (size_t n = kEveryByteUpTo; n < total; n += kStride) points.insert(n);
  }
  points.insert(total);  // the whole stream: the fault never strikes, or at its very end
  return {points.begin(), points.end()};
}

// The index of the unit from the server that carries its reply to the message: in plain text
// the line after "354"; with TLS the last data record but one (the one before "221").
size_t FinalReplyUnit(const ForwardedStream& s, bool tls) {
  if (!tls) {
    size_t begin = 0;
    for (size_t i = 0; i < s.unitEnds.size(); ++i) {
      if (s.bytes.compare(begin, 3, "354") == 0) return i + 1;
      begin = s.unitEnds[i];
    }
    return s.unitEnds.size();
  }
  std::vector<size_t> data;
  for (size_t i = 0; i < s.recordTypes.size(); ++i)
    if (s.recordTypes[i] == 23) data.push_back(i);
  return data.size() >= 2 ? data[data.size() - 2] : s.unitEnds.size();
}

class SmtpFaults : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    SmtpServerOptions o;
    o.tls = GetParam().tls ? SmtpTls::Implicit : SmtpTls::Plain;
    o.users = {{kUser, kPassword}};
    o.mechanisms = {"PLAIN", "LOGIN"};
    o.authRequired = true;
    server_ = std::make_unique<SmtpServer>(o);
    trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", server_->CaFile());
  }

  Framing framing() const { return GetParam().tls ? Framing::TlsRecords : Framing::Lines; }

  // One healthy exchange through a proxy that breaks nothing: the streams to break.
  void Record(ForwardedStream& toServer, ForwardedStream& toClient) {
    TSSLEmail mail;
    FaultProxy proxy(server_->Port(), {}, framing());
    Aim(mail, proxy.Port(), GetParam().tls);
    ASSERT_NO_THROW(mail.SendEmail()) << server_->Output();
    proxy.Stop();
    toServer = proxy.Stream(Direction::ToServer);
    toClient = proxy.Stream(Direction::ToClient);
    ASSERT_EQ(server_->Messages().size(), 1u);
  }

  // A send straight to the server, which must go through.
  void ExpectHealthySend(TSSLEmail& mail, const std::string& after) {
    Aim(mail, server_->Port(), GetParam().tls);
    const size_t before = server_->Messages().size();
    EXPECT_NO_THROW(mail.SendEmail()) << "after " << after << "\n" << server_->Output();
    EXPECT_GT(server_->Messages().size(), before) << "after " << after;
  }

  std::unique_ptr<SmtpServer> server_;
  std::unique_ptr<ScopedEnv> trust_;
};

TEST_P(SmtpFaults, EveryBreakEndsInTimeWithTheOutcomeTheBytesDecide) {
  const FaultRow& row = GetParam();
  ForwardedStream toServer, toClient;
  ASSERT_NO_FATAL_FAILURE(Record(toServer, toClient));
  const size_t finalUnit = FinalReplyUnit(toClient, row.tls);
  ASSERT_LT(finalUnit, toClient.unitEnds.size()) << "no reply to the message in the exchange";
  const std::vector<size_t> points =
      BreakPoints(row.direction == Direction::ToServer ? toServer : toClient, row.fault);

  struct Case {
    size_t n;
    Outcome outcome;
    bool expectSent = false;
    bool struck = false;
    long fdsLeft = 0;
  };
  std::vector<Case> cases;
  for (size_t n : points) cases.push_back({n, {}});

  const size_t fdsBefore = OpenFdCount();
  {
    Watchdog watchdog;  // its thread is there before the counts and gone after
    const size_t threadsBefore = ThreadCount();
    // Stalls wait out a timeout each, so they run side by side, each with its own instance;
    // cuts end at once and run one after the other on one instance.
    const size_t lanes = row.fault == Fault::Stall ? 16 : 1;
    std::vector<std::unique_ptr<Watchdog>> dogs;
    std::vector<std::thread> workers;
    std::mutex sendMutex;  // healthy sends one at a time, so each can be counted
    auto lane = [&](size_t first, Watchdog& dog) {
      TSSLEmail mail;
      for (size_t i = first; i < cases.size(); i += lanes) {
        Case& c = cases[i];
        const size_t fds = OpenFdCount();
        FaultProxy proxy(server_->Port(), {row.direction, row.fault, c.n}, framing());
        Aim(mail, proxy.Port(), row.tls);
        c.outcome = dog.Run(mail, proxy);
        proxy.Stop();
        // One lane alone: every case must give back each descriptor it took, at once.
        if (lanes == 1) c.fdsLeft = static_cast<long>(OpenFdCount()) - static_cast<long>(fds);
        c.struck = proxy.Struck();
        c.expectSent = proxy.Stream(Direction::ToClient).unitEnds.size() > finalUnit;
        // The instance that went through the break sends again (every few cases: the
        // instance keeps nothing between sends, and each healthy send costs a real exchange).
        if (i / lanes % kHealthyEvery == 0 || i + lanes >= cases.size()) {
          std::lock_guard lock(sendMutex);
          ExpectHealthySend(mail, std::string(row.name) + " after " + std::to_string(c.n));
        }
      }
    };
    if (lanes == 1) {
      lane(0, watchdog);
    } else {
      for (size_t l = 0; l < lanes; ++l) dogs.push_back(std::make_unique<Watchdog>());
      for (size_t l = 0; l < lanes; ++l) workers.emplace_back(lane, l, std::ref(*dogs[l]));
      for (auto& w : workers) w.join();
      dogs.clear();
    }
    EXPECT_TRUE(SettlesAt(ThreadCount, threadsBefore))
        << ThreadCount() << " threads, " << threadsBefore << " before";
  }
  EXPECT_TRUE(SettlesAt(OpenFdCount, fdsBefore))
      << OpenFdCount() << " open descriptors, " << fdsBefore << " before";

  // Where the break is sure to come. Near the end of a TLS stream it may not: a handshake
  // differs from the recorded one by a byte or two (signature lengths), and the closing
  // alert after the last data record is not always sent.
  const ForwardedStream& broken = row.direction == Direction::ToServer ? toServer : toClient;
  size_t certainBelow = broken.bytes.size();
  if (row.tls) {
    for (size_t i = 0; i < broken.recordTypes.size(); ++i)
      if (broken.recordTypes[i] == 23) certainBelow = broken.unitEnds[i];
    certainBelow -= std::min<size_t>(certainBelow, 8);
  }
  size_t sent = 0, failed = 0;
  Clock::duration longest{};
  for (const Case& c : cases) {
    const std::string at = std::string(row.name) + " after " + std::to_string(c.n) + " bytes";
    EXPECT_FALSE(c.outcome.hung) << at << ": hung";
    EXPECT_EQ(c.fdsLeft, 0) << at << ": descriptors left open";
    EXPECT_EQ(c.outcome.sent, c.expectSent) << at << ": " << c.outcome.error;
    if (!c.outcome.sent) {
      EXPECT_EQ(c.outcome.error.rfind("unexpected", 0), std::string::npos) << at;
      EXPECT_FALSE(c.outcome.error.empty()) << at;
      EXPECT_EQ(c.outcome.error.find(kPassword), std::string::npos) << at;
    }
    if (c.n < certainBelow) {
      EXPECT_TRUE(c.struck) << at;
    }
    (c.outcome.sent ? sent : failed)++;
    longest = std::max(longest, c.outcome.took);
  }
  std::cout << row.name << ": " << cases.size() << " cases (" << toServer.bytes.size()
            << " bytes to the server, " << toClient.bytes.size() << " to the client), " << sent
            << " sent, " << failed << " failed, longest "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
            << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, SmtpFaults,
    ::testing::Values(FaultRow{"PlainCutToServer", false, Direction::ToServer, Fault::Cut},
                      FaultRow{"PlainCutToClient", false, Direction::ToClient, Fault::Cut},
                      FaultRow{"PlainStallToServer", false, Direction::ToServer, Fault::Stall},
                      FaultRow{"PlainStallToClient", false, Direction::ToClient, Fault::Stall},
                      FaultRow{"TlsCutToServer", true, Direction::ToServer, Fault::Cut},
                      FaultRow{"TlsCutToClient", true, Direction::ToClient, Fault::Cut},
                      FaultRow{"TlsStallToServer", true, Direction::ToServer, Fault::Stall},
                      FaultRow{"TlsStallToClient", true, Direction::ToClient, Fault::Stall}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruv::test
