// The setup file reader: one row per reading rule, malformed and hostile files, unreadable ones.
#include "app/core/setup_xml.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <random>
#include <sstream>
#include <system_error>

#include "app/core/discovery.h"
#include "tests/app/support/wizard_fakes.h"

namespace ruv::app {
namespace {

using test::TempDriveC;

// One spelling serves both sides: TempDriveC places the file under this Windows path and
// LoadSetupXml is asked for it. The read error test also looks for exactly this text in the
// message.
constexpr const char* kSetup = "C:\\Programy\\RUV-Orbena Server\\SetupApp.xml";

// Puts the eleven settings into one string, so a single comparison covers them all and a failure
// prints them side by side. The brackets make outer blanks visible, as in Host=[ db ]. A setting
// added to TDatabazeSetup has to be added here too, or the tests can't notice a change to it.
std::string Describe(const TDatabazeSetup& s) {
  std::ostringstream out;
  out << "FBClient=[" << s.FBClient << "] Host=[" << s.Host << "] Port=" << s.Port
      << " UserName=[" << s.UserName << "] Password=[" << s.Password << "] Charset=["
      << s.Charset << "] Protocol=[" << s.Protocol << "] Adresar=[" << s.Adresar
      << "] Soubor=[" << s.Soubor << "] SvcStatus=" << s.SvcStatus << " Interval=" << s.Interval;
  return out.str();
}

// What a reading starts from: the defaults plus a client path from an earlier reading.
TDatabazeSetup Start() {
  TDatabazeSetup s;
  SetDefaultDatabaseSettings(s);
  // Rows without an expected change must leave this value alone. The row blank_text_keeps_fields,
  // for example, has a blank fbClient element and must still end with "earlier-client".
  s.FBClient = "earlier-client";
  return s;
}

// Places the children at root/databaze. They are pasted in as raw markup with no escaping, so a
// row can pass entities, CDATA or comments. Rows about the root, the declaration or the nesting
// write the whole file themselves.
std::string Wrap(const std::string& databazeChildren) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Nastaveni>\n  <databaze>\n" +
         databazeChildren + "\n  </databaze>\n</Nastaveni>\n";
}

struct XmlRow {
  const char* name;
  std::string content;
  std::function<void(TDatabazeSetup&)> expect;  // changes against Start(); null: none
};

// gtest finds this by argument-dependent lookup and prints the row's name in place of its bytes.
// Some rows hold megabytes of content.
void PrintTo(const XmlRow& row, std::ostream* os) { *os << row.name; }

// Reserving first avoids regrowing the string: a million times "&amp;" is 5,000,000 bytes.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A null expectation covers two outcomes alike: a well-formed file that names nothing usable, and
// a file that is rejected as a whole. In the row "truncated" the host is complete before the break
// and still must not be taken over.
std::vector<XmlRow> Rows() {
  std::vector<XmlRow> rows = {
      {"all_seven_elements",
       Wrap("<fbClient>/usr/lib/libfbclient.so.2</fbClient><host>db.local</host>"
            "<port>3051</port><dbPath>D:\\Data\\</dbPath><dbName>X.FDB</dbName>"
            "<uzivatel>RUV</uzivatel><heslo>tajne</heslo>"),
       [](TDatabazeSetup& s) {
         s.FBClient = "/usr/lib/libfbclient.so.2";
         s.Host = "db.local";
         s.Port = 3051;
         s.Adresar = "D:\\Data\\";
         s.Soubor = "X.FDB";
         s.UserName = "RUV";
         s.Password = "tajne";
       }},
      {"declared_windows1250_is_read_as_utf8",
       "<?xml version=\"1.0\" encoding=\"windows-1250\"?><r><databaze><host>Sůlmo-ř</host>"
       "</databaze></r>",
       [](TDatabazeSetup& s) { s.Host = "Sůlmo-ř"; }},
      {"byte_order_mark", "\xEF\xBB\xBF<r><databaze><host>bom</host></databaze></r>",
       [](TDatabazeSetup& s) { s.Host = "bom"; }},
      {"no_declaration_any_root_name", "<whatever><databaze><host>h</host></databaze></whatever>",
       [](TDatabazeSetup& s) { s.Host = "h"; }},
      {"databaze_after_other_children",
       "<r><a/><other><databaze><host>no</host></databaze></other><databaze><host>yes</host>"
       "</databaze></r>",
       [](TDatabazeSetup& s) { s.Host = "yes"; }},
      {"first_databaze_counts",
       "<r><databaze><host>first</host></databaze><databaze><host>second</host><port>1</port>"
       "</databaze></r>",
       [](TDatabazeSetup& s) { s.Host = "first"; }},
      {"databaze_one_level_deeper", "<r><x><databaze><host>deep</host></databaze></x></r>",
       nullptr},
      {"databaze_as_the_root", "<databaze><host>root</host></databaze>", nullptr},
      {"only_the_first_root_element",
       "<r><x/></r><r2><databaze><host>second-root</host></databaze></r2>", nullptr},
      {"names_match_with_capitals",
       Wrap("<Host>a</Host><HOST>b</HOST><Port>1</Port><fbclient>c</fbclient><Heslo>d</Heslo>"),
       nullptr},
      {"first_of_two_elements_counts", Wrap("<host>one</host><host>two</host>"),
       [](TDatabazeSetup& s) { s.Host = "one"; }},
      {"leading_and_trailing_blanks_kept", Wrap("<host> db </host><heslo>\tpw\r\n</heslo>"),
       [](TDatabazeSetup& s) {
         // Blanks around a text belong to the value as soon as one character in it is not blank.
         // The CR LF in the password stays two characters and is not turned into a single LF.
         s.Host = " db ";
         s.Password = "\tpw\r\n";
       }},
      {"blank_text_keeps_fields",
       Wrap("<host> \t\r\n </host><fbClient>  </fbClient><port> </port><heslo>\n</heslo>"),
       nullptr},
      {"empty_elements_keep_fields", Wrap("<host></host><port/><dbName/>"), nullptr},
      {"predefined_entities_decoded",
       Wrap("<heslo>a&lt;b&gt;c&amp;d&quot;e&apos;f</heslo><host>&amp;lt;</host>"),
       [](TDatabazeSetup& s) {
         s.Password = "a<b>c&d\"e'f";
         // Decoding runs over the text once. "&amp;lt;" becomes "&lt;"; a second pass would make
         // it "<".
         s.Host = "&lt;";
       }},
      {"other_references_stay_as_written", Wrap("<heslo>&#65;&#x42;&nbsp;x</heslo>"),
       [](TDatabazeSetup& s) { s.Password = "&#65;&#x42;&nbsp;x"; }},
      {"cdata_is_text_taken_verbatim", Wrap("<heslo><![CDATA[a<b&amp; ]]></heslo>"),
       [](TDatabazeSetup& s) { s.Password = "a<b&amp; "; }},
      {"blank_cdata_keeps_field", Wrap("<heslo><![CDATA[  ]]></heslo>"), nullptr},
      {"text_ends_at_next_markup",
       Wrap("<host>db<!-- note -->more</host><heslo>pw<![CDATA[x]]></heslo>"
            "<uzivatel>u<b>bold</b>v</uzivatel>"),
       [](TDatabazeSetup& s) {
         // A comment, a CDATA section and a child element each end the text, and what follows them
         // is not appended: "db<!-- note -->more" gives "db".
         s.Host = "db";
         s.Password = "pw";
         s.UserName = "u";
       }},
      {"markup_first_means_no_text",
       Wrap("<host><!-- note -->db</host><heslo><x/>pw</heslo><uzivatel><?pi x?>u</uzivatel>"),
       nullptr},
      {"attributes_and_other_elements_ignored",
       Wrap("<host value=\"attr\">db</host><charset>UTF8</charset><protocol>x</protocol>"
            "<interval>5</interval>"),
       [](TDatabazeSetup& s) { s.Host = "db"; }},
      {"port_letters_give_3050", Wrap("<port>30a1</port><host>h</host>"),
       [](TDatabazeSetup& s) {
         // A port that is no number is set to 3050, unlike a blank one, which is ignored. The host
         // after it shows that reading goes on.
         s.Port = 3050;
         s.Host = "h";
       }},
      {"windows_line_ends_kept", "<r>\r\n<databaze>\r\n<dbPath>C:\\Data\\\r\n</dbPath>\r\n</databaze></r>",
       [](TDatabazeSetup& s) { s.Adresar = "C:\\Data\\\r\n"; }},
      {"huge_entity_heavy_text_after_4096_bytes",
       "<r><!--" + Repeat("padding ", 2000) + "--><databaze><host>" + Repeat("&amp;", 1000000) +
           "</host></databaze></r>",
       [](TDatabazeSetup& s) { s.Host = std::string(1000000, '&'); }},
      {"entity_definitions_are_not_expanded",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<r><databaze><host>&b;</host></databaze></r>",
       [](TDatabazeSetup& s) { s.Host = "&b;"; }},
      {"deep_nesting_after_the_parameters",
       "<r><databaze><host>deep</host></databaze>" + Repeat("<a>", 200000) +
           Repeat("</a>", 200000) + "</r>",
       [](TDatabazeSetup& s) { s.Host = "deep"; }},
      // Files that are not well-formed contribute nothing.
      {"truncated", "<r><databaze><host>db1</host><heslo>half", nullptr},
      {"mismatched_end_tag", "<r><databaze><host>db1</hots></databaze></r>", nullptr},
      {"unclosed_deep_nesting", "<r><databaze><host>x</host></databaze>" + Repeat("<a>", 200000),
       nullptr},
      {"empty_file", "", nullptr},
      {"text_only", "databaze host localhost", nullptr},
      {"declaration_only", "<?xml version=\"1.0\"?>", nullptr},
      {"utf16_file", std::string("\xFF\xFE<\0r\0>\0<\0/\0r\0>\0", 16), nullptr},
  };
  std::string garbage(64 * 1024, '\0');
  // The standard fixes the output of mt19937 for a given seed, so every run tests the same bytes
  // and a failure can be repeated.
  std::mt19937 random(4711);
  for (char& c : garbage) c = static_cast<char>(random());
  rows.push_back({"binary_garbage", garbage, nullptr});
  // Bytes that are not UTF-8 are taken as they stand (no markup or NUL among them here).
  std::string bytes;
  for (char c : garbage.substr(0, 300))
    if (c != '<' && c != '&' && c != '\0' && c != '>') bytes += c;
  // The lambda keeps its own copy of the bytes because it runs in the test body, after Rows() has
  // returned.
  rows.push_back({"invalid_utf8_taken_as_is",
                  "<r><databaze><host>" + bytes + "</host></databaze></r>",
                  [bytes](TDatabazeSetup& s) { s.Host = bytes; }});
  return rows;
}

// gtest builds a new fixture object for each row, so each row also gets its own drive.
class SetupXmlRules : public ::testing::TestWithParam<XmlRow> {
 protected:
  TempDriveC drive;
};

TEST_P(SetupXmlRules, ReadsAsTheRuleSays) {
  const XmlRow& row = GetParam();
  TempDriveC::Put(kSetup, row.content);
  // Both settings begin as equal copies of Start(). The row edits one by hand and the reader fills
  // the other, so a field the row doesn't mention must come out unchanged.
  TDatabazeSetup expected = Start();
  if (row.expect) row.expect(expected);
  TDatabazeSetup actual = Start();
  LoadSetupXml(kSetup, actual);
  // Compared whole, so a rule that touches a field it should not shows up too.
  EXPECT_EQ(Describe(actual).substr(0, 2000), Describe(expected).substr(0, 2000));
  // The comparison above stops at 2000 characters, which falls inside the host of the
  // million-character row. The length check still shows a host that was cut short.
  EXPECT_EQ(actual.Host.size(), expected.Host.size());
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, SetupXmlRules, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

struct PortRow {
  const char* text;
  std::int32_t port;
};

// The limits are tried on both sides: 2147483647 is taken and 2147483648 gives 3050. One sign and
// outer blanks are accepted; inner blanks, a second sign, a hexadecimal prefix and digits outside
// ASCII are not. Empty text gives 3050 here, while the file rows expect a blank port element to
// change nothing.
TEST(ParsePort, DecimalIntegersWithin32BitsElse3050) {
  const PortRow rows[] = {
      {"3051", 3051},           {" 3051 ", 3051},       {"\t3051\r\n", 3051},
      {"+3051", 3051},          {"-1", -1},             {"0", 0},
      {"007", 7},               {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
      {"2147483648", 3050},     {"-2147483649", 3050},  {"99999999999999999999", 3050},
      {"abc", 3050},            {"30a1", 3050},         {"0x1F", 3050},
      {"30.5", 3050},           {"30 51", 3050},        {"+", 3050},
      {"-", 3050},              {"+-5", 3050},          {"--5", 3050},
      {"", 3050},               {"3 0", 3050},          {"٣٠٥٠", 3050},
  };
  for (const PortRow& row : rows) EXPECT_EQ(ParsePort(row.text), row.port) << "[" << row.text << "]";
}

TEST(LoadSetupXml, NoFileAtThePathChangesNothing) {
  TempDriveC drive;
  TempDriveC::Folder(kSetup);  // a folder of that name is no file
  // The same settings go through both calls, so a change made by either one shows in the final
  // comparison. A missing file is no error, in contrast to one that exists and can't be read.
  TDatabazeSetup setup = Start();
  LoadSetupXml(kSetup, setup);
  LoadSetupXml("C:\\Programy\\missing.xml", setup);
  EXPECT_EQ(Describe(setup), Describe(Start()));
}

TEST(LoadSetupXml, FollowsALinkToAFile) {
  TempDriveC drive;
  auto target = drive.Root() / "elsewhere.xml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(target) << "<r><databaze><host>linked</host></databaze></r>";
  TempDriveC::Link(kSetup, target);
  TDatabazeSetup setup = Start();
  LoadSetupXml(kSetup, setup);
  EXPECT_EQ(setup.Host, "linked");
}

// A file that exists but whose reading fails: the kernel refuses to read this one.
TEST(LoadSetupXml, UnreadableFileRaisesNamingThePath) {
  TempDriveC drive;
  // This file opens normally, but reading from its start touches address 0, which is not mapped,
  // and fails with EIO. That separates a failing read from a failing open.
  TempDriveC::Link(kSetup, "/proc/self/mem");
  TDatabazeSetup setup = Start();
  try {
    LoadSetupXml(kSetup, setup);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(kSetup), std::string::npos) << e.what();
    EXPECT_EQ(e.code().value(), EIO);
  }
  // The error must leave the settings whole: nothing may be assigned before the file has been read
  // to its end.
  EXPECT_EQ(Describe(setup), Describe(Start()));
}

// A file that exists but cannot be opened. Root opens files whatever their mode, so as root
// the reading runs in a child that has given up root.
TEST(LoadSetupXml, FileThatCannotBeOpenedRaises) {
  TempDriveC drive;
  auto path = TempDriveC::Put(kSetup, "<r><databaze><host>x</host></databaze></r>");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Others may list and enter the root folder, so the refusal the child meets comes from the
  // file's own mode and not from this folder's.
  std::filesystem::permissions(drive.Root(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
  // The result is a string, empty on success, because a gtest failure recorded in the forked child
  // would never reach the parent.
  auto check = [&]() -> std::string {
    TDatabazeSetup setup = Start();
    try {
      LoadSetupXml(kSetup, setup);
      return "no error";
    } catch (const std::system_error& e) {
      if (e.code().value() != EACCES) return std::string("unexpected error: ") + e.what();
      if (std::string(e.what()).find("Cannot open file") == std::string::npos)
        return std::string("unexpected text: ") + e.what();
    }
    return Describe(setup) == Describe(Start()) ? "" : "settings changed";
  };
  if (geteuid() != 0) {
    EXPECT_EQ(check(), "");
    return;
  }
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    // The group goes first: once the user id is no longer root, the process may not change its
    // group.
    std::string outcome = (setgid(65534) == 0 && setuid(65534) == 0) ? check() : "setuid failed";
    (void)!write(pipeEnds[1], outcome.data(), outcome.size());
    // Leaves without running destructors or exit handlers, so the child neither destroys its copy
    // of drive nor continues with the remaining tests.
    _exit(0);
  }
  // While the parent holds a write end open, read never reports the end of the pipe and the loop
  // below would wait for ever.
  close(pipeEnds[1]);
  std::string outcome;
  char buffer[512];
  // Draining the pipe before waitpid keeps a child with a long message from blocking on a full
  // pipe while the parent waits for it to exit.
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace ruv::app
