/*
 * Plays one side of an SMTP conversation from a script supplied by the test. The server's thread
 * accepts a connection, wraps it in a peer and hands that to the script, which sends raw bytes or
 * uses the line-based helpers; those all read through ReadLine, where a line is also recorded. The
 * record is shared with the test's thread under a mutex. A byte in the stop pipe is never read
 * out, so once the destructor has written it, both the accept loop and waiting reads see it and
 * end.
 */
#include "tests/mail/support/fake_smtp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ruv::test {
namespace {

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

void FakeSmtpPeer::Send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole test process. One send may take only part of the bytes, hence the loop.
    ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the client went away; the script goes on and notices when it reads
    }
    off += static_cast<size_t>(n);
  }
}

std::optional<std::string> FakeSmtpPeer::ReadLine(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a client that trickles bytes without a line end cannot extend
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Buffered lines come first: one recv can bring several pipelined lines, and they are still
    // handed out after the client has closed or the server is stopping.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Only lines that the script reads get recorded, including message lines and the final dot;
      // unread bytes and an unfinished last line do not.
      record_(line);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return std::nullopt;
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // Zero means the timeout passed. A stop request wins even if the client has sent data as well.
    if (r <= 0 || (p[1].revents & POLLIN)) return std::nullopt;
    char chunk[8192];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool FakeSmtpPeer::ReadData() {
  while (auto line = ReadLine())
    if (*line == ".") return true;
  return false;
}

// The five minutes start again with each line, and a silence of that length also ends the wait.
void FakeSmtpPeer::WaitForClose() {
  while (ReadLine(std::chrono::minutes(5))) {
  }
}

void FakeSmtpPeer::Close() {
  if (fd_ >= 0) {
    // Only shuts the connection down. The descriptor stays open until Serve closes it after the
    // script, so it is closed once and its number cannot be reused in between.
    shutdown(fd_, SHUT_RDWR);
  }
}

bool FakeSmtpPeer::Dialog(const std::vector<std::pair<std::string, std::string>>& steps) {
  for (const auto& [prefix, reply] : steps) {
    auto line = ReadLine();
    if (!line || !StartsWithNoCase(*line, prefix)) return false;
    std::string out;
    size_t start = 0;
    // Rewrites each LF as CR LF: "250-a\n250 b" goes out as "250-a\r\n250 b\r\n" in one Send. The
    // <= lets an empty reply through as a lone CR LF.
    while (start <= reply.size()) {
      size_t nl = reply.find('\n', start);
      out += reply.substr(start, nl == std::string::npos ? nl : nl - start) + "\r\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    Send(out);
  }
  return true;
}

bool FakeSmtpPeer::Greet(const std::vector<std::string>& capabilities) {
  Send("220 fake.test ESMTP ready\r\n");
  // In a multi-line SMTP reply all lines but the last have a dash after the code. Capabilities
  // SIZE and AUTH PLAIN give "250-fake.test", "250-SIZE", "250 AUTH PLAIN"; with none, the host
  // line is the last and gets the space.
  std::string reply = "250";
  reply += capabilities.empty() ? " fake.test" : "-fake.test";
  for (size_t i = 0; i < capabilities.size(); ++i)
    reply += std::string("\n250") + (i + 1 == capabilities.size() ? " " : "-") + capabilities[i];
  return Dialog({{"EHLO ", reply}});
}

FakeSmtpServer::FakeSmtpServer(Script script, int port) : script_(std::move(script)) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (true) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(listenFd_, 8) == 0)
      break;
    // Saved before close, which may change errno.
    int error = errno;
    close(listenFd_);
    listenFd_ = -1;
    // Only a busy fixed port is worth another try, every 100 ms with a new socket; other errors
    // throw at once.
    if (error != EADDRINUSE || port == 0 || std::chrono::steady_clock::now() > giveUp)
      throw std::runtime_error(std::string("fake SMTP server cannot listen: ") +
                               std::strerror(error));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since Serve uses the listening socket and the stop pipe straight away.
  thread_ = std::thread([this] { Serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
  [[maybe_unused]] ssize_t n = write(stopPipe_[1], "x", 1);
  // Join before closing: the thread still polls these descriptors. A script that is running must
  // return first, so the join lasts as long as it does.
  thread_.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

void FakeSmtpServer::Serve() {
  while (true) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents & POLLIN) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    FakeSmtpPeer peer(fd, stopPipe_[0], [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      received_.push_back(line);
    });
    // Runs on the accept thread, so connections are served one after another and later clients
    // wait in the listen queue.
    script_(peer);
    close(fd);
  }
}

std::vector<std::string> FakeSmtpServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool FakeSmtpServer::Received(const std::string& prefix) const {
  // Works on the copy made by the other overload, which has released the mutex by then; holding it
  // here as well would deadlock.
  for (const auto& line : Received())
    if (StartsWithNoCase(line, prefix)) return true;
  return false;
}

}  // namespace ruv::test
