// TFirebird: whether the Firebird server service runs.
#include "db/dm_Firebird.h"

bool TFirebird::IsServiceRunning() {
  return QueryServiceState("", kServiceName) == ruv::platform::kServiceRunning;
}

// The service's current state, or 0 when the manager, the service or its status cannot be
// had. Only the rights needed to read the state are asked, and every handle opened is closed.
std::uint32_t TFirebird::QueryServiceState(const std::string& AMachine,
                                           const std::string& AServiceName) {
  if (!services_) return 0;
  ruv::platform::ScHandle manager =
      services_->OpenSCManager(AMachine, ruv::platform::kScManagerConnect);
  if (!manager) return 0;
  std::uint32_t state = 0;
  ruv::platform::ScHandle service =
      services_->OpenService(manager, AServiceName, ruv::platform::kServiceQueryStatus);
  if (service) {
    std::uint32_t current = 0;
    if (services_->QueryServiceStatus(service, current)) state = current;
    services_->CloseServiceHandle(service);
  }
  services_->CloseServiceHandle(manager);
  return state;
}
