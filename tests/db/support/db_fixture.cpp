/*
 * Ties a test to a configured Firebird server and cleans up after it. SetUp stores the server
 * before the derived setup runs, MakeDatabase records what it creates, and TearDown drops the
 * recorded paths. Derived fixtures therefore close their attachments first and call this TearDown
 * last.
 */
#include "tests/db/support/db_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ruv::test {

void FixtureDatabaseTest::SetUp() {
  auto configured = ConfiguredFirebirdServer();
  if (!configured) {
    if (ServersRequired()) FAIL() << "RUV_TEST_FB_* not set";
    // Both macros return from SetUp, so SetUpWithServer never runs without a server.
    GTEST_SKIP() << "no Firebird test server configured";
  }
  server = *configured;
  SetUpWithServer();
}

void FixtureDatabaseTest::TearDown() {
  for (const std::string& path : made_) DropFixtureDatabase(server, path);
}

std::string FixtureDatabaseTest::MakeDatabase(const std::string& prefix,
                                              const std::string& sqlScript) {
  std::string path = CreateFixtureDatabase(server, UniqueName(prefix), sqlScript);
  // An empty path means creation failed, leaving nothing to drop.
  if (!path.empty()) made_.push_back(path);
  return path;
}

void PointAt(TZConnection& c, const FirebirdServer& server, const std::string& database,
             const std::string& charset) {
  c.LibLocation = server.clientLibrary;
  c.HostName = server.host;
  c.Port = server.port;
  c.Database = database;
  c.User = server.user;
  c.Password = server.password;
  c.ClientCodepage = charset;
}

std::int32_t OpenOnSlot(TFirebird& fb, int slot, const FirebirdServer& server,
                        const std::string& path) {
  return fb.OpenDatabase(slot, server.host, static_cast<std::uint16_t>(server.port), path,
                         server.user, server.password);
}

LoopbackPort::LoopbackPort(bool listening) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then reads
  // back.
  bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (listening) {
    listen(fd_, 16);
  } else {
    close(fd_);  // the port is free again: connecting is refused
    // Marks the descriptor as closed so the destructor does not close a number that may have been
    // reused.
    fd_ = -1;
  }
}

LoopbackPort::~LoopbackPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace ruv::test
