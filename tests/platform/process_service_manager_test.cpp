// The Linux stand-in for the service manager, over a fake process table and the real one.
#include "platform/process_service_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;
using ruv::platform::ProcessServiceManager;
using ruv::platform::ScHandle;

constexpr const char* kService = "FirebirdServerDefaultInstance";

// A /proc-like folder with the given processes (pid -> comm).
class FakeProc {
 public:
  explicit FakeProc(const std::vector<std::pair<std::string, std::string>>& processes) {
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for several tables within one program.
    root_ = fs::temp_directory_path() /
            ("fakeproc_" + std::to_string(::getpid()) + "_" + std::to_string(++count_));
    fs::create_directories(root_);
    for (const auto& [pid, comm] : processes) {
      fs::create_directories(root_ / pid);
      // An empty comm makes a process folder without the file. The temporary stream is closed at
      // the end of the statement, so the content is on disk before the constructor returns. The
      // newline matches what the kernel writes.
      if (!comm.empty()) std::ofstream(root_ / pid / "comm") << comm << "\n";
    }
  }
  // The folder goes away with the object, so a FakeProc must outlive the queries of the manager
  // that reads it.
  ~FakeProc() { fs::remove_all(root_); }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
  static inline int count_ = 0;
};

// The state the stand-in reports for the Firebird service, or 0 when it cannot be had.
std::uint32_t StateOf(ProcessServiceManager& m) {
  // Every handle that was opened is closed on each path, so callers can expect OpenHandleCount to
  // be 0 afterwards.
  ScHandle manager = m.OpenSCManager("", ruv::platform::kScManagerConnect);
  if (!manager) return 0;
  std::uint32_t state = 0;
  ScHandle service = m.OpenService(manager, kService, ruv::platform::kServiceQueryStatus);
  if (service) {
    // 0 is neither of the states the tests expect, so a failed query cannot pass for a result.
    if (!m.QueryServiceStatus(service, state)) state = 0;
    m.CloseServiceHandle(service);
  }
  m.CloseServiceHandle(manager);
  return state;
}

TEST(ProcessServiceManagerTest, RunningOnlyWithGuardianAndServer) {
  // State 4 is running and 1 is stopped, numbered as in the Windows service API. Running needs
  // both a guardian and one of the server names, matched as whole names, in folders whose name is
  // a process id.
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> processes;
    std::uint32_t state;
  } rows[] = {
      {"guardian and server", {{"1", "init"}, {"4819", "fbguard"}, {"4820", "firebird"}}, 4},
      {"older server names", {{"10", "fbguard"}, {"11", "fb_smp_server"}}, 4},
      {"classic server", {{"10", "fbguard"}, {"11", "fb_inet_server"}}, 4},
      {"server alone (run as a plain program)", {{"4820", "firebird"}}, 1},
      {"guardian alone", {{"4819", "fbguard"}}, 1},
      {"nothing", {{"1", "init"}}, 1},
      {"names only in non-process entries", {{"self", "fbguard"}, {"net", "firebird"}}, 1},
      {"a process without comm", {{"12", ""}, {"13", "fbguard"}, {"14", "firebird"}}, 4},
      {"similar names", {{"5", "fbguard2"}, {"6", "firebird-x"}}, 1},
  };
  for (const auto& r : rows) {
    FakeProc proc(r.processes);
    ProcessServiceManager m(proc.Root());
    EXPECT_EQ(StateOf(m), r.state) << r.what;
    EXPECT_EQ(m.OpenHandleCount(), 0u) << r.what;
  }
}

TEST(ProcessServiceManagerTest, HandlesAndRefusals) {
  FakeProc proc({{"1", "fbguard"}, {"2", "firebird"}});
  ProcessServiceManager m(proc.Root());
  EXPECT_EQ(m.OpenSCManager("otherhost", 1), 0u);  // only the local machine
  ScHandle manager = m.OpenSCManager("", 1);
  ASSERT_NE(manager, 0u);
  EXPECT_EQ(m.OpenService(manager, "OtherService", 4), 0u);  // not installed
  // A number that was not handed out must be refused, not taken for the manager.
  EXPECT_EQ(m.OpenService(manager + 1000, kService, 4), 0u);  // not a manager handle
  ScHandle service = m.OpenService(manager, kService, 4);
  ASSERT_NE(service, 0u);
  // Only the manager and the service are counted: the three refused opens above left nothing
  // behind.
  EXPECT_EQ(m.OpenHandleCount(), 2u);
  std::uint32_t state = 0;
  // Handles have a kind: one that is valid for the manager still fails where a service is
  // expected.
  EXPECT_FALSE(m.QueryServiceStatus(manager, state));  // a manager is no service
  EXPECT_TRUE(m.QueryServiceStatus(service, state));
  EXPECT_EQ(state, 4u);
  EXPECT_TRUE(m.CloseServiceHandle(service));
  // A closed handle stays invalid, so a second close and a later query both report failure.
  EXPECT_FALSE(m.CloseServiceHandle(service));  // already closed
  EXPECT_FALSE(m.QueryServiceStatus(service, state));
  EXPECT_TRUE(m.CloseServiceHandle(manager));
  EXPECT_EQ(m.OpenHandleCount(), 0u);
}

TEST(ProcessServiceManagerTest, MissingProcessFolderIsNotRunning) {
  ProcessServiceManager m("/nonexistent/proc");
  // The state is 1 and not 0: opening the manager and the service still succeeds, and a missing
  // process table means that nothing runs.
  EXPECT_EQ(StateOf(m), 1u);
}

// The real process table: the test servers run Firebird under its guardian.
TEST(ProcessServiceManagerTest, RealServerIsRunning) {
  if (!std::getenv("RUV_TEST_FB_USER")) {
    if (std::getenv("RUV_TEST_REQUIRE_SERVERS")) FAIL() << "RUV_TEST_FB_* not set";
    GTEST_SKIP() << "no Firebird test server started";
  }
  // Without an argument the manager looks at the real process table, so guardian and server must
  // be visible on the machine that runs the test.
  ProcessServiceManager m;
  EXPECT_EQ(StateOf(m), 4u);
  EXPECT_EQ(m.OpenHandleCount(), 0u);
}

}  // namespace
