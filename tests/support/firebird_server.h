// Access to the Firebird server that scripts/test starts for the tests.
//
// scripts/test exports RUV_TEST_FB_HOST, RUV_TEST_FB_PORT, RUV_TEST_FB_USER,
// RUV_TEST_FB_PASSWORD, RUV_TEST_FB_DIR (a folder the server can write) and
// RUV_TEST_FB_CLIENT (path of the client library). Without them a server test is skipped,
// unless RUV_TEST_REQUIRE_SERVERS is set (CI), where it fails.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ruv::test {

struct FirebirdServer {
  std::string host;
  int port = 3050;
  std::string user;
  std::string password;
  std::string dir;            // folder for test databases, as the server sees it (no trailing '/')
  std::string clientLibrary;  // full path of libfbclient
};

// The configured server, or nothing when the environment does not name one.
std::optional<FirebirdServer> ConfiguredFirebirdServer();

// True when tests must fail rather than skip for a missing server.
bool ServersRequired();

// A name unique within this machine and run, e.g. "fixture_4711_3".
std::string UniqueName(const std::string& prefix);

// Creates a database in the server's test folder and runs the SQL script in it with isql-fb
// (statements separated by ';' as isql expects). Returns the database's file path on the
// server. Fails the current test (ADD_FAILURE) and returns "" when isql reports an error.
std::string CreateFixtureDatabase(const FirebirdServer& server, const std::string& name,
                                  const std::string& sqlScript,
                                  const std::string& charset = "WIN1250");

// Runs an isql-fb script against an existing database; returns isql's combined output and
// sets ok to false on a non-zero exit.
std::string RunIsql(const FirebirdServer& server, const std::string& databasePath,
                    const std::string& sqlScript, bool* ok = nullptr);

// Drops a database made by CreateFixtureDatabase (ignores errors).
void DropFixtureDatabase(const FirebirdServer& server, const std::string& databasePath);

}  // namespace ruv::test

// Use at the start of a server test: binds `server` or skips/fails the test.
#define RUV_REQUIRE_FIREBIRD(server)                                                   \
  auto server##_opt = ::ruv::test::ConfiguredFirebirdServer();                         \
  if (!server##_opt) {                                                                 \
    if (::ruv::test::ServersRequired()) FAIL() << "RUV_TEST_FB_* not set";             \
    GTEST_SKIP() << "no Firebird test server configured (run scripts/test)";           \
  }                                                                                    \
  const ::ruv::test::FirebirdServer& server = *server##_opt
