// Shared by the Firebird module's tests: a fixture owning databases made on the test server,
// pointing an attachment at one of them, opening one on a module slot, and a loopback port
// that refuses or never answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/ZConnection.h"
#include "db/dm_Firebird.h"
#include "tests/support/firebird_server.h"

namespace ruv::test {

// A test with the configured server in `server`: without one it is skipped (or failed where
// servers are required) before SetUpWithServer runs. Databases made with MakeDatabase are
// dropped after the derived TearDown, in the order they were made.
class FixtureDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() final;
  void TearDown() override;
  // The derived fixture's own setup, run only with a server.
  virtual void SetUpWithServer() {}

  // CreateFixtureDatabase under a unique name from `prefix`; "" (after ADD_FAILURE) when isql
  // fails.
  std::string MakeDatabase(const std::string& prefix, const std::string& sqlScript);
  // Drops the database at `path` on the server after the test (made otherwise, e.g. by the
  // code under test).
  void DropAfterwards(const std::string& path) { made_.push_back(path); }

  FirebirdServer server;

 private:
  std::vector<std::string> made_;
};

// Gives `c` the test server's client library, host, port and credentials, the database and
// the client character set; attaches nothing.
void PointAt(TZConnection& c, const FirebirdServer& server, const std::string& database,
             const std::string& charset);

// OpenDatabase on `slot` of `fb` for `path` on the test server with its credentials; returns
// OpenDatabase's code.
std::int32_t OpenOnSlot(TFirebird& fb, int slot, const FirebirdServer& server,
                        const std::string& path);

// A free loopback port with nothing listening (connecting is refused at once), or one that
// listens without ever answering (the kernel completes the handshake; nobody speaks).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ruv::test
