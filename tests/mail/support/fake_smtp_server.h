// A scripted SMTP server on 127.0.0.1 for what a real server will not do: garbage and
// over-long replies, pipelined bytes after STARTTLS, endless challenges, refusals at every
// step, a close in the middle of DATA, silence. Every connection runs the script on its own
// thread; every line the client sent is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ruv::test {

class FakeSmtpPeer {
 public:
  FakeSmtpPeer(int fd, int stopFd, std::function<void(const std::string&)> record)
      : fd_(fd), stopFd_(stopFd), record_(std::move(record)) {}

  void Send(const std::string& bytes);
  // The next line the client sent, without CR LF; nothing when the client closed, the server
  // is stopping or the timeout passed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until "." (the end of DATA); false when the client stopped before.
  bool ReadData();
  // Reads until the client closes (or the server stops).
  void WaitForClose();
  void Close();

  // For each (prefix, reply): reads a line, which must start with the prefix (case
  // insensitive), and sends the reply (CR LF added to each line). False at the first line
  // that does not match or does not come.
  bool Dialog(const std::vector<std::pair<std::string, std::string>>& steps);
  // "220" greeting and a 250 reply to EHLO with these capability lines.
  bool Greet(const std::vector<std::string>& capabilities = {});

 private:
  int fd_;
  int stopFd_;
  std::function<void(const std::string&)> record_;
  std::string buffer_;
};

class FakeSmtpServer {
 public:
  using Script = std::function<void(FakeSmtpPeer&)>;

  // Listens on 127.0.0.1:port (0: a free port; a fixed port that is busy is waited for up to
  // a minute). Throws std::runtime_error when it cannot listen.
  explicit FakeSmtpServer(Script script, int port = 0);
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  int Port() const { return port_; }
  int Connections() const { return connections_; }
  // Every line the client sent so far, in order, without CR LF.
  std::vector<std::string> Received() const;
  // True when some received line starts with `prefix` (case insensitive).
  bool Received(const std::string& prefix) const;

 private:
  void Serve();

  Script script_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace ruv::test
