/*
 * Finds the Firebird test server through environment variables and runs SQL on it with the isql-fb
 * tool. Creating, querying and dropping a database each build a script that carries the login, and
 * one routine writes it to a temporary file, runs isql-fb on it and collects the output. Database
 * files are named by their path on the server and are also removed directly, which has an effect
 * only where the tests see that folder under the same path.
 */
#include "tests/support/firebird_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ruv::test {
namespace {

// Makes an unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// SQL doubles a quote inside a literal: it's becomes 'it''s'.
std::string SqlLiteral(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Gives host/port:path, for example localhost/3050:/data/a.fdb, or the bare path when no host is
// set.
std::string Attachment(const FirebirdServer& server, const std::string& path) {
  if (server.host.empty()) return path;
  return server.host + "/" + std::to_string(server.port) + ":" + path;
}

std::string RunScript(const FirebirdServer& server, const std::string& script, bool* ok) {
  auto file = std::filesystem::temp_directory_path() / (UniqueName("isql") + ".sql");
  {
    // The block closes the stream, and so flushes the script, before isql-fb opens the file.
    std::ofstream out(file, std::ios::binary);
    out << script;
  }
  // -b makes isql-fb stop at the first error with a non-zero exit code, which is what *ok relies
  // on. 2>&1 puts the error messages into the returned output.
  std::string cmd = "isql-fb -q -b -user " + ShellQuote(server.user) + " -password " +
                    ShellQuote(server.password) + " -i " + ShellQuote(file.string()) + " 2>&1";
  std::string output;
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    int rc = pclose(p);
    if (ok) *ok = (rc == 0);
  } else if (ok) {
    *ok = false;
  }
  std::filesystem::remove(file);
  return output;
}

}  // namespace

std::optional<FirebirdServer> ConfiguredFirebirdServer() {
  // User and folder are the only variables that must be set; host, port and client library have
  // defaults.
  if (Env("RUV_TEST_FB_USER").empty() || Env("RUV_TEST_FB_DIR").empty()) return std::nullopt;
  FirebirdServer s;
  s.host = Env("RUV_TEST_FB_HOST");
  if (s.host.empty()) s.host = "localhost";
  std::string port = Env("RUV_TEST_FB_PORT");
  s.port = port.empty() ? 3050 : std::atoi(port.c_str());
  s.user = Env("RUV_TEST_FB_USER");
  s.password = Env("RUV_TEST_FB_PASSWORD");
  s.dir = Env("RUV_TEST_FB_DIR");
  while (s.dir.size() > 1 && s.dir.back() == '/') s.dir.pop_back();
  s.clientLibrary = Env("RUV_TEST_FB_CLIENT");
  if (s.clientLibrary.empty()) s.clientLibrary = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
  return s;
}

bool ServersRequired() { return !Env("RUV_TEST_REQUIRE_SERVERS").empty(); }

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::string CreateFixtureDatabase(const FirebirdServer& server, const std::string& name,
                                  const std::string& sqlScript, const std::string& charset) {
  std::string path = server.dir + "/" + name + ".fdb";
  // CREATE DATABASE refuses an existing file, so a leftover of the same name has to go first.
  std::filesystem::remove(path);
  // SET NAMES must come before the connection is made. It declares the script text to be UTF-8,
  // while charset sets how the database stores text by default.
  std::string script = "SET NAMES UTF8;\nCREATE DATABASE " + SqlLiteral(Attachment(server, path)) +
                       " USER " + SqlLiteral(server.user) + " PASSWORD " +
                       SqlLiteral(server.password) + " DEFAULT CHARACTER SET " + charset +
                       ";\n" + sqlScript + "\nCOMMIT;\n";
  bool ok = false;
  std::string output = RunScript(server, script, &ok);
  if (!ok) {
    ADD_FAILURE() << "isql-fb failed creating " << path << ":\n" << output;
    return "";
  }
  return path;
}

std::string RunIsql(const FirebirdServer& server, const std::string& databasePath,
                    const std::string& sqlScript, bool* ok) {
  std::string script = "SET NAMES UTF8;\nCONNECT " + SqlLiteral(Attachment(server, databasePath)) +
                       " USER " + SqlLiteral(server.user) + " PASSWORD " +
                       SqlLiteral(server.password) + ";\n" + sqlScript + "\nCOMMIT;\n";
  return RunScript(server, script, ok);
}

void DropFixtureDatabase(const FirebirdServer& server, const std::string& databasePath) {
  // CreateFixtureDatabase returns an empty path when it fails, so a test can pass its result here
  // unchecked.
  if (databasePath.empty()) return;
  RunIsql(server, databasePath, "DROP DATABASE;");
  // Catches a file that DROP DATABASE left behind; the error code overload keeps cleanup from
  // throwing.
  std::error_code ec;
  std::filesystem::remove(databasePath, ec);
}

}  // namespace ruv::test
