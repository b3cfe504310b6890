// The machine's own network addresses and reverse name resolution, from the system's stack.
//
// Windows: GetAdaptersAddresses and GetNameInfoW, each call holding Winsock for its own
// duration (WSAStartup before, WSACleanup after, also when the call fails).
// POSIX: getifaddrs and getnameinfo.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ruv::platform {

enum class AddressFamily { IPv4, IPv6 };

struct LocalAddress {
  std::string address;  // numeric text: "192.0.2.2", "fe80::1" (no zone suffix)
  AddressFamily family = AddressFamily::IPv4;
  bool loopback = false;  // the address belongs to a loopback adapter
};

// A failure of the network stack, with the stack's own error text and code (an EAI_* code or
// errno on POSIX, a Winsock or Win32 error code on Windows).
class NetworkError : public std::runtime_error {
 public:
  NetworkError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The unicast addresses of all network adapters, in the order the system reports its adapters
// and, within an adapter, in the order of its addresses. Loopback adapters are included and
// marked. Raises NetworkError when the list cannot be read.
std::vector<LocalAddress> LocalAddresses();

// The host name registered for a numeric IPv4 address ("127.0.0.1" -> "localhost"). A name is
// required: when none can be found, or the text is not a dotted IPv4 address, raises
// NetworkError with the stack's error text.
std::string HostNameOfIPv4(const std::string& address);

}  // namespace ruv::platform
