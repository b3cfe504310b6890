// The TCP connection: refused and unresolvable targets fail at once with their reason; a
// server that never completes the handshake is given up after the time limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "mail/tcp_socket.h"

namespace ruv::mail {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that never accepts.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays 0 from the zeroed struct, so bind lets the kernel pick a free port;
    // getsockname below reads back which one it was.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

// Expects the connect to fail: gives back the error's kind and puts its text into *what. A connect
// that succeeds is recorded as a test failure, and *what then keeps its old content.
ConnectionError::Kind FailureKind(const std::string& host, int port,
                                  std::chrono::milliseconds timeout, std::string* what) {
  try {
    TcpSocket::Connect(host, static_cast<uint16_t>(port), timeout);
  } catch (const ConnectionError& e) {
    *what = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "connected to " << host << ":" << port;
  return ConnectionError::Kind::Failed;
}

TEST(TcpConnect, ConnectsByNameAndByAddress) {
  // The kernel completes handshakes up to the backlog by itself, so both connects succeed although
  // nothing calls accept.
  Listener listener(8);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TcpSocket s = TcpSocket::Connect(host, static_cast<uint16_t>(listener.port), 5s);
    EXPECT_EQ(s.LocalAddressLiteral(), "[127.0.0.1]");
  }
}

TEST(TcpConnect, RefusedAndUnresolvableFailAtOnce) {
  // The listener lives only within the block below. Its destructor closes the socket, which leaves
  // a port that was valid a moment ago but has no listener, so a connect is refused.
  int port;
  { Listener gone(1); port = gone.port; }
  std::string what;
  auto start = Clock::now();
  EXPECT_EQ(FailureKind("127.0.0.1", port, 30s, &what), ConnectionError::Kind::Failed);
  EXPECT_NE(what.find("Connection refused"), std::string::npos) << what;
  EXPECT_NE(what.find("127.0.0.1 port " + std::to_string(port)), std::string::npos) << what;
  EXPECT_EQ(FailureKind("no-such-host.invalid", 25, 30s, &what), ConnectionError::Kind::Failed);
  EXPECT_NE(what.find("cannot resolve no-such-host.invalid"), std::string::npos) << what;
  // 20 s lies below the 30 s limit given to each call, so a call that waits out its limit fails
  // the test.
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(TcpConnect, GivesUpWhenTheHandshakeNeverCompletes) {
  // A full accept queue: the kernel drops further connection attempts, which then hang.
  Listener listener(0);
  // The connected sockets are kept here because closing them would end the connections that are
  // meant to fill the queue.
  std::vector<TcpSocket> filling;
  for (int i = 0; i < 8; ++i) {
    try {
      filling.push_back(TcpSocket::Connect("127.0.0.1", static_cast<uint16_t>(listener.port), 200ms));
    } catch (const ConnectionError& e) {
      ASSERT_EQ(e.kind(), ConnectionError::Kind::Timeout) << e.what();
      std::string what = e.what();
      EXPECT_NE(what.find("within 200 ms"), std::string::npos) << what;
      // The first timeout proves the point, so the remaining attempts are not made.
      return;
    }
  }
  GTEST_SKIP() << "the kernel accepted every connection; no way to make one hang here";
}

}  // namespace
}  // namespace ruv::mail
