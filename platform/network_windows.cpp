// Winsock and the IP helper API. winsock2.h comes before every other Windows header.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/network.h"

namespace ruv::platform {
namespace {

// Converts in two passes, one to measure and one to fill. The length -1 means zero-terminated
// input, and the count then includes the terminator.
std::string Utf8(const wchar_t* wide) {
  if (!wide || !*wide) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // 0 is a failure and 1 is the terminator alone.
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  // Cuts off the terminator: for "abc" n is 4 and the text ends 3 long.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The system's text for a Winsock or Win32 error code, without the trailing line break.
std::string ErrorText(int code) {
  // With ALLOCATE_BUFFER the system allocates the text and stores its address here, which is why
  // the pointer's own address is passed under a cast. The memory must go back through LocalFree.
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? Utf8(buffer) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "Error " + std::to_string(code);
  return text;
}

// Holds Winsock for the duration of one call.
class WinsockSession {
 public:
  // When this throws, the destructor does not run, so WSACleanup is called only for a WSAStartup
  // that succeeded.
  WinsockSession() {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) throw NetworkError("The network stack cannot be started: " + ErrorText(rc), rc);
  }
  ~WinsockSession() { WSACleanup(); }
  // A copy would call WSACleanup a second time for one WSAStartup.
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
};

// Takes AF_INET or AF_INET6 only; another family would be read as sockaddr_in6, so callers filter
// first. Returns empty text when the conversion fails.
std::string NumericText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw =
      sa->sa_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  if (!inet_ntop(sa->sa_family, raw, text, sizeof text)) return {};
  return text;
}

}  // namespace

std::vector<LocalAddress> LocalAddresses() {
  WinsockSession session;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // ULONGLONG elements keep the adapter records aligned as the API expects.
  std::vector<ULONGLONG> buffer(16 * 1024 / sizeof(ULONGLONG));
  // Starts as "too small" so that the loop is entered.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The adapter set can grow between two calls, so a size just reported may already be short; four
  // tries bound the loop.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    // size now holds the bytes needed, and the extra element covers the remainder of the division:
    // 20001 bytes give 2500 + 1 elements, or 20008 bytes.
    if (rc == ERROR_BUFFER_OVERFLOW) buffer.resize(size / sizeof(ULONGLONG) + 1);
  }
  std::vector<LocalAddress> result;
  // A machine without addresses gives an empty list, not an error.
  if (rc == ERROR_NO_DATA) return result;
  if (rc != NO_ERROR)
    throw NetworkError("Local addresses cannot be read: " + ErrorText(static_cast<int>(rc)),
                       static_cast<int>(rc));

  // The records are linked by pointers into buffer, so it must stay unchanged during the walk. The
  // results hold their own text.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* sa = unicast->Address.lpSockaddr;
      if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      LocalAddress address;
      address.address = NumericText(sa);
      if (address.address.empty()) continue;
      address.family = sa->sa_family == AF_INET ? AddressFamily::IPv4 : AddressFamily::IPv6;
      address.loopback = loopback;
      result.push_back(std::move(address));
    }
  }
  return result;
}

std::string HostNameOfIPv4(const std::string& address) {
  WinsockSession session;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw NetworkError("Not an IPv4 address: \"" + address + "\"", WSAEINVAL);

  wchar_t host[NI_MAXHOST] = {};
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, NI_MAXHOST, nullptr, 0,
                   NI_NAMEREQD) != 0) {
    // The code is read first, before ErrorText makes further system calls and before the session's
    // WSACleanup runs on the way out.
    int code = WSAGetLastError();
    throw NetworkError("Reverse lookup of " + address + " failed: " + ErrorText(code), code);
  }
  return Utf8(host);
}

}  // namespace ruv::platform
