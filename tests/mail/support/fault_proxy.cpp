/*
 * Sits between one client and a real server on loopback, copies bytes both ways and interrupts the
 * exchange at a planned byte count. The proxy's thread waits for the client, connects to the
 * server, then polls both sockets and the stop pipe, passing each readable socket to Pump, which
 * keeps the byte budget and sets the struck flag. Run acts on that flag at the top of its loop.
 * Stop ends the thread and only then cuts the recorded bytes into units, so the streams are to be
 * read after it.
 */
#include "tests/mail/support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace ruv::test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// False means the receiving side is gone; some of the bytes may have been sent by then.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t CountEntries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

// The count includes the descriptor that this directory listing itself holds open. It is there on
// each call, so the difference between two counts is still right.
size_t OpenFdCount() { return CountEntries("/proc/self/fd"); }
size_t ThreadCount() { return CountEntries("/proc/self/task"); }

FaultProxy::FaultProxy(int serverPort, FaultPlan plan, Framing framing)
    : plan_(plan), framing_(framing), serverPort_(serverPort) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 4) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      pipe2(stopPipe_, O_CLOEXEC) != 0) {
    if (listenFd_ >= 0) close(listenFd_);
    throw std::runtime_error("fault proxy: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  // The thread comes last, when the sockets and the pipe it uses exist and nothing further can
  // throw.
  thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() { Stop(); }

void FaultProxy::Stop() {
  if (thread_.joinable()) {
    char c = 's';
    (void)!write(stopPipe_[1], &c, 1);
    // After the join no other thread touches the streams, so they need no lock. A second Stop
    // finds the thread not joinable and the descriptors at -1, and does nothing.
    thread_.join();
    Frame(toServer_, framing_);
    Frame(toClient_, framing_);
  }
  for (int* fd : {&listenFd_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool FaultProxy::Pump(int from, int to, Direction d) {
  char buffer[16384];
  ssize_t n = recv(from, buffer, sizeof buffer, 0);
  // An interrupted recv is not an end of stream; true keeps the connection going and the next poll
  // reports the data again.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  // The bytes were still taken from the socket, so it does not stay readable and make the poll
  // loop spin.
  if (struck_) return true;  // after the fault nothing goes through
  ForwardedStream& s = d == Direction::ToServer ? toServer_ : toClient_;
  size_t forward = static_cast<size_t>(n);
  if (plan_.fault != Fault::None && d == plan_.direction)
    forward = std::min(forward, plan_.afterBytes - s.bytes.size());
  if (forward > 0 && !SendAll(to, buffer, forward)) return false;
  // Recorded after the send, so a chunk that could not be delivered in full is left out.
  s.bytes.append(buffer, forward);
  if (plan_.fault != Fault::None && d == plan_.direction && s.bytes.size() >= plan_.afterBytes)
    struck_ = true;
  return true;
}

void FaultProxy::Run() {
  pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  while (poll(p, 2, -1) < 0 && errno == EINTR) {
  }
  // Stop was called before a client came.
  if (p[1].revents) return;
  int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(serverPort_);
  if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) close(server);
    close(client);
    return;
  }
  // Small writes go out at once, as they would without the proxy in between.
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A budget of 0 has to strike here, since Pump would strike only after reading a first chunk.
  if (plan_.fault != Fault::None && plan_.afterBytes == 0) struck_ = true;

  bool cutDone = false;
  while (true) {
    // Tested at the top of the loop, after Pump has sent the last bytes of the budget, so they go
    // out ahead of the end of stream. The client socket stays open for reading, and what the
    // client still sends is read and dropped until it closes too.
    if (struck_ && plan_.fault == Fault::Cut && !cutDone) {
      // A clean close towards both: the client reads what it got, then the end.
      shutdown(client, SHUT_WR);
      shutdown(server, SHUT_RDWR);
      close(server);
      server = -1;
      cutDone = true;
    }
    pollfd f[3] = {{stopPipe_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
    // The server's entry is last in the array so that it can be left out by count once that socket
    // is closed.
    int r = poll(f, server >= 0 ? 3 : 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || f[0].revents) break;
    // The end of the client ends the whole connection. After an unplanned server end, a client
    // that still sends also lands here, because sending to descriptor -1 fails.
    if (f[1].revents && !Pump(client, server, Direction::ToServer)) break;  // the client ended
    if (server >= 0 && f[2].revents && !Pump(server, client, Direction::ToClient)) {
      // The server ended (after QUIT, or it gave up): pass the end on unless stalled, and
      // wait for the client.
      if (!struck_) shutdown(client, SHUT_WR);
      close(server);
      server = -1;
    }
  }
  if (server >= 0) close(server);
  close(client);
}

void FaultProxy::Frame(ForwardedStream& s, Framing framing) {
  s.unitEnds.clear();
  s.recordTypes.clear();
  if (framing == Framing::Lines) {
    // Offsets point just past the LF: "ab\r\ncd" gives the single end 4, and the unfinished "cd"
    // is not a unit.
    for (size_t i = 0; i < s.bytes.size(); ++i)
      if (s.bytes[i] == '\n') s.unitEnds.push_back(i + 1);
    return;
  }
  for (size_t off = 0; off + 5 <= s.bytes.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.bytes.data()) + off;
    // A TLS record has a 5-byte header: type, two version bytes, then the length with the high
    // byte first. Length bytes 1 and 2 mean 258, so the record ends 263 bytes after its start.
    size_t end = off + 5 + (static_cast<size_t>(b[3]) << 8 | b[4]);
    // A record that was cut off, as a fault in its middle leaves it, is not counted.
    if (end > s.bytes.size()) break;
    s.unitEnds.push_back(end);
    s.recordTypes.push_back(b[0]);
    off = end;
  }
}

}  // namespace ruv::test
