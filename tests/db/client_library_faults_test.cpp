// Client library files that cannot be loaded: each is refused with an error naming the file
// (the loader must never be handed a truncated library, which would end the process with
// SIGBUS), the module reports a database that is not opened, and the real library still loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/ZDbcError.h"
#include "db/constFirebird.h"
#include "db/dm_Firebird.h"
#include "db/fb_client.h"
#include "tests/support/firebird_server.h"

namespace ruv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string RealClient() {
  auto server = ConfiguredFirebirdServer();
  return server ? server->clientLibrary : "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct BrokenLibrary {
  const char* name;
  // The file's bytes, made from the real library's.
  std::string (*content)(const std::string& real);
  const char* reason;  // part of the error text
};

void PrintTo(const BrokenLibrary& row, std::ostream* os) { *os << row.name; }

class ClientLibraryFaults : public ::testing::TestWithParam<BrokenLibrary> {
 protected:
  void SetUp() override {
    if (!fs::exists(RealClient())) GTEST_SKIP() << "no client library at " << RealClient();
    dir_ = fs::temp_directory_path() / UniqueName("client_faults");
    fs::create_directories(dir_);
    // A fresh name per row: a library that did load is kept for the life of the process.
    path_ = (dir_ / "libfbclient.so.2").string();
    std::ofstream(path_, std::ios::binary) << GetParam().content(ReadAll(RealClient()));
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string path_;
};

TEST_P(ClientLibraryFaults, IsRefusedWithTheReasonAndTheRealOneStillLoads) {
  try {
    db::LoadFbClient(path_);
    ADD_FAILURE() << "a broken library was loaded";
  } catch (const EZSQLException& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot load the Firebird client library " + path_));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().reason));
  }

  TFirebird firebird;
  firebird.FBLibrary(path_);
  EXPECT_EQ(firebird.OpenDatabase("localhost", 3050, "/nonexistent/x.fdb", "SYSDBA", "x"),
            constFirebird::FB_DATABASE_NOT_OPENED);

  EXPECT_NO_THROW(db::LoadFbClient(RealClient()));
}

std::string Head(const std::string& real, size_t n) { return real.substr(0, n); }

INSTANTIATE_TEST_SUITE_P(
    Files, ClientLibraryFaults,
    ::testing::Values(
        BrokenLibrary{"Empty", [](const std::string&) { return std::string(); }, ""},
        BrokenLibrary{"ElfHeaderOnly", [](const std::string& r) { return Head(r, 64); },
                      "truncated"},
        BrokenLibrary{"First4KiB", [](const std::string& r) { return Head(r, 4096); },
                      "truncated"},
        BrokenLibrary{"First64KiB", [](const std::string& r) { return Head(r, 65536); },
                      "truncated"},
        BrokenLibrary{"FirstHalf", [](const std::string& r) { return Head(r, r.size() / 2); },
                      "truncated"},
        BrokenLibrary{"ElfHeaderWithGarbage",
                      [](const std::string& r) { return Head(r, 16) + std::string(8192, '\xA5'); },
                      ""},
        BrokenLibrary{"Text", [](const std::string&) { return std::string("not a library\n"); },
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ruv::test
