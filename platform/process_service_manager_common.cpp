/*
 * Answers service queries from the process table. A caller opens a manager handle, opens the one
 * known service with it, asks for the state and closes both handles. Both kinds of handle are
 * drawn from one counter, and the mutex guards that counter and the two sets. The state is not
 * cached: each query reads the table again.
 */
#include "platform/process_service_manager.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace ruv::platform {
namespace fs = std::filesystem;

namespace {
constexpr const char* kFirebirdService = "FirebirdServerDefaultInstance";
constexpr std::uint32_t kServiceStopped = 1;
}  // namespace

ProcessServiceManager::ProcessServiceManager(fs::path procRoot) : procRoot_(std::move(procRoot)) {}

ScHandle ProcessServiceManager::OpenSCManager(const std::string& machineName, std::uint32_t) {
  if (!machineName.empty()) return 0;  // only the local machine is known here
  std::lock_guard lock(mutex_);
  ScHandle h = next_++;
  managers_.insert(h);
  return h;
}

ScHandle ProcessServiceManager::OpenService(ScHandle manager, const std::string& serviceName,
                                            std::uint32_t) {
  std::lock_guard lock(mutex_);
  if (!managers_.count(manager) || serviceName != kFirebirdService) return 0;
  ScHandle h = next_++;
  services_.insert(h);
  return h;
}

bool ProcessServiceManager::QueryServiceStatus(ScHandle service, std::uint32_t& currentState) {
  {
    // The lock covers just the handle check, so reading the process table does not hold up other
    // callers.
    std::lock_guard lock(mutex_);
    if (!services_.count(service)) return false;
  }
  bool running = ProcessRuns({"fbguard"}) &&
                 ProcessRuns({"firebird", "fb_smp_server", "fb_inet_server", "fbserver"});
  currentState = running ? kServiceRunning : kServiceStopped;
  return true;
}

bool ProcessServiceManager::CloseServiceHandle(ScHandle handle) {
  std::lock_guard lock(mutex_);
  // A number is in at most one set, so the sum is 1 for an open handle and 0 for an unknown or
  // already closed one. Closing a manager leaves its service handles open.
  return managers_.erase(handle) + services_.erase(handle) > 0;
}

size_t ProcessServiceManager::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return managers_.size() + services_.size();
}

// A process runs when a numeric entry of the process table has one of the names as its comm.
bool ProcessServiceManager::ProcessRuns(const std::set<std::string>& names) const {
  std::error_code ec;
  // A table that cannot be read ends the loop and counts as "not running".
  for (fs::directory_iterator it(procRoot_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    // A process may end during the scan; its comm then fails to open or read and the entry is
    // passed over.
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (comm && std::getline(comm, name) && names.count(name)) return true;
  }
  return false;
}

}  // namespace ruv::platform
