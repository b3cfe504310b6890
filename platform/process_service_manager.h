// The stand-in service manager on systems without a service control manager: the Firebird
// server service runs when the process table (a /proc-style folder) holds both the guardian
// fbguard and its server process (firebird, or fb_smp_server / fb_inet_server of older
// packages). Handles are small numbers that must be closed like real ones.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

#include "platform/service_manager.h"

namespace ruv::platform {

class ProcessServiceManager : public ServiceManager {
 public:
  explicit ProcessServiceManager(std::filesystem::path procRoot = "/proc");

  ScHandle OpenSCManager(const std::string& machineName, std::uint32_t access) override;
  ScHandle OpenService(ScHandle manager, const std::string& serviceName,
                       std::uint32_t access) override;
  bool QueryServiceStatus(ScHandle service, std::uint32_t& currentState) override;
  bool CloseServiceHandle(ScHandle handle) override;

  // Handles opened and not yet closed (for leak checks).
  size_t OpenHandleCount() const;

 private:
  bool ProcessRuns(const std::set<std::string>& names) const;

  std::filesystem::path procRoot_;
  mutable std::mutex mutex_;
  std::set<ScHandle> managers_, services_;
  ScHandle next_ = 1;
};

}  // namespace ruv::platform
