/*
 * Wraps non-blocking socket calls so that they wait no longer than a deadline: the system call is
 * tried first, and when the kernel says it would block, WaitFor polls and the call is tried again.
 * Connect returns an object that owns its descriptor; Write, Read and LocalAddressLiteral use that
 * descriptor until a move hands it on or the destructor closes it. Transfer failures surface as
 * ConnectionError of kind Timeout, Closed or Failed, so callers need not look at errno.
 */
#include "mail/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ruv::mail {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes; false on timeout.
bool WaitFor(int fd, short events, Deadline deadline) {
  // The time left is worked out afresh in each round, so neither a signal nor the 60 s cap on one
  // poll extends the wait: 150 s is polled as 60, 60 and 30. Rounding up keeps a last 0.4 ms from
  // becoming 0 and ending the wait early.
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    // Also reached for an error or hang-up, which poll reports unasked; the caller's next socket
    // call finds out which it was.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR)
      throw ConnectionError(ConnectionError::Kind::Failed,
                            std::string("poll failed: ") + std::strerror(errno));
  }
}

std::string Describe(const std::string& host, uint16_t port) {
  return host + " port " + std::to_string(port);
}

}  // namespace

TcpSocket TcpSocket::Connect(const std::string& host, uint16_t port,
                             std::chrono::milliseconds timeout) {
  // Fixed before the name lookup, so time spent resolving is taken from what the connection
  // attempts share.
  const Deadline deadline = After(timeout);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0)
    throw ConnectionError(ConnectionError::Kind::Failed,
                          "cannot resolve " + host + ": " + gai_strerror(rc));
  // Takes ownership only after success, and frees the list on each way out, exceptions included.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  int count = 0;
  for (addrinfo* a = found; a; a = a->ai_next) ++count;
  std::string reason = "no address";
  bool timedOut = false;
  for (addrinfo* a = found; a; a = a->ai_next, --count) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      timedOut = true;
      break;
    }
    // count still includes this address, so it is at least 1 here. With 9 s and three addresses
    // the first gets 3 s; if it is refused after 1 s, the next gets 8 / 2 = 4 s.
    const Deadline attemptDeadline = Clock::now() + left / count;
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    // Owns the descriptor from here on, so a continue or an exception closes it.
    TcpSocket candidate(fd);
    // Each command goes out whole and waits for its reply: holding small segments back to
    // coalesce them (Nagle) would only add a delayed-ACK pause to every exchange.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return candidate;
    if (errno != EINPROGRESS) {
      reason = std::strerror(errno);
      continue;
    }
    if (!WaitFor(fd, POLLOUT, attemptDeadline)) {
      reason = "timed out";
      timedOut = true;
      continue;
    }
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error == 0) return candidate;
    reason = std::strerror(error);
  }
  // One address using up its share is not yet a timeout of the whole call: if a later one is
  // refused with time to spare, the error is Failed with that last reason.
  if (timedOut && Clock::now() >= deadline)
    throw ConnectionError(ConnectionError::Kind::Timeout,
                          "no connection to " + Describe(host, port) + " within " +
                              std::to_string(timeout.count()) + " ms");
  throw ConnectionError(ConnectionError::Kind::Failed,
                        "cannot connect to " + Describe(host, port) + ": " + reason);
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this test a self-assignment would close the socket and then forget it.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpSocket::~TcpSocket() {
  if (fd_ >= 0) close(fd_);
}

void TcpSocket::Write(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // send may take only part of the data, and the loop goes on with the rest. MSG_NOSIGNAL turns
    // a write to a closed connection into EPIPE instead of a SIGPIPE that would by default end the
    // process.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline))
        throw ConnectionError(ConnectionError::Kind::Timeout, "timed out sending to the server");
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET)
      throw ConnectionError(ConnectionError::Kind::Closed, "the server closed the connection");
    throw ConnectionError(ConnectionError::Kind::Failed,
                          std::string("sending failed: ") + std::strerror(errno));
  }
}

size_t TcpSocket::Read(char* buffer, size_t size, Deadline deadline) {
  while (true) {
    // Returns as soon as some bytes are there, without filling the buffer; 0 means the server
    // closed its side. The size must therefore not be 0, as that would look the same. The deadline
    // counts only when nothing is waiting.
    ssize_t n = recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd_, POLLIN, deadline))
        throw ConnectionError(ConnectionError::Kind::Timeout,
                              "timed out waiting for the server");
      continue;
    }
    if (errno == ECONNRESET)
      throw ConnectionError(ConnectionError::Kind::Closed, "the server reset the connection");
    throw ConnectionError(ConnectionError::Kind::Failed,
                          std::string("receiving failed: ") + std::strerror(errno));
  }
}

std::string TcpSocket::LocalAddressLiteral() const {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return "";
    return std::string("[") + text + "]";
  }
  if (s.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return "";
    // SMTP address literals carry the "IPv6:" tag for this family, while IPv4 ones stand bare in
    // the brackets.
    return std::string("[IPv6:") + text + "]";
  }
  return "";
}

}  // namespace ruv::mail
