// Bounding how long reaching a server may take. The client library's connect timeout does not
// cover the name lookup or the TCP connect, so a connection with a timeout first looks the
// host up and opens (then closes) a TCP connection to it within that time.
#pragma once

#include <chrono>
#include <string>

namespace ruv::db {

// Resolves `host` and connects to `port` (3050 when 0) within `timeout`. Raises
// EZSQLException naming the host and port when the name does not resolve, every address
// refuses, or the time runs out. `host` may be a name, an IPv4 address or a bracketed IPv6
// address.
void ProbeServer(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace ruv::db
