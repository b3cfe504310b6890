// Helpers for the structure report tests: a sink that records what the report does, a service
// manager whose Firebird service runs or not on request, and settings for a test database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/nastaveni.h"
#include "app/core/structure_report.h"
#include "platform/service_manager.h"
#include "tests/support/firebird_server.h"

namespace ruv::test {

// Records every call of the report. When watching a close guard, also notes whether the guard
// was down at every call.
class ReportRecorder : public app::ReportSink {
 public:
  void ClearReport() override;
  void AppendLine(const std::string& line) override;
  void SetProgressMax(int maximum) override;
  void SetProgressPosition(int position) override;
  void SetReportButtonsEnabled(bool enabled) override;

  void WatchCloseGuard(const bool* allowExit) { allowExit_ = allowExit; }
  // Forgets the calls, keeps the lines and the last states (as a window keeps its controls).
  void ForgetCalls();

  std::vector<std::string> lines;
  std::optional<int> progressMax;
  std::optional<int> progressPosition;
  std::optional<bool> buttonsEnabled;
  // Calls in order, e.g. "clear", "max 3", "pos 0", "buttons on"; lines are not logged here.
  std::vector<std::string> calls;
  bool guardUpAtSomeCall = false;

 private:
  void Note(std::string call);
  const bool* allowExit_ = nullptr;
};

// The Firebird server service runs while `running` is true. Records the machine names asked.
class ReportServices : public platform::ServiceManager {
 public:
  bool running = true;
  std::vector<std::string> machinesAsked;

  platform::ScHandle OpenSCManager(const std::string& machineName, std::uint32_t access) override;
  platform::ScHandle OpenService(platform::ScHandle manager, const std::string& serviceName,
                                 std::uint32_t access) override;
  bool QueryServiceStatus(platform::ScHandle service, std::uint32_t& currentState) override;
  bool CloseServiceHandle(platform::ScHandle handle) override;
};

// Discovered settings that reach `databasePath` (a file in server.dir) on the test server.
TDatabazeSetup ReportSetupFor(const FirebirdServer& server, const std::string& databasePath);

// The lines of one table's section of a report: from its "Struktura tabulky NAME:" line to the
// empty line that ends it (header and hyphens included); empty when the table is not there.
std::vector<std::string> ReportTableSection(const std::vector<std::string>& report,
                                            const std::string& table);
// Only the column rows of that section.
std::vector<std::string> ReportColumnRows(const std::vector<std::string>& report,
                                          const std::string& table);

}  // namespace ruv::test
