/*
 * Checks that a server can be reached by looking up its name and opening a TCP connection that is
 * closed again at once. ProbeServer works out host and port and sets one deadline, Resolve turns
 * the name into addresses, and TryConnect tries them in turn until one accepts. The lookup and the
 * connection attempts all draw on that same deadline, so several addresses do not multiply the
 * timeout.
 */
#include "db/fb_net_probe.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "db/ZDbcError.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
inline void CloseSocket(SocketHandle s) { closesocket(s); }
inline int LastSocketError() { return WSAGetLastError(); }
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
inline void CloseSocket(SocketHandle s) { close(s); }
inline int LastSocketError() { return errno; }
#endif

namespace ruv::db {
namespace {
using Clock = std::chrono::steady_clock;

// A copy of one getaddrinfo entry, so the lookup thread can free the list before the addresses are
// used.
struct Address {
  int family, socktype, protocol;
  sockaddr_storage addr;
  socklen_t length;
};

// getaddrinfo cannot be interrupted, so it runs on a thread of its own that the caller stops
// waiting for when the time is up; the shared state outlives whichever side ends last.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int error = 0;
  std::vector<Address> addresses;
};

std::vector<Address> Resolve(const std::string& host, int port, Clock::time_point deadline,
                             const std::string& where) {
  auto lookup = std::make_shared<Lookup>();
  // Host, port and the shared state are captured by value, because the thread may still be running
  // after Resolve has thrown and its caller's strings are gone.
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    std::vector<Address> found;
    for (addrinfo* a = list; rc == 0 && a; a = a->ai_next) {
      Address address{a->ai_family, a->ai_socktype, a->ai_protocol, {},
                      static_cast<socklen_t>(a->ai_addrlen)};
      std::memcpy(&address.addr, a->ai_addr, a->ai_addrlen);
      found.push_back(address);
    }
    if (list) freeaddrinfo(list);
    std::lock_guard lock(lookup->mutex);
    lookup->error = rc;
    lookup->addresses = std::move(found);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mutex);
  // False only when the lookup is still unfinished at the deadline; its later result then goes
  // unread.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
    throw EZSQLException("cannot reach the Firebird server " + where +
                         ": the host name lookup timed out");
  if (lookup->error != 0 || lookup->addresses.empty())
    throw EZSQLException("cannot reach the Firebird server " + where + ": unknown host (" +
                         gai_strerror(lookup->error) + ")");
  return lookup->addresses;
}

// Without non-blocking mode connect would wait for the system's own timeout, and the deadline
// could not be kept.
bool SetNonBlocking(SocketHandle s) {
#ifdef _WIN32
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
#else
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// 0 when connected, else the socket error; `timedOut` tells the deadline passed.
int TryConnect(const Address& a, Clock::time_point deadline, bool& timedOut) {
  timedOut = false;
  SocketHandle s = socket(a.family, a.socktype, a.protocol);
  if (s == kNoSocket) return LastSocketError();
  int error = 0;
  if (!SetNonBlocking(s)) {
    error = LastSocketError();
  } else if (connect(s, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
    error = LastSocketError();
#ifdef _WIN32
    bool pending = error == WSAEWOULDBLOCK;
#else
    // The attempt is under way and has not failed; other errors are final and go back to the
    // caller.
    bool pending = error == EINPROGRESS;
#endif
    if (pending) {
      // Truncated to whole milliseconds, so 0.4 ms left counts as 0: poll is then not called and
      // the attempt is timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{};
      p.fd = s;
      p.events = POLLOUT;
#ifdef _WIN32
      int ready = left.count() > 0 ? WSAPoll(&p, 1, static_cast<int>(left.count())) : 0;
#else
      int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
#endif
      if (ready == 0) {
        timedOut = true;
      } else if (ready < 0) {
        error = LastSocketError();
      } else {
        // A ready socket only shows that the attempt has ended. SO_ERROR holds its outcome, 0 when
        // connected.
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
        error = soError;
      }
    }
  }
  CloseSocket(s);
  // After a timeout error still holds the "in progress" code, so -1 stands in for it and the
  // caller goes by timedOut.
  return timedOut ? -1 : error;
}

}  // namespace

void ProbeServer(const std::string& hostName, int port, std::chrono::milliseconds timeout) {
#ifdef _WIN32
  // Winsock is started once per process, on the first probe, and the outcome is kept for later
  // calls.
  static const bool winsockReady = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!winsockReady) throw EZSQLException("cannot reach the Firebird server: no Winsock");
#endif
  std::string host = hostName;
  // "host/port" names the port itself; a service name there is left to the client library.
  if (auto slash = host.find('/'); slash != std::string::npos) {
    const std::string given = host.substr(slash + 1);
    host.erase(slash);
    // Returns without probing, so the timeout does not bound such a connection here.
    if (given.empty() || given.find_first_not_of("0123456789") != std::string::npos) return;
    // "db/3051" becomes host "db" and port 3051, whatever port was passed in.
    port = std::atoi(given.c_str());
  }
  if (port <= 0) port = 3050;
  // getaddrinfo wants the bare address, so "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string where = host + ":" + std::to_string(port);
  const auto deadline = Clock::now() + timeout;
  std::string lastError = "no address";
  for (const Address& a : Resolve(host, port, deadline, where)) {
    bool timedOut = false;
    int error = TryConnect(a, deadline, timedOut);
    if (error == 0) return;
    // The deadline is shared, so no time is left for further addresses. The seconds in the message
    // are rounded up: 1500 ms reads as 2 s.
    if (timedOut)
      throw EZSQLException("cannot reach the Firebird server " + where + ": no answer within " +
                           std::to_string((timeout.count() + 999) / 1000) + " s");
    // A refusal moves on to the next address; only the last error is reported.
    lastError = std::strerror(error);
  }
  throw EZSQLException("cannot reach the Firebird server " + where + ": " + lastError);
}

}  // namespace ruv::db
