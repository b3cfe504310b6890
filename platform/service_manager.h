// The service control manager, as TFirebird's service check asks it.
//
// On Windows this is the real service control manager (OpenSCManagerW, OpenServiceW,
// QueryServiceStatus, CloseServiceHandle). Elsewhere a stand-in answers for the Firebird
// server service "FirebirdServerDefaultInstance": it counts as running (state 4) when the
// guardian process fbguard runs together with its server process, as the init script's
// status check sees it; any other service is not installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ruv::platform {

using ScHandle = std::uintptr_t;  // 0: no handle
inline constexpr std::uint32_t kScManagerConnect = 0x0001;   // SC_MANAGER_CONNECT
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;  // SERVICE_QUERY_STATUS
inline constexpr std::uint32_t kServiceRunning = 4;           // SERVICE_RUNNING

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // machineName empty: the local machine. 0 when the manager cannot be opened.
  virtual ScHandle OpenSCManager(const std::string& machineName, std::uint32_t access) = 0;
  // 0 when the service cannot be opened (not installed, no rights).
  virtual ScHandle OpenService(ScHandle manager, const std::string& serviceName,
                               std::uint32_t access) = 0;
  // False when the status cannot be read; otherwise currentState is dwCurrentState (1-7).
  virtual bool QueryServiceStatus(ScHandle service, std::uint32_t& currentState) = 0;
  virtual bool CloseServiceHandle(ScHandle handle) = 0;
};

// The system's service manager (see above).
std::shared_ptr<ServiceManager> SystemServiceManager();

}  // namespace ruv::platform
