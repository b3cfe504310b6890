// The built program as a user starts it: usage, and a headless run without any display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/app/support/wizard_fakes.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program with no display at all and the given drive C.
Outcome Launch(const std::string& args, const fs::path& prefix) {
  fs::path out = prefix / "stdout.txt", err = prefix / "stderr.txt";
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM WINEPREFIX=" +
                        Quote(prefix.string()) + " " +
                        Quote(std::string(RUV_BINARY_DIR) + "/app/ruv-struktura") + " " + args +
                        " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(RUV_BINARY_DIR) + "/app/ruv-struktura"))
        << "build the ruv-struktura target first";
  }
  ruv::test::TempDriveC drive;
};

TEST_F(Executable, HelpAndBadUsage) {
  Outcome help = Launch("--help", drive.Root());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
  EXPECT_NE(help.out.find("WINEPREFIX"), std::string::npos);

  for (const char* args : {"--save x.txt", "--headless --bogus", "--headless --cc a@b.cz"}) {
    Outcome bad = Launch(args, drive.Root());
    EXPECT_EQ(bad.status, 2) << args;
    EXPECT_NE(bad.err.find("Usage:"), std::string::npos) << args;
    EXPECT_EQ(bad.out, "") << args;
  }
}

TEST_F(Executable, WindowWithoutADisplaySaysToRunHeadless) {
  Outcome run = Launch("", drive.Root());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--headless"), std::string::npos) << run.err;
}

// Whether the local server runs or not, a drive C without any setup file cannot lead to a
// connection: the run stops, after printing the service line first.
TEST_F(Executable, HeadlessRunNeedsNoDisplay) {
  Outcome run = Launch("--headless", drive.Root());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("Stav spuštění služby Firebird ", 0), 0u) << run.err;
  if (run.err.find("- OK") != std::string::npos) {
    EXPECT_NE(run.err.find("Soubory pro SSL komunikaci    - nenalezeno\n"), std::string::npos);
    EXPECT_EQ(run.out, "Chyba připojení databáze!\n");
  } else {
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
