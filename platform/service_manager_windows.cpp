// The real service control manager.
#include <windows.h>

#include <string>

#include "platform/service_manager.h"
#include "platform/utf16.h"

namespace ruv::platform {
namespace {

// Forwards to the Win32 functions and keeps no state. ScHandle is an integer wide enough for a
// pointer, so an SC_HANDLE survives the casts both ways, and a null handle becomes 0, the "no
// handle" value.
class WindowsServiceManager : public ServiceManager {
 public:
  ScHandle OpenSCManager(const std::string& machineName, std::uint32_t access) override {
    std::wstring machine = Utf16(machineName);  // an empty text, not a null pointer
    // The null database name selects the default, the active services database.
    return reinterpret_cast<ScHandle>(OpenSCManagerW(machine.c_str(), nullptr, access));
  }
  ScHandle OpenService(ScHandle manager, const std::string& serviceName,
                       std::uint32_t access) override {
    std::wstring name = Utf16(serviceName);
    return reinterpret_cast<ScHandle>(
        OpenServiceW(reinterpret_cast<SC_HANDLE>(manager), name.c_str(), access));
  }
  bool QueryServiceStatus(ScHandle service, std::uint32_t& currentState) override {
    SERVICE_STATUS status{};
    // The leading :: reaches the Win32 function; without it the name would find this method. On
    // failure currentState keeps its old value.
    if (!::QueryServiceStatus(reinterpret_cast<SC_HANDLE>(service), &status)) return false;
    currentState = status.dwCurrentState;
    return true;
  }
  bool CloseServiceHandle(ScHandle handle) override {
    return ::CloseServiceHandle(reinterpret_cast<SC_HANDLE>(handle)) != 0;
  }
};

}  // namespace

std::shared_ptr<ServiceManager> SystemServiceManager() {
  return std::make_shared<WindowsServiceManager>();
}

}  // namespace ruv::platform
