// Attachment and host inspection: the application-name table, program file names and the row
// rules as pure functions; the workstation's address and reverse resolution; and
// IsExclusiveAccess against the real server with attachments this test makes itself: more
// attachments of this program, an isql-fb kept open, attachments to another database, and
// attachments that the server sees coming from another loopback address (127.0.0.2) through a
// small relay, so that the remote path runs for real.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/ZConnection.h"
#include "db/ZQuery.h"
#include "db/attachment_rows.h"
#include "db/dm_Firebird.h"
#include "db/unicode_upper.h"
#include "platform/network.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

// Matchers and the comparison of optional entries need this operator. It sits in the global
// namespace beside the type, so that argument-dependent lookup finds it from inside the test
// library. All three fields are compared exactly, including case.
bool operator==(const RConnectedUsers& a, const RConnectedUsers& b) {
  return a.HostName == b.HostName && a.IPAddress == b.IPAddress && a.AppName == b.AppName;
}
// The test library picks this up by its name and prints readable entries when a comparison fails.
void PrintTo(const RConnectedUsers& u, std::ostream* os) {
  *os << "{" << u.HostName << ", " << u.IPAddress << ", " << u.AppName << "}";
}

namespace {

using ruv::db::AttachmentFilter;
using ruv::db::AttachmentRow;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

// Entries for attachments from the local workstation carry this text in place of a looked-up host
// name.
const std::string kThisComputer = "Tento počítač";

// --- Pure functions --------------------------------------------------------------------------

TEST(UpperCaseUnicode, MapsEveryScriptByItsSimpleMapping) {
  struct Row {
    const char* text;
    const char* upper;
  };
  // Two Latin-1 rows rule out a plain shift by 0x20: ÷ (F7) would become × (D7), and ÿ (FF) would
  // become ß (DF), while its real upper case Ÿ lies outside Latin-1. The broken UTF-8 row shows
  // that letters around invalid bytes are still converted.
  const Row rows[] = {
      {"", ""},
      {"ruvkestra.exe", "RUVKESTRA.EXE"},
      {"žluťoučký kůň úpěl ďábelské ódy", "ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY"},
      {"àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿ", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŸ"},
      {"ąćęłńśźż őű", "ĄĆĘŁŃŚŹŻ ŐŰ"},
      {"straße", "STRAßE"},  // no single upper-case letter: kept
      {"привет αβγ", "ПРИВЕТ ΑΒΓ"},
      {"÷×1_-.\\:/", "÷×1_-.\\:/"},
      {"a\xff\xc3z", "A\xff\xc3Z"},  // not UTF-8: the bytes stay
  };
  for (const auto& row : rows)
    EXPECT_EQ(ruv::db::UpperCaseUnicode(row.text), row.upper) << row.text;
}

TEST(ProgramFileName, UpperCasesAndCutsAfterTheLastSeparator) {
  struct Row {
    const char* path;
    std::string_view separators;
    const char* fileName;
  };
  const std::string_view windows = "\\:";
  const std::string_view posix = "\\:/";
  // The cut falls after the last separator of the given set, whichever character it is: in
  // D:tool.exe that is the colon. A path ending in a separator gives an empty name. With the
  // Windows set a slash is an ordinary character, so a POSIX path comes back whole, only in upper
  // case.
  const Row rows[] = {
      {"C:\\Programy\\RUV-Kestra\\ruvkestra.exe", windows, "RUVKESTRA.EXE"},
      {"D:tool.exe", windows, "TOOL.EXE"},
      {"tool.exe", windows, "TOOL.EXE"},
      {"", windows, ""},
      {"C:\\Programy\\", windows, ""},
      {"\\\\server\\share\\Žluťák.exe", windows, "ŽLUŤÁK.EXE"},
      {"/usr/bin/isql-fb", windows, "/USR/BIN/ISQL-FB"},
      {"/usr/bin/isql-fb", posix, "ISQL-FB"},
      {"C:\\wine/path\\sulmo.exe", posix, "SULMO.EXE"},
      {"/opt/ruv/bin:x/dbw4.exe", posix, "DBW4.EXE"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ruv::db::ProgramFileName(row.path, row.separators), row.fileName) << row.path;
#ifndef _WIN32
  EXPECT_EQ(ruv::db::ProgramFileName("/usr/bin/isql-fb"), "ISQL-FB") << "POSIX builds cut at /";
#endif
}

TEST(ApplicationName, NamesKnownProgramsAndOthersByTheirFileName) {
  struct Row {
    const char* fileName;
    const char* appName;
  };
  // The table expects names already upper-cased by ProgramFileName and compares them whole. A
  // lower-case name or one without its extension therefore falls through to the general form,
  // Aplikace followed by the name unchanged.
  const Row rows[] = {
      {"DBW4.EXE", "Database Workbench for Firebird"},
      {"RUV-DRAVEL.EXE", "RUV-Dravel"},
      {"RUV_DRAVEL.EXE", "RUV-Dravel"},
      {"RUV-SULMO.EXE", "RUV-Sůlmo"},
      {"SULMO.EXE", "RUV-Sůlmo"},
      {"RUV-SULMO-LITE.EXE", "RUV-Sůlmo Lite"},
      {"SULMOLITE.EXE", "RUV-Sůlmo Lite"},
      {"RUV-KESTRA.EXE", "RUV-Kestra"},
      {"RUVKESTRA.EXE", "RUV-Kestra"},
      {"RUV-PALVIN.EXE", "RUV-Palvin"},
      {"RUVPALVIN.EXE", "RUV-Palvin"},
      {"OFFLINE-RUV.EXE", "Off-line RUV"},
      {"OFFLINERUV2.EXE", "Off-line RUV"},
      {"TOOL.EXE", "Aplikace TOOL.EXE"},
      {"", "Aplikace "},
      {"ruvkestra.exe", "Aplikace ruvkestra.exe"},  // exact comparison
      {"RUVKESTRA", "Aplikace RUVKESTRA"},
      {"RUVORBENASERVERSERVICE.EXE", "Aplikace RUVORBENASERVERSERVICE.EXE"},  // skipped earlier
  };
  for (const auto& row : rows)
    EXPECT_EQ(ruv::db::ApplicationName(row.fileName), row.appName) << row.fileName;
}

TEST(ClientAddress, CutsThePortThatNewerServersAppend) {
  struct Row {
    const char* reported;
    const char* address;
  };
  const Row rows[] = {
      {"127.0.0.1/50420", "127.0.0.1"},
      {"192.168.1.20", "192.168.1.20"},
      {"", ""},
      {"::1/3050", "::1"},
      {"fe80::1", "fe80::1"},
      {"10.0.0.1/", "10.0.0.1/"},
      {"host/abc", "host/abc"},
  };
  for (const auto& row : rows) EXPECT_EQ(ruv::db::ClientAddress(row.reported), row.address);
}

// The row rules, with a lookup that names "10.0.0.7" and "" and fails for anything else.
TEST(CountedAttachment, AppliesTheRowRules) {
  // The filter holds, in order, the database name part, the server's address as the caller gave
  // it, the workstation's own address and the name of the program to leave out.
  const AttachmentFilter filter{"ucto.fdb", "192.168.1.5", "192.168.1.30", "RUVKESTRA.EXE"};
  struct Row {
    const char* title;
    AttachmentRow row;
    AttachmentFilter filter;
    std::optional<RConnectedUsers> entry;
    // The addresses expected to be looked up, in order. Comparing them also catches a needless
    // lookup for a row that is local or skipped.
    std::vector<std::string> lookups;
  };
  // With no own address, a row without an address equals it and counts as local, so the own
  // program is left out there too.
  const AttachmentFilter noOwnAddress{"ucto.fdb", "192.168.1.5", "", "RUVKESTRA.EXE"};
  const AttachmentFilter emptyName{"", "192.168.1.5", "192.168.1.30", "RUVKESTRA.EXE"};
  const AttachmentFilter lowerMimo{"ucto.fdb", "127.0.0.1", "192.168.1.30", "ruvkestra.exe"};
  const Row rows[] = {
      {"other database",
       {"C:\\DATA\\SKLAD.FDB", "TCPv4", "10.0.0.7", "C:\\X\\TOOL.EXE"},
       filter,
       std::nullopt,
       {}},
      {"name part is case-sensitive",
       {"C:\\DATA\\UCTO.FDB", "TCPv4", "10.0.0.7", "tool.exe"},
       filter,
       std::nullopt,
       {}},
      {"empty DBName matches nothing",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "10.0.0.7", "tool.exe"},
       emptyName,
       std::nullopt,
       {}},
      {"own program here",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "192.168.1.30", "C:\\P\\RuvKestra.exe"},
       filter,
       std::nullopt,
       {}},
      {"own program on the server machine",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "127.0.0.1/50123", "C:\\P\\RUVKESTRA.EXE"},
       AttachmentFilter{"ucto.fdb", "localhost", "192.168.1.30", "RUVKESTRA.EXE"},
       std::nullopt,
       {}},
      {"own program elsewhere counts",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "10.0.0.7", "C:\\P\\ruvkestra.exe"},
       filter,
       RConnectedUsers{"pc-sklad", "10.0.0.7", "RUV-Kestra"},
       {"10.0.0.7"}},
      {"loopback becomes the server's address, remote here",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "127.0.0.1", "C:\\P\\dbw4.exe"},
       AttachmentFilter{"ucto.fdb", "10.0.0.7", "192.168.1.30", "RUVKESTRA.EXE"},
       RConnectedUsers{"pc-sklad", "10.0.0.7", "Database Workbench for Firebird"},
       {"10.0.0.7"}},
      {"loopback with the workstation as server is local",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "127.0.0.1/4000", "C:\\P\\SULMO.EXE"},
       AttachmentFilter{"ucto.fdb", "192.168.1.30", "192.168.1.30", "RUVKESTRA.EXE"},
       RConnectedUsers{kThisComputer, "192.168.1.30", "RUV-Sůlmo"},
       {}},
      {"localhost as server address is local",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "127.0.0.1", "C:\\P\\tool.exe"},
       AttachmentFilter{"ucto.fdb", "localhost", "192.168.1.30", "RUVKESTRA.EXE"},
       RConnectedUsers{kThisComputer, "localhost", "Aplikace TOOL.EXE"},
       {}},
      {"lower-case AMimoApp never matches",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "127.0.0.1", "C:\\P\\ruvkestra.exe"},
       lowerMimo,
       RConnectedUsers{kThisComputer, "127.0.0.1", "RUV-Kestra"},
       {}},
      {"service here",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "192.168.1.30", "C:\\RUV\\RuvOrbenaServerService.exe"},
       filter,
       std::nullopt,
       {}},
      {"service elsewhere, never looked up",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "10.9.9.9", "C:\\RUV\\RUVORBENASERVERSERVICE.EXE"},
       filter,
       std::nullopt,
       {}},
      {"no address is remote with an empty name",
       {"C:\\DATA\\ucto.fdb", "XNET", "", "C:\\P\\tool.exe"},
       filter,
       RConnectedUsers{"", "", "Aplikace TOOL.EXE"},
       {""}},
      {"no address and no own address is local",
       {"C:\\DATA\\ucto.fdb", "", "", "C:\\P\\ruvkestra.exe"},
       noOwnAddress,
       std::nullopt,
       {}},
      {"server worker attachment", {"C:\\DATA\\ucto.fdb", "", "", ""}, filter, std::nullopt, {}},
      {"program without a path",
       {"C:\\DATA\\ucto.fdb", "TCPv4", "192.168.1.30", ""},
       filter,
       RConnectedUsers{kThisComputer, "192.168.1.30", "Aplikace "},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    std::vector<std::string> lookups;
    // The lookup records the address before it answers or throws, so even a failing call leaves a
    // trace in the list.
    auto lookup = [&](const std::string& address) -> std::string {
      lookups.push_back(address);
      if (address == "10.0.0.7") return "pc-sklad";
      if (address.empty()) return "";
      throw ruv::platform::NetworkError("no name for " + address, 1);
    };
    auto entry = ruv::db::CountedAttachment(row.row, row.filter, lookup);
    EXPECT_EQ(entry, row.entry);
    EXPECT_EQ(lookups, row.lookups);
  }
}

TEST(CountedAttachment, PassesOnAFailingLookup) {
  // The name part ucto matches inside ucto.fdb; it need not be the whole file name. The row then
  // passes as a remote foreign program, so the lookup is reached and its error must come out
  // instead of an entry with a blank name.
  const AttachmentFilter filter{"ucto", "127.0.0.1", "192.168.1.30", "X.EXE"};
  const AttachmentRow row{"ucto.fdb", "TCPv4", "10.1.1.1/3333", "C:\\tool.exe"};
  auto lookup = [](const std::string& a) -> std::string {
    throw ruv::platform::NetworkError("no name for " + a, 1);
  };
  EXPECT_THROW(ruv::db::CountedAttachment(row, filter, lookup), ruv::platform::NetworkError);
}

// --- Address and names of this machine ---------------------------------------------------

TEST(GetIPAddress, IsTheFirstIPv4AddressOfANonLoopbackAdapter) {
  TFirebird fb;
  // Stays empty when the machine has only loopback adapters, and GetIPAddress must then return an
  // empty string as well.
  std::string expected;
  for (const auto& a : ruv::platform::LocalAddresses()) {
    if (a.family == ruv::platform::AddressFamily::IPv4 && !a.loopback) {
      expected = a.address;
      break;
    }
  }
  std::string address = fb.GetIPAddress();
  EXPECT_EQ(address, expected);
  if (!address.empty()) {
    in_addr raw;
    // inet_pton returns 1 only for a well-formed dotted address.
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &raw), 1) << address;
  }
}

TEST(GetNameFromIP, EmptyLoopbackAndUnnamed) {
  TFirebird fb;
  EXPECT_EQ(fb.GetNameFromIP(""), "") << "no lookup: a lookup of \"\" would raise";
  EXPECT_EQ(fb.GetNameFromIP("127.0.0.1"), ruv::platform::HostNameOfIPv4("127.0.0.1"));
  EXPECT_FALSE(fb.GetNameFromIP("127.0.0.1").empty());
  // An address that has no name and a text that is no address fail with the same error type, so
  // callers need one handler for both.
  EXPECT_THROW(fb.GetNameFromIP("127.0.0.254"), ruv::platform::NetworkError);
  EXPECT_THROW(fb.GetNameFromIP("not an address"), ruv::platform::NetworkError);
}

// --- Against the server ----------------------------------------------------------------------

std::string ShellQuote(const std::string& s) {
  // Nothing is expanded inside single quotes, but a quote cannot be escaped there. It closes the
  // string, adds an escaped quote and opens the string again: a'b becomes 'a'\''b'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string SqlLiteral(const std::string& s) {
  // SQL doubles a quote inside a literal, so a'b becomes 'a''b'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The executable path as the server reports it for this process, and its upper-case file name.
std::string OwnProgramPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
std::string OwnProgram() { return ruv::db::ProgramFileName(OwnProgramPath()); }

// An extra attachment of this program.
std::unique_ptr<TZConnection> Attach(const ruv::test::FirebirdServer& server,
                                     const std::string& path, const std::string& host, int port) {
  auto c = std::make_unique<TZConnection>();
  // The host and port are assigned after this call so that the caller's values win; the relay
  // tests depend on that to connect through another port.
  ruv::test::PointAt(*c, server, path, "UTF8");
  c->HostName = host;
  c->Port = port;
  c->Connect();
  return c;
}

// The programs attached to a database, as the server lists them now.
std::vector<std::string> AttachedPrograms(const ruv::test::FirebirdServer& server,
                                          const std::string& path) {
  // Each call makes a new attachment, because Firebird's monitoring tables keep one snapshot for a
  // whole transaction and an older one would miss later arrivals. The query leaves this attachment
  // out of the list, and it ends with the function.
  auto c = Attach(server, path, server.host, server.port);
  TZQuery q(c.get());
  q.SQL.Add("SELECT MON$REMOTE_PROCESS AS p FROM MON$ATTACHMENTS");
  q.SQL.Add("WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  q.Open();
  std::vector<std::string> programs;
  for (; !q.Eof(); q.Next()) programs.push_back(q.FieldByName("p").AsString());
  return programs;
}

// isql-fb attached to a database and kept attached until destroyed (its input stays open).
class IsqlSession {
 public:
  // The constructor returns only once the server lists the program or the wait runs out, so
  // callers must check Attached before relying on the session.
  IsqlSession(const ruv::test::FirebirdServer& server, const std::string& path) {
    pipe_ = popen("isql-fb -q >/dev/null 2>&1", "w");
    if (!pipe_) return;
    std::string connect =
        "CONNECT " + SqlLiteral(server.host + "/" + std::to_string(server.port) + ":" + path) +
        " USER " + SqlLiteral(server.user) + " PASSWORD " + SqlLiteral(server.password) + ";\n";
    fputs(connect.c_str(), pipe_);
    // Without the flush the command could sit in the stdio buffer, and isql-fb would not connect
    // while the loop below waits for it.
    fflush(pipe_);
    // Attached once the server lists it (bounded: a failed attach ends the wait).
    for (int i = 0; i < 300 && !attached_; ++i) {
      for (const auto& p : AttachedPrograms(server, path))
        if (ruv::db::ProgramFileName(p) == "ISQL-FB") attached_ = true;
      if (!attached_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~IsqlSession() {
    if (!pipe_) return;
    // QUIT ends the session, and pclose then waits for the process to exit, so its attachment does
    // not outlast this object.
    fputs("QUIT;\n", pipe_);
    pclose(pipe_);
  }
  bool Attached() const { return attached_; }

 private:
  FILE* pipe_ = nullptr;
  bool attached_ = false;
};

// Forwards TCP connections accepted on 127.0.0.1:Port() to 127.0.0.1:targetPort, making the
// outgoing connection from `sourceAddress`, so the server sees the client at that address.
class LoopbackRelay {
 public:
  // Any failure here returns early with port_ still 0, which the tests check before they connect.
  // The thread starts last, when the listener and the port are already set.
  LoopbackRelay(const std::string& sourceAddress, int targetPort)
      : source_(sourceAddress), target_(targetPort) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port; getsockname reads back which one it was.
    sockaddr_in a = Address("127.0.0.1", 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 8) != 0)
      return;
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~LoopbackRelay() {
    // The order matters. The acceptor is joined first because it is the thread that adds to
    // pumps_, so the list no longer changes when the pumps are joined. The listener is closed only
    // after nobody polls it.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : pumps_) t.join();
    if (listener_ >= 0) close(listener_);
  }
  int Port() const { return port_; }

 private:
  static sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
  }
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The timeout of 100 ms lets the loop notice stop_ even when no client arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in from = Address(source_, 0);
      sockaddr_in to = Address("127.0.0.1", target_);
      if (bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(server);
        close(client);
        continue;
      }
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
    }
  }
  // One thread carries both directions of a connection. It owns both sockets and closes them on
  // its way out, whether a side ended or the relay is stopping.
  void Pump(int a, int b) {
    char buffer[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        // Hang-up and error also lead to a read, because its result of 0 or less is what marks the
        // connection as closed.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[i].fd, buffer, sizeof buffer);
        // Index 1 - i is the opposite socket, so bytes from a go to b and the reverse. The end of
        // one side ends both directions.
        closed = n <= 0 || !WriteAll(p[1 - i].fd, buffer, static_cast<size_t>(n));
      }
      if (closed) break;
    }
    close(a);
    close(b);
  }
  static bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      // write may take fewer bytes than asked. If 10000 of 16384 are taken, the pointer moves on
      // and the next round sends the other 6384.
      ssize_t n = write(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::string source_;
  int target_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the acceptor and the pumps read it.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

bool HasName(const std::string& address) {
  // getent asks the system's configured name sources, including the hosts file, and exits with 0
  // when it finds an entry.
  return std::system(("getent hosts " + address + " >/dev/null 2>&1").c_str()) == 0;
}

// Slot 0 on database A, plus attachments to A and to another database B made by this test.
class ExclusiveAccessTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    // The name is kept beside the path because IsExclusiveAccess is given the name part, not the
    // full path.
    nameA_ = ruv::test::UniqueName("exclusive_a");
    pathA_ = ruv::test::CreateFixtureDatabase(server, nameA_, "CREATE TABLE T (ID INTEGER);");
    DropAfterwards(pathA_);
    pathB_ = MakeDatabase("exclusive_b", "CREATE TABLE T (ID INTEGER);");
    ASSERT_FALSE(pathA_.empty());
    ASSERT_FALSE(pathB_.empty());
    fb_.FBLibrary(server.clientLibrary);
    // The expected 0 is the slot number, the same one that TearDown closes.
    ASSERT_EQ(fb_.OpenDatabase(server.host, static_cast<std::uint16_t>(server.port), pathA_,
                               server.user, server.password),
              0);
    // These attachments are the background of each test: a second one of this program on A, and
    // two on B that must never show up in a result for A.
    ownOnA_ = Attach(server, pathA_, server.host, server.port);
    ownOnB_ = Attach(server, pathB_, server.host, server.port);
    isqlOnB_ = std::make_unique<IsqlSession>(server, pathB_);
    ASSERT_TRUE(isqlOnB_->Attached());
    // A leftover entry in the global list proves that a check replaces the previous result instead
    // of adding to it.
    ConnectedUsers.push_back({"left", "over", "from before"});
  }
  void TearDown() override {
    // All attachments go before the base class finishes, because Firebird refuses to drop a
    // database that is still in use.
    isqlOnB_.reset();
    ownOnA_.reset();
    ownOnB_.reset();
    fb_.CloseDatabase(0);
    FixtureDatabaseTest::TearDown();
  }

  std::string nameA_, pathA_, pathB_;
  TFirebird fb_;
  std::unique_ptr<TZConnection> ownOnA_, ownOnB_;
  std::unique_ptr<IsqlSession> isqlOnB_;
};

TEST_F(ExclusiveAccessTest, OwnProgramFromThisComputerLeavesTheDatabaseExclusive) {
  // The own name has to be in upper case to match. The build here has no extension, so the whole
  // file name is compared.
  ASSERT_EQ(OwnProgram(), "TEST_DB_ATTACHMENTS_TEST");
  // Three ways of naming the server's address must all be recognised as this computer.
  for (const std::string& hostIP :
       {std::string("127.0.0.1"), std::string("localhost"), fb_.GetIPAddress()}) {
    SCOPED_TRACE(hostIP);
    EXPECT_TRUE(fb_.IsExclusiveAccess(hostIP, nameA_, OwnProgram()));
    EXPECT_THAT(ConnectedUsers, IsEmpty());
  }
  // The check must leave slot 0 connected for its caller.
  EXPECT_TRUE(fb_.IsDatabaseOpen(0));
}

TEST_F(ExclusiveAccessTest, AnotherProgramIsListedByItsFileName) {
  // Local to the test, so isql-fb has left database A before TearDown runs.
  IsqlSession isqlOnA(server, pathA_);
  ASSERT_TRUE(isqlOnA.Attached());
  for (const std::string& hostIP :
       {std::string("127.0.0.1"), std::string("localhost"), fb_.GetIPAddress()}) {
    SCOPED_TRACE(hostIP);
    EXPECT_FALSE(fb_.IsExclusiveAccess(hostIP, nameA_, OwnProgram()));
    // The address in the entry is the one passed in, not the loopback address the server reports:
    // with localhost given, the entry says localhost.
    EXPECT_THAT(ConnectedUsers,
                ElementsAre(RConnectedUsers{kThisComputer, hostIP, "Aplikace ISQL-FB"}));
  }
}

TEST_F(ExclusiveAccessTest, LowerCaseOwnNameNeverMatchesAndOtherDatabasesAreLeftOut) {
  std::string lower = OwnProgram();
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(fb_.IsExclusiveAccess("127.0.0.1", nameA_, lower));
  // Slot 0's fresh attachment and ownOnA_; nothing of database B.
  const RConnectedUsers own{kThisComputer, "127.0.0.1", "Aplikace " + OwnProgram()};
  EXPECT_THAT(ConnectedUsers, ElementsAre(own, own));

  // A name that matches no row counts no users, so the answer is exclusive although A has
  // attachments. The same happens with the name in the wrong case.
  EXPECT_TRUE(fb_.IsExclusiveAccess("127.0.0.1", "", OwnProgram())) << "empty DBName";
  EXPECT_TRUE(fb_.IsExclusiveAccess("127.0.0.1", "EXCLUSIVE_A", OwnProgram()))
      << "case-sensitive name part";
}

TEST_F(ExclusiveAccessTest, RunsInAFreshAttachmentOfSlotZero) {
  // Uses the object's own query on slot 0, so the number is that of the slot's current attachment.
  // The query is closed before and after, leaving no open cursor when the check runs.
  auto currentConnection = [&] {
    fb_.TmpQuery.Close();
    fb_.TmpQuery.SQL.Clear();
    fb_.TmpQuery.SQL.Add("SELECT CURRENT_CONNECTION AS id FROM RDB$DATABASE");
    fb_.TmpQuery.Open();
    auto id = fb_.TmpQuery.FieldByName("id").AsInteger();
    fb_.TmpQuery.Close();
    return id;
  };
  auto before = currentConnection();
  ASSERT_TRUE(fb_.IsExclusiveAccess("127.0.0.1", nameA_, OwnProgram()));
  // A new attachment gets a new number, so a difference means that slot 0 was connected again in
  // between.
  EXPECT_NE(currentConnection(), before);
}

// The server sees this program at 127.0.0.2, another workstation without a registered name:
// the check fails with the resolution error.
TEST_F(ExclusiveAccessTest, RemoteAttachmentWithoutANameRaisesTheResolutionError) {
  // With a registered name the lookup would succeed and no error could be expected.
  if (HasName("127.0.0.2")) GTEST_SKIP() << "127.0.0.2 has a name on this machine";
  LoopbackRelay relay("127.0.0.2", server.port);
  ASSERT_NE(relay.Port(), 0);
  // Declared after the relay, so this attachment is closed first, while its traffic is still being
  // forwarded.
  auto remote = Attach(server, pathA_, "127.0.0.1", relay.Port());
  try {
    fb_.IsExclusiveAccess("127.0.0.1", nameA_, OwnProgram());
    // Reached only if nothing was thrown. The plain try block is used so that the message can be
    // checked for the address too.
    ADD_FAILURE() << "no error";
  } catch (const ruv::platform::NetworkError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("127.0.0.2"));
  }
}

// The remote path with a registered name needs a hosts database that names 127.0.0.2. The
// test runs itself again in a mount namespace of its own where /etc/hosts does (unshare and
// mount need root); the real machine's hosts file is not touched.
constexpr const char* kInNamedHosts = "RUV_TEST_IN_NAMED_HOSTS";

TEST(ExclusiveAccessRemote, SameProgramOnAnotherWorkstationCountsWithItsName) {
  RUV_REQUIRE_FIREBIRD(server);  // the run inside needs it
  (void)server;
  if (geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare for a private /etc/hosts";
  auto hosts = std::filesystem::temp_directory_path() / (ruv::test::UniqueName("hosts") + ".txt");
  {
    // The inner block closes the file, so its contents are on disk before the other process mounts
    // it.
    std::ofstream out(hosts);
    out << "127.0.0.1 localhost\n127.0.0.2 ruv-remote-ws\n";
  }
  // The variable in front reaches the inner run through the environment. For sh -c the first
  // argument after the script is $0, here the hosts file, and the rest is $@, here this program
  // with its options. exec replaces the shell, so the exit status is that of the test run.
  std::string command = std::string(kInNamedHosts) + "=1 unshare -m sh -c " +
                        ShellQuote("mount --bind \"$0\" /etc/hosts && exec \"$@\"") + " " +
                        ShellQuote(hosts.string()) + " " + ShellQuote(OwnProgramPath()) +
                        " --gtest_also_run_disabled_tests"
                        " --gtest_filter=ExclusiveAccessRemote.DISABLED_InNamedHosts 2>&1";
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
  // pclose waits for the inner run, so the hosts file is removed only when nothing uses it any
  // more.
  int rc = pclose(p);
  std::filesystem::remove(hosts);
  EXPECT_EQ(rc, 0) << output;
  // The status alone is not enough: a run that skips its test also exits with 0, but then reports
  // 0 passed tests.
  EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test")) << output;
}

// Runs only inside the namespace made above.
TEST(ExclusiveAccessRemote, DISABLED_InNamedHosts) {
  if (!std::getenv(kInNamedHosts)) GTEST_SKIP() << "started by the test above";
  RUV_REQUIRE_FIREBIRD(server);
  // Confirms that the mounted hosts file is in effect before the result of the check depends on
  // it.
  ASSERT_EQ(ruv::platform::HostNameOfIPv4("127.0.0.2"), "ruv-remote-ws");
  const std::string name = ruv::test::UniqueName("exclusive_remote");
  const std::string path = ruv::test::CreateFixtureDatabase(server, name, "");
  ASSERT_FALSE(path.empty());
  // Declared ahead of the connections and the relay, so it is destroyed after them and drops the
  // database once they are gone. It also runs when an ASSERT leaves the test early.
  struct DropAtEnd {
    const ruv::test::FirebirdServer& server;
    const std::string& path;
    ~DropAtEnd() { ruv::test::DropFixtureDatabase(server, path); }
  } dropAtEnd{server, path};

  TFirebird fb;
  fb.FBLibrary(server.clientLibrary);
  ASSERT_EQ(fb.OpenDatabase(server.host, static_cast<std::uint16_t>(server.port), path, server.user,
                            server.password),
            0);
  LoopbackRelay relay("127.0.0.2", server.port);
  ASSERT_NE(relay.Port(), 0);
  auto remote = Attach(server, path, "127.0.0.1", relay.Port());
  EXPECT_FALSE(fb.IsExclusiveAccess("127.0.0.1", name, OwnProgram()));
  EXPECT_THAT(ConnectedUsers, ElementsAre(RConnectedUsers{"ruv-remote-ws", "127.0.0.2",
                                                          "Aplikace " + OwnProgram()}));
}

}  // namespace
