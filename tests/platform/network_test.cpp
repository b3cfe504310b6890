// The local address list and reverse resolution against the system's own view of them.
#include "platform/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ruv::platform::AddressFamily;
using ruv::platform::LocalAddress;

// Captures standard output only, so the callers redirect stderr themselves. *status receives the
// wait status from pclose, which is 0 when the command exited with 0. If popen fails, *status is
// left alone, which is why callers start it at -1.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = rc;
  return output;
}

// inet_pton returns 1 only for a well-formed address of the family asked for, so this also catches
// an address marked with the wrong family. Sixteen bytes hold either kind.
bool IsNumeric(const LocalAddress& a) {
  unsigned char raw[16];
  return inet_pton(a.family == AddressFamily::IPv4 ? AF_INET : AF_INET6, a.address.c_str(), raw) ==
         1;
}

// "2: eth0    inet 192.0.2.2/24 brd ..." -> ("eth0", "inet", "192.0.2.2"), in ip's order,
// which is the kernel's adapter order with each adapter's addresses.
struct IpLine {
  std::string adapter;
  std::string family;
  std::string address;
};

std::vector<IpLine> IpAddrShow(bool* available) {
  int status = -1;
  std::string output = Shell("ip -o addr show 2>/dev/null", &status);
  *available = status == 0 && !output.empty();
  std::vector<IpLine> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string index, adapter, family, cidr;
    words >> index >> adapter >> family >> cidr;
    if (family != "inet" && family != "inet6") continue;
    lines.push_back({adapter, family, cidr.substr(0, cidr.find('/'))});
  }
  return lines;
}

TEST(LocalAddresses, AreNumericAndMarkedByFamily) {
  auto addresses = ruv::platform::LocalAddresses();
  for (const auto& a : addresses) {
    EXPECT_TRUE(IsNumeric(a)) << a.address;
    EXPECT_EQ(a.address.find('%'), std::string::npos) << "zone suffix in " << a.address;
    // Checked in one direction only: these two must be flagged as loopback, but other addresses
    // may be too.
    if (a.address == "127.0.0.1" || a.address == "::1") {
      EXPECT_TRUE(a.loopback) << a.address;
    }
  }
}

TEST(LocalAddresses, FollowTheSystemsAdapterOrder) {
  bool available = false;
  auto expected = IpAddrShow(&available);
  if (!available) GTEST_SKIP() << "no `ip` tool to compare with";

  // The two lists are taken one after the other, so an address that comes or goes in between makes
  // them differ.
  auto addresses = ruv::platform::LocalAddresses();
  // ASSERT, because the loop indexes both lists and would run past the end of a shorter one.
  ASSERT_EQ(addresses.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].adapter + " " + expected[i].address);
    EXPECT_EQ(addresses[i].address, expected[i].address);
    EXPECT_EQ(addresses[i].family,
              expected[i].family == "inet" ? AddressFamily::IPv4 : AddressFamily::IPv6);
    // Loopback is judged by the adapter here, so any address assigned to lo counts, whatever its
    // range.
    EXPECT_EQ(addresses[i].loopback, expected[i].adapter == "lo");
  }
}

TEST(HostNameOfIPv4, NamesLoopbackAsTheHostsDatabaseDoes) {
  int status = -1;
  std::string getent = Shell("getent hosts 127.0.0.1 2>/dev/null", &status);
  std::string name = ruv::platform::HostNameOfIPv4("127.0.0.1");
  EXPECT_FALSE(name.empty());
  // getent prints the address, then the canonical name, then aliases; the first name must match.
  // Without an entry only a non-empty name is required.
  if (status == 0) {
    std::istringstream words(getent);
    std::string address, first;
    words >> address >> first;
    EXPECT_EQ(name, first);
  }
}

TEST(HostNameOfIPv4, FailsWithTheStacksErrorWhenNoNameIsRegistered) {
  // A loopback address with no entry in the hosts database (checked first, so that a machine
  // that does name it cannot make the test lie).
  int status = -1;
  Shell("getent hosts 127.0.0.254 >/dev/null 2>&1", &status);
  if (status == 0) GTEST_SKIP() << "127.0.0.254 has a name on this machine";
  try {
    std::string name = ruv::platform::HostNameOfIPv4("127.0.0.254");
    ADD_FAILURE() << "resolved to " << name;
  } catch (const ruv::platform::NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.254"), std::string::npos) << e.what();
    EXPECT_NE(e.Code(), 0);
  }
}

TEST(HostNameOfIPv4, RefusesTextThatIsNoIPv4Address) {
  // The whole text must be a dotted quad. "127.0.0" is listed because older parsers such as
  // inet_aton accept three parts, and the last two because a parser that stops at the first odd
  // character would let them through.
  for (const char* text : {"", "localhost", "::1", "127.0.0", "127.0.0.1/3050", "1.2.3.4 "}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ruv::platform::HostNameOfIPv4(text), ruv::platform::NetworkError);
  }
}

}  // namespace
