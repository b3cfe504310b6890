// Saving the structure report: the bytes on disk, and files that cannot be written.
#include "app/core/report_saver.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/codepage.h"
#include "tests/support/firebird_server.h"  // UniqueName
#include "tests/support/smtp_server.h"      // ScopedEnv

namespace {

namespace fs = std::filesystem;
using ruv::app::SaveReport;

// A file that cannot be opened reads as an empty string, so tests of an empty report must also
// check that the file exists.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the caller goes on.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ReportSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ruv::test::UniqueName("report_saver");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The unmount must come first: remove_all can neither delete files on a read-only mount nor
    // remove a folder that is still a mount point.
    if (!readOnlyMount_.empty()) umount(readOnlyMount_.c_str());
    std::error_code ec;
    // Removing entries needs write and search rights on the folder. The overloads with an error
    // code keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // An existing file holding `content` that this process cannot open for writing. A normal
  // user is stopped by the file's mode; root ignores modes, so for root the file lies on a
  // read-only tmpfs mounted in a mount namespace of this test process alone.
  std::optional<fs::path> ReadOnlyFile(const std::string& content) {
    if (geteuid() != 0) {
      fs::path file = dir_ / "locked.txt";
      WriteBytes(file, content);
      // This replaces the whole mode, leaving 0444, so the content has to be written before it.
      fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      return file;
    }
    fs::path mountPoint = dir_ / "ro";
    fs::create_directories(mountPoint);
    // Fails without the right to create mount namespaces, and the caller then skips. The tree is
    // made private before the tmpfs is mounted; with shared propagation the mount could otherwise
    // show up outside this process.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::nullopt;
    // Recorded as soon as the mount exists, so TearDown undoes it even if the remount below fails.
    readOnlyMount_ = mountPoint.string();
    fs::path file = mountPoint / "locked.txt";
    WriteBytes(file, content);
    // Made read-only only now, since the file had to be written first.
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::nullopt;
    return file;
  }

  fs::path dir_;
  // Empty while nothing is mounted.
  std::string readOnlyMount_;
};

const std::vector<std::string> kReport = {
    "Verze databáze: 2.15",
    "",
    "Poznámka: první\r\ndruhý\ntřetí",  // a multi-line column description
    "Znaky: Ж € ů",                     // Ж exists in no western code page
};

// The code page comes from the locale, as the window asks for it.
TEST_F(ReportSaverTest, WritesTheLinesInTheLocalesAnsiCodePage) {
  struct Row {
    const char* locale;
    const char* codePage;
    std::string bytes;
  };
  // A character the code page lacks becomes one "?": ř is F8 in windows-1250 but "?" in 1252. Line
  // breaks inside an entry stay as they are; each entry gets CR LF at its end. The literals are
  // split because a hex escape takes in all hex digits after it: "\xF8et" would read the "e" as
  // part of the number.
  const std::vector<Row> rows = {
      {"cs_CZ.UTF-8", "windows-1250",
       "Verze datab\xE1" "ze: 2.15\r\n"
       "\r\n"
       "Pozn\xE1" "mka: prvn\xED" "\r\ndruh\xFD" "\nt\xF8" "et\xED" "\r\n"
       "Znaky: ? \x80" " \xF9" "\r\n"},
      {"de_DE.UTF-8", "windows-1252",
       "Verze datab\xE1" "ze: 2.15\r\n"
       "\r\n"
       "Pozn\xE1" "mka: prvn\xED" "\r\ndruh\xFD" "\nt?et\xED" "\r\n"
       "Znaky: ? \x80" " ?\r\n"},
      {"ru_RU.UTF-8", "windows-1251",
       "Verze datab?ze: 2.15\r\n"
       "\r\n"
       "Pozn?mka: prvn?\r\ndruh?\nt?et?\r\n"
       "Znaky: \xC6" " \x88" " ?\r\n"},
      {"C", "windows-1252",
       "Verze datab\xE1" "ze: 2.15\r\n"
       "\r\n"
       "Pozn\xE1" "mka: prvn\xED" "\r\ndruh\xFD" "\nt?et\xED" "\r\n"
       "Znaky: ? \x80" " ?\r\n"},
  };
  for (const auto& r : rows) {
    // LC_ALL overrides LANG and the other LC_ variables, so the machine's own locale cannot change
    // the row. It must be set before AnsiCodePage is called.
    ruv::test::ScopedEnv locale("LC_ALL", r.locale);
    std::string codePage = ruv::platform::AnsiCodePage();
    EXPECT_EQ(codePage, r.codePage) << r.locale;
    fs::path file = dir_ / (std::string(r.locale) + ".txt");
    SaveReport(file.string(), kReport, codePage);
    EXPECT_EQ(ReadBytes(file), r.bytes) << r.locale;
  }
}

TEST_F(ReportSaverTest, ReplacesAnExistingFileWhole) {
  fs::path file = dir_ / "Skelmar.txt";
  // Far longer than the new report of 6 bytes, so any old content left behind it would show.
  WriteBytes(file, std::string(10000, 'x'));
  SaveReport(file.string(), {"a", "b"}, "windows-1250");
  EXPECT_EQ(ReadBytes(file), "a\r\nb\r\n");

  SaveReport(file.string(), {}, "windows-1250");  // an empty report: an empty file
  // Checked apart from the size, so that deleting the old file does not pass for emptying it.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

// Here no file exists beforehand: it must be created even though there is no line to write.
TEST_F(ReportSaverTest, EmptyReportCreatesAnEmptyFile) {
  fs::path file = dir_ / "empty.txt";
  SaveReport(file.string(), {}, "windows-1250");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

// The code page has to be rejected before the file is opened for writing, as opening would already
// cut the old report.
TEST_F(ReportSaverTest, UnknownCodePageLeavesTheFileAlone) {
  fs::path file = dir_ / "kept.txt";
  WriteBytes(file, "previous report");
  EXPECT_THROW(SaveReport(file.string(), {"new"}, "no-such-code-page"), std::invalid_argument);
  EXPECT_EQ(ReadBytes(file), "previous report");
}

// What cannot be written raises the system's own error, naming the file.
TEST_F(ReportSaverTest, UnwritableTargetsRaiseTheSystemError) {
  struct Row {
    std::string what;
    std::string path;
    std::set<int> errors;
  };
  // The first two targets fail on opening. /dev/full opens normally and refuses the data, so that
  // row covers an error that comes only with the writing.
  std::vector<Row> rows = {
      {"missing folder", (dir_ / "no-such-folder" / "report.txt").string(), {ENOENT}},
      {"a folder", dir_.string(), {EISDIR}},
      {"full disk", "/dev/full", {ENOSPC}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    try {
      SaveReport(r.path, kReport, "windows-1250");
      ADD_FAILURE() << "saved to " << r.path;
    } catch (const std::system_error& e) {
      EXPECT_TRUE(r.errors.count(e.code().value())) << e.what();
      std::string message = e.what();
      // The message must carry both the system's text for the code and the path, so the user
      // learns what failed and where.
      EXPECT_NE(message.find(std::strerror(e.code().value())), std::string::npos) << message;
      EXPECT_NE(message.find(r.path), std::string::npos) << message;
    }
  }
}

TEST_F(ReportSaverTest, ReadOnlyFileRaisesAndKeepsItsContent) {
  auto file = ReadOnlyFile("previous report");
  if (!file) GTEST_SKIP() << "no way to make a read-only file here: " << std::strerror(errno);
  try {
    SaveReport(file->string(), kReport, "windows-1250");
    ADD_FAILURE() << "saved to a read-only file";
  } catch (const std::system_error& e) {
    // EACCES comes from the file's mode for a normal user, EROFS from the read-only mount used for
    // root.
    EXPECT_TRUE(e.code().value() == EACCES || e.code().value() == EROFS) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::strerror(e.code().value())), std::string::npos);
  }
  EXPECT_EQ(ReadBytes(*file), "previous report");
}

}  // namespace
