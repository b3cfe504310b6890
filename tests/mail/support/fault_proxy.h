// A loopback TCP proxy between a client and a real server that breaks the connection on
// purpose: after a budget of bytes in one direction it cuts the connection (a clean close of
// both sides) or stalls it (forwards nothing more, in either direction, until the client
// gives up). It serves one connection and records what it forwarded, cut into units: lines
// for a plain-text exchange, TLS records for a TLS one.
//
//   FaultProxy proxy(server.Port(), {Direction::ToServer, Fault::Cut, 120}, Framing::Lines);
//   ... the client connects to 127.0.0.1:proxy.Port() ...
//   proxy.Stop();   // ends the connection if it still runs and joins the thread
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ruv::test {

enum class Direction { ToServer, ToClient };
enum class Fault { None, Cut, Stall };
enum class Framing { Lines, TlsRecords };

struct FaultPlan {
  Direction direction = Direction::ToServer;
  Fault fault = Fault::None;
  size_t afterBytes = std::numeric_limits<size_t>::max();  // forwarded in `direction` first
};

// What went through in one direction.
struct ForwardedStream {
  std::string bytes;
  // End offsets of the complete units in `bytes` (a line with its LF; a whole TLS record).
  std::vector<size_t> unitEnds;
  // For TLS: the content type of each complete record (22 handshake, 23 data, 21 alert...).
  std::vector<unsigned char> recordTypes;
};

class FaultProxy {
 public:
  // Listens on 127.0.0.1 (a free port) and forwards to 127.0.0.1:serverPort. Throws
  // std::runtime_error when it cannot listen.
  FaultProxy(int serverPort, FaultPlan plan, Framing framing);
  ~FaultProxy();  // Stop()
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int Port() const { return port_; }
  // Ends the connection (if any) and the thread; safe to call twice.
  void Stop();
  // Whether the fault has struck, and the streams (valid after Stop).
  bool Struck() const { return struck_; }
  const ForwardedStream& Stream(Direction d) const {
    return d == Direction::ToServer ? toServer_ : toClient_;
  }

 private:
  void Run();
  // Forwards what `from` has to `to`, within the plan's budget; false when `from` ended.
  bool Pump(int from, int to, Direction d);
  static void Frame(ForwardedStream& s, Framing framing);

  FaultPlan plan_;
  Framing framing_;
  int serverPort_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> struck_{false};
  ForwardedStream toServer_, toClient_;
  std::thread thread_;
};

// Number of open file descriptors and of threads of this process (from /proc).
size_t OpenFdCount();
size_t ThreadCount();

}  // namespace ruv::test
