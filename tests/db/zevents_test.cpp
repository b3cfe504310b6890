// TZIBEventAlerter against the real server: events posted from another attachment reach the
// handler, the name set, more names than one event block holds, and stopping safely.
#include "db/ZIBEventAlerter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "db/ZQuery.h"
#include "tests/db/support/db_fixture.h"

namespace {
using namespace std::chrono_literals;

// Collects the reports of one alerter.
class Inbox {
 public:
  // The handler keeps a pointer to this Inbox and runs on the alerter's thread. The Inbox must
  // therefore outlive the alerter, which is why tests declare it first, and its state is touched
  // only under the mutex.
  TZEventAlert Handler() {
    return [this](TZIBEventAlerter*, const std::string& name, long count, bool& cancel) {
      std::lock_guard lock(mutex_);
      counts_[name] += count;
      ++reports_;
      if (name == cancelOn_) cancel = true;
      changed_.notify_all();
    };
  }
  // Waits until `name` has been reported at least `count` times in total.
  bool WaitFor(const std::string& name, long count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so a report that came before this call is not
    // missed. On a timeout the result is the condition's last value, false if the count is still
    // short.
    return changed_.wait_for(lock, limit, [&] { return counts_[name] >= count; });
  }
  long Count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  // Counts handler calls, not events: one call with a count of 2 raises this by 1 and the name's
  // total by 2.
  int Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void CancelOn(const std::string& name) {
    std::lock_guard lock(mutex_);
    cancelOn_ = name;
  }

 private:
  // Guards the counts, the number of reports and the name to cancel on, which the test and alerter
  // threads both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, long> counts_;
  int reports_ = 0;
  std::string cancelOn_;
};

// Holds two attachments to one database: alerters wait on listener while Post sends from poster,
// so an event has to travel through the server to be seen.
class EventsTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    // No tables are needed: the events are posted from a block of statements, not from a trigger.
    path = MakeDatabase("zevents", "");
    ASSERT_FALSE(path.empty());
    Attach(listener);
    Attach(poster);
  }
  void TearDown() override {
    // Disconnecting is harmless when a test has already done it, and ends any wait before the base
    // class tears down.
    listener.Disconnect();
    poster.Disconnect();
    FixtureDatabaseTest::TearDown();
  }
  void Attach(TZConnection& c) {
    ruv::test::PointAt(c, server, path, "WIN1250");
    c.Connect();
  }
  // Posts the events from the other attachment, in one committed transaction.
  void Post(const std::vector<std::string>& names) {
    // Firebird delivers events when the posting transaction commits. The names {"earlier", "x"}
    // give one block with two POST_EVENT lines, so both go out together.
    TZQuery q(&poster);
    q.SQL.Add("EXECUTE BLOCK AS BEGIN");
    for (const auto& n : names) q.SQL.Add("  POST_EVENT '" + n + "';");
    q.SQL.Add("END");
    q.ExecSQL();
  }

  std::string path;
  TZConnection listener, poster;
};

TEST_F(EventsTest, StartsUnregisteredAndRefusesWithoutConnectionOrNames) {
  TZIBEventAlerter alerter(&listener);
  EXPECT_FALSE(alerter.Registered());
  EXPECT_FALSE(alerter.AutoRegister);
  // The connection is open here, so the missing names alone cause the refusal; the second alerter
  // below has a name but no connection.
  EXPECT_THROW(alerter.RegisterEvents(), EZSQLException);  // no names
  EXPECT_FALSE(alerter.Registered());
  TZConnection closed;
  TZIBEventAlerter offline(&closed);
  offline.AddEvent("x");
  EXPECT_THROW(offline.RegisterEvents(), EZSQLException);
  EXPECT_FALSE(offline.Registered());
  alerter.UnRegisterEvents();  // nothing to stop
}

TEST_F(EventsTest, NamesAreASetInOrder) {
  TZIBEventAlerter alerter(&listener);
  for (const char* n : {"b", "a", "b", "B", "a"}) alerter.AddEvent(n);
  // Duplicates are dropped, the first occurrence sets the position, and case matters: b, a, b, B,
  // a leaves b, a, B.
  EXPECT_EQ(alerter.Events(), (std::vector<std::string>{"b", "a", "B"}));
  alerter.ClearEvents();
  EXPECT_TRUE(alerter.Events().empty());
}

TEST_F(EventsTest, PostedEventReachesTheHandlerOnlyForItsName) {
  Inbox inbox;
  TZIBEventAlerter alerter(&listener);
  alerter.OnEventAlert = inbox.Handler();
  // A name never posted before and one posted before anybody waited.
  const std::string fresh = ruv::test::UniqueName("fresh");
  // Gives "earlier" a history before registration, so a starting count taken for news would show
  // up as a report.
  Post({"earlier"});
  alerter.AddEvent(fresh);
  alerter.AddEvent("earlier");
  alerter.AddEvent("quiet");
  alerter.RegisterEvents();
  EXPECT_TRUE(alerter.Registered());
  // A wrong report would arrive from another thread, so it is given time to appear before the
  // count is read.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox.Reports(), 0) << "the counts at registration are not events";

  Post({fresh});
  ASSERT_TRUE(inbox.WaitFor(fresh, 1));
  Post({"earlier", fresh});
  ASSERT_TRUE(inbox.WaitFor("earlier", 1));
  // Totals accumulate over both posts: one from the first and one from the second make 2. WaitFor
  // accepts more than that, so the exact count is checked afterwards.
  ASSERT_TRUE(inbox.WaitFor(fresh, 2));
  EXPECT_EQ(inbox.Count("quiet"), 0);
  EXPECT_EQ(inbox.Count(fresh), 2);
}

TEST_F(EventsTest, MoreNamesThanOneEventBlockHolds) {
  Inbox inbox;
  TZIBEventAlerter alerter(&listener);
  alerter.OnEventAlert = inbox.Handler();
  for (int i = 0; i < 40; ++i) alerter.AddEvent("ev" + std::to_string(i));
  alerter.RegisterEvents();
  // Names from the start, middle and end of the list. At 15 names to a block, the limit of
  // isc_event_block, they fall into the first, second and third.
  Post({"ev0", "ev17", "ev39"});
  EXPECT_TRUE(inbox.WaitFor("ev0", 1));
  EXPECT_TRUE(inbox.WaitFor("ev17", 1));
  EXPECT_TRUE(inbox.WaitFor("ev39", 1));
  EXPECT_EQ(inbox.Count("ev1"), 0);
}

TEST_F(EventsTest, RegisteringAgainRestartsWithTheEnlargedSet) {
  Inbox inbox;
  TZIBEventAlerter alerter(&listener);
  alerter.OnEventAlert = inbox.Handler();
  alerter.AddEvent("one");
  alerter.RegisterEvents();
  alerter.AddEvent("two");
  alerter.RegisterEvents();
  EXPECT_TRUE(alerter.Registered());
  Post({"one", "two"});
  EXPECT_TRUE(inbox.WaitFor("one", 1));
  EXPECT_TRUE(inbox.WaitFor("two", 1));
  // A second report for "one" from a wait left over from the first registration would come in this
  // pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox.Count("one"), 1) << "the first registration no longer waits";
}

// The server's first report gives the counts a wait starts from; a post that lands before it
// must still be reported, so registering returns only once the start is known. Many short
// rounds make the race likely on a busy machine.
TEST_F(EventsTest, APostRightAfterRegisteringIsAlwaysReported) {
  for (int round = 0; round < 60; ++round) {
    Inbox inbox;
    TZIBEventAlerter alerter(&listener);
    alerter.OnEventAlert = inbox.Handler();
    // Four names are used in turn, so from the fifth round on the name has been posted before, and
    // fresh and repeated names are both tried.
    const std::string name = "right_after_" + std::to_string(round % 4);
    alerter.AddEvent(name);
    alerter.RegisterEvents();
    Post({name});
    ASSERT_TRUE(inbox.WaitFor(name, 1, 5s)) << "round " << round;
  }
}

TEST_F(EventsTest, StoppingEndsReports) {
  struct Row {
    const char* how;
    std::function<void(TZIBEventAlerter&, TZConnection&)> stop;
  } rows[] = {
      {"UnRegisterEvents", [](TZIBEventAlerter& a, TZConnection&) { a.UnRegisterEvents(); }},
      {"Disconnect", [](TZIBEventAlerter&, TZConnection& c) { c.Disconnect(); }},
  };
  for (const auto& r : rows) {
    // The Disconnect row leaves the listener closed, so a row placed after it needs a new
    // attachment.
    if (!listener.Connected()) Attach(listener);
    Inbox inbox;
    TZIBEventAlerter alerter(&listener);
    alerter.OnEventAlert = inbox.Handler();
    alerter.AddEvent("s");
    alerter.RegisterEvents();
    Post({"s"});
    // Shows that reports do arrive before the stop, otherwise the silence afterwards would prove
    // nothing.
    ASSERT_TRUE(inbox.WaitFor("s", 1)) << r.how;
    r.stop(alerter, listener);
    EXPECT_FALSE(alerter.Registered()) << r.how;
    // The poster has its own attachment and can still post after the listener has disconnected.
    Post({"s"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(inbox.Count("s"), 1) << r.how;
  }
}

TEST_F(EventsTest, HandlerCanCancelAndUnregisterFromItsOwnThread) {
  Inbox inbox;
  TZIBEventAlerter alerter(&listener);
  alerter.OnEventAlert = inbox.Handler();
  inbox.CancelOn("stop");
  alerter.AddEvent("stop");
  alerter.RegisterEvents();
  Post({"stop"});
  ASSERT_TRUE(inbox.WaitFor("stop", 1));
  // The handler wakes WaitFor before it returns, and cancel can take effect only after that, so
  // the test polls for up to 50 times 20 ms, one second.
  for (int i = 0; i < 50 && alerter.Registered(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alerter.Registered());

  TZIBEventAlerter self(&listener);
  bool seen = false;
  self.OnEventAlert = [&](TZIBEventAlerter* sender, const std::string&, long, bool&) {
    seen = true;
    // Called on the alerter's own thread, so stopping must not wait for that thread to finish, or
    // it would wait for itself.
    sender->UnRegisterEvents();
  };
  self.AddEvent("self");
  self.RegisterEvents();
  Post({"self"});
  // No WaitFor precedes this loop, so its 500 rounds, ten seconds, must also cover the arrival of
  // the event.
  for (int i = 0; i < 500 && self.Registered(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(self.Registered());
}

// Alerters created, fed and destroyed while events keep arriving: nothing may touch a freed
// alerter (run under the sanitizers to see it).
TEST_F(EventsTest, DestroyingWhileEventsArriveIsSafe) {
  std::atomic<bool> posting{true};
  // The storm runs on an attachment of its own, so the thread shares no connection with the rest
  // of the test.
  TZConnection busy;
  Attach(busy);
  std::thread poster([&] {
    TZQuery q(&busy);
    q.SQL.Add("EXECUTE BLOCK AS BEGIN POST_EVENT 'storm'; END");
    while (posting) q.ExecSQL();
  });
  // Raised on alerter threads, hence atomic, and declared outside the loop so that it outlives
  // each alerter.
  std::atomic<long> total{0};
  for (int round = 0; round < 20; ++round) {
    TZIBEventAlerter alerter(&listener);
    alerter.OnEventAlert = [&](TZIBEventAlerter*, const std::string&, long count, bool&) {
      total += count;
    };
    alerter.AddEvent("storm");
    alerter.RegisterEvents();
    // The pauses run through 0, 5, 10 and 15 ms, so alerters are destroyed at different moments,
    // some right after registering.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round % 4)));
  }
  posting = false;
  // The thread must be joined before busy is destroyed, since it still uses that connection;
  // destroying a joinable std::thread would also end the program.
  poster.join();
  // A short round may see no event, so reports are required only over the 20 rounds together.
  EXPECT_GT(total.load(), 0);
}

}  // namespace
