// TFirebird::IsServiceRunning over a recording service manager that fails at each step in turn.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "db/dm_Firebird.h"

namespace {
using ruv::platform::ScHandle;

// Records every call; `failAt` makes one step fail, `state` is what the status reports.
class RecordingServiceManager : public ruv::platform::ServiceManager {
 public:
  // kNone lets all steps succeed. The other values name the one step that fails, and a failing
  // step still records its call first.
  enum class Step { kNone, kManager, kService, kStatus };
  Step failAt = Step::kNone;
  std::uint32_t state = 4;

  // `name` holds the machine or service name. Status and close calls store "" and 0 instead, so a
  // close doesn't say which handle it was for.
  struct Call {
    std::string what, name;
    std::uint32_t access;
  };
  std::vector<Call> calls;
  // Handles given out and not yet closed. Opening adds one and closing erases it, so an empty set
  // at the end of a check means that each opened handle was closed.
  std::set<ScHandle> open;

  ScHandle OpenSCManager(const std::string& machineName, std::uint32_t access) override {
    calls.push_back({"manager", machineName, access});
    // 0 is the failure result and is not put into `open`, so using or closing it afterwards fails
    // the test.
    if (failAt == Step::kManager) return 0;
    return Open();
  }
  ScHandle OpenService(ScHandle manager, const std::string& serviceName,
                       std::uint32_t access) override {
    calls.push_back({"service", serviceName, access});
    EXPECT_TRUE(open.count(manager)) << "service opened on a handle that is not open";
    if (failAt == Step::kService) return 0;
    return Open();
  }
  bool QueryServiceStatus(ScHandle service, std::uint32_t& currentState) override {
    calls.push_back({"status", "", 0});
    EXPECT_TRUE(open.count(service));
    if (failAt == Step::kStatus) return false;
    // Written only on success. After a failed query the caller's variable keeps what it held, so
    // the caller must go by the return value.
    currentState = state;
    return true;
  }
  bool CloseServiceHandle(ScHandle handle) override {
    calls.push_back({"close", "", 0});
    // erase() returns how many elements it removed: 1 for an open handle, 0 for one already closed
    // or not given out. A double close is caught here.
    EXPECT_EQ(open.erase(handle), 1u) << "closing a handle that is not open";
    return true;
  }

 private:
  ScHandle Open() {
    ScHandle h = next_++;
    open.insert(h);
    return h;
  }
  // Starts above 0 so that no handle looks like a failure, and counts up so that handles differ:
  // the manager gets 0x100 and the service 0x101.
  ScHandle next_ = 0x100;
};

TEST(ServiceCheckTest, EveryStepFailingAndEveryState) {
  using Step = RecordingServiceManager::Step;
  // The expected calls hold one "close" per handle obtained: none when the manager fails, one when
  // the service fails, two once both are open, even if the status can't be read. Only state 4
  // counts as running.
  struct Row {
    const char* what;
    Step failAt;
    std::uint32_t state;
    bool running;
    std::vector<std::string> calls;
  } rows[] = {
      {"manager cannot be opened", Step::kManager, 4, false, {"manager"}},
      {"service not installed", Step::kService, 4, false, {"manager", "service", "close"}},
      {"status cannot be read", Step::kStatus, 4, false,
       {"manager", "service", "status", "close", "close"}},
      {"stopped", Step::kNone, 1, false, {"manager", "service", "status", "close", "close"}},
      {"start pending", Step::kNone, 2, false, {"manager", "service", "status", "close", "close"}},
      {"stop pending", Step::kNone, 3, false, {"manager", "service", "status", "close", "close"}},
      {"running", Step::kNone, 4, true, {"manager", "service", "status", "close", "close"}},
      {"continue pending", Step::kNone, 5, false,
       {"manager", "service", "status", "close", "close"}},
      {"pause pending", Step::kNone, 6, false, {"manager", "service", "status", "close", "close"}},
      {"paused", Step::kNone, 7, false, {"manager", "service", "status", "close", "close"}},
  };
  for (const auto& r : rows) {
    // A new recorder for each row, so calls and open handles start empty. The test keeps its own
    // shared pointer to read the record after the check.
    auto services = std::make_shared<RecordingServiceManager>();
    services->failAt = r.failAt;
    services->state = r.state;
    TFirebird fb(services);
    // Slot 2 differs from the slot a new module starts on, so a check that reset the index would
    // show below.
    fb.FirebirdIndex(2);
    EXPECT_EQ(fb.IsServiceRunning(), r.running) << r.what;
    std::vector<std::string> calls;
    for (const auto& c : services->calls) calls.push_back(c.what);
    EXPECT_EQ(calls, r.calls) << r.what;
    EXPECT_TRUE(services->open.empty()) << r.what << ": a handle was left open";
    // Only the rights needed to read the state, on the local machine, for the one service.
    ASSERT_FALSE(services->calls.empty());
    EXPECT_EQ(services->calls[0].name, "") << r.what;
    EXPECT_EQ(services->calls[0].access, 1u) << r.what;  // SC_MANAGER_CONNECT
    // When the manager can't be opened there is only one call, and calls[1] would be out of range.
    if (services->calls.size() > 1) {
      EXPECT_EQ(services->calls[1].name, "FirebirdServerDefaultInstance");
      EXPECT_EQ(services->calls[1].access, 4u);  // SERVICE_QUERY_STATUS
    }
    // The module's state is not touched.
    EXPECT_EQ(fb.FirebirdIndex(), 2);
    EXPECT_EQ(fb.Setting(2).LastError, 0);
  }
}

TEST(ServiceCheckTest, MissingServiceManagerIsNotRunning) {
  // With no manager to ask, the answer must be false, without dereferencing the null pointer.
  TFirebird fb(nullptr);
  EXPECT_FALSE(fb.IsServiceRunning());
}

}  // namespace
