/*
 * Reads the machine's addresses with getifaddrs and regroups them by adapter, and resolves an IPv4
 * address to a name with getnameinfo. Failures leave as NetworkError carrying the code, which is
 * captured before any message text is built, since building text may change errno.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/network.h"

namespace ruv::platform {
namespace {

// Lets unique_ptr free the whole list on each way out, also when building the result throws.
struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// "eth0:1" (an address label) belongs to the adapter "eth0".
std::string AdapterName(const char* name) {
  std::string adapter = name ? name : "";
  return adapter.substr(0, adapter.find(':'));
}

// The caller must filter the family first: anything but AF_INET is read as sockaddr_in6. Empty
// text means the conversion failed.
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
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    int err = errno;
    throw NetworkError(std::string("Local addresses cannot be read: ") + std::strerror(err), err);
  }
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);

  // getifaddrs lists the adapters (their link entries, in index order) before their addresses,
  // and the addresses family by family; the rank of an adapter's first appearance gives the
  // adapter order, by which the addresses are then grouped.
  std::vector<std::string> adapters;
  struct Ranked {
    size_t rank;
    LocalAddress address;
  };
  std::vector<Ranked> found;
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    std::string adapter = AdapterName(entry->ifa_name);
    auto at = std::find(adapters.begin(), adapters.end(), adapter);
    // For a new adapter `at` is end(), so the rank equals the index push_back then gives it. With
    // lo and eth0 seen, the ranks are 0 and 1, and "eth0:1" finds 1 again. This runs before the
    // family test below, so an entry without an IP address still fixes its adapter's place.
    size_t rank = static_cast<size_t>(at - adapters.begin());
    if (at == adapters.end()) adapters.push_back(adapter);

    const sockaddr* sa = entry->ifa_addr;
    if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
    LocalAddress address;
    address.address = NumericText(sa);
    if (address.address.empty()) continue;
    address.family = sa->sa_family == AF_INET ? AddressFamily::IPv4 : AddressFamily::IPv6;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.push_back({rank, std::move(address)});
  }
  // The sort must be stable, as equal ranks have to keep the order in which the system listed the
  // addresses.
  std::stable_sort(found.begin(), found.end(),
                   [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });

  std::vector<LocalAddress> result;
  result.reserve(found.size());
  for (auto& item : found) result.push_back(std::move(item.address));
  return result;
}

std::string HostNameOfIPv4(const std::string& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw NetworkError("Not an IPv4 address: \"" + address + "\"", EINVAL);

  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD turns a missing name into an error; without it the numeric address would come back
  // as the name.
  int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                       nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    // EAI_SYSTEM only says that the real reason is in errno.
    int code = rc == EAI_SYSTEM ? errno : rc;
    std::string text = rc == EAI_SYSTEM ? std::strerror(code) : gai_strerror(rc);
    throw NetworkError("Reverse lookup of " + address + " failed: " + text, code);
  }
  return host;
}

}  // namespace ruv::platform
