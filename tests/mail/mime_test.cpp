// Pure functions of the message: quoted-printable, encoded words, header tokens and folding,
// the address-list parser, the date, and the composed message.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "mail/address.h"
#include "mail/message.h"
#include "mail/mime.h"
#include "tests/support/received_mail.h"

namespace ruv::mail {
namespace {

using ruv::test::DecodeEncodedWords;
using ruv::test::DecodeQuotedPrintable;
using ruv::test::ParseReceivedMessage;

// Checks the mail text functions without a network. Many tests walk a table of inputs beside the
// exact expected output, while others encode a text, decode it with the decoders from the test
// support code and compare it with the input. Lines cuts encoded text at CR LF for the length
// checks, and ValidUtf8 finds characters that were cut in two. Sample supplies one message, which
// the ComposedMessage tests compose and take apart again with ParseReceivedMessage. The tests
// share nothing that changes, so they can run in any order.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "text does not end with CR LF";
    // Text without its final CR LF has already failed the expectation above. The rest is still
    // returned as a line, and pos then passes the size, so the loop ends.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    // Skips both characters of the break: "a\r\n\r\n" gives "a" and "", and the final CR LF adds
    // no further empty line.
    pos = end + 2;
  }
  return out;
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence, and 0 means it cannot start a character. C4
    // shifted right by 5 is 6, so two bytes; E2 shifted by 4 is 14, so three; F0 shifted by 3 is
    // 30, so four. A continuation byte such as 8D matches none of these, which is how a text that
    // starts in the middle of a character is caught.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that would run past the end is refused here, which also keeps s[i + k] below
    // within the string.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Mixes one-byte and two-byte characters, so an encoder that counts only bytes would sooner or
// later cut a letter in half.
const std::string kCzech = "Příliš žluťoučký kůň úpěl ďábelské ódy";

// Only the pair CR LF counts as a line break; a lone CR or LF is data and is escaped. Text that
// does not end with CR LF gets a closing soft break, "=" and CR LF, so that decoding does not add
// a break that was never there. Of several blanks before a break just the last is escaped. A line
// carries at most 75 characters of content: 76 are split even where the hard break follows
// directly.
TEST(QuotedPrintable, EncodesAsExpected) {
  // The row with the zero byte passes its length, 3 + 1 + 4 = 8, because a string built from the
  // literal alone would end at the zero.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"\r\n", "\r\n"},
      {"abc", "abc=\r\n"},
      {"abc\r\n", "abc\r\n"},
      {"a=b", "a=3Db=\r\n"},
      {"č", "=C4=8D=\r\n"},
      {"trailing  \r\nx", "trailing =20\r\nx=\r\n"},
      {"tab\t\r\n", "tab=09\r\n"},
      {"lone\rCR and lone\nLF", "lone=0DCR and lone=0ALF=\r\n"},
      {std::string("nul\0byte", 8), "nul=00byte=\r\n"},
      {".\r\n..\r\n", ".\r\n..\r\n"},
      {std::string(76, 'x'), std::string(75, 'x') + "=\r\nx=\r\n"},
      {std::string(75, 'x') + "\r\n", std::string(75, 'x') + "\r\n"},
      {std::string(76, 'x') + "\r\n", std::string(75, 'x') + "=\r\nx\r\n"},
  };
  for (const auto& [input, expected] : rows)
    EXPECT_EQ(EncodeQuotedPrintable(input), expected) << "input: " << input;
}

TEST(QuotedPrintable, DecodesBackExactlyWithShortAsciiLines) {
  std::string randomBytes;
  // The seed is fixed and the standard defines the sequence of mt19937, so a failure comes back
  // with the same bytes on the next run.
  std::mt19937 random(4711);
  for (int i = 0; i < 20000; ++i) randomBytes += static_cast<char>(random() & 0xFF);
  std::string longCzech;
  while (longCzech.size() < 5000) longCzech += kCzech + " = ";
  // The long rows press on the line limit in different ways: 5000 equals signs need three
  // characters apiece and no escape may be split, and the runs of blanks and tabs must not leave a
  // bare one at the end of any encoded line.
  const std::string rows[] = {
      kCzech,
      longCzech,
      longCzech + "\r\n.\r\n.leading dot\r\n\r\n",
      std::string(5000, '='),
      std::string(3000, ' ') + "\r\n" + std::string(3000, '\t'),
      randomBytes,
  };
  for (const auto& input : rows) {
    std::string encoded = EncodeQuotedPrintable(input);
    EXPECT_EQ(DecodeQuotedPrintable(encoded), input);
    for (const auto& line : Lines(encoded)) {
      EXPECT_LE(line.size(), 76u);
      // The loop variable is unsigned, since bytes from 0x80 up would be negative where char is
      // signed. Tab and blank may stand inside a line; the next check forbids them at its end.
      for (unsigned char c : line) EXPECT_TRUE(c == 9 || (c >= 0x20 && c < 0x7F)) << int(c);
      EXPECT_FALSE(!line.empty() && (line.back() == ' ' || line.back() == '\t')) << line;
    }
  }
}

// Encoding a list of lines must equal joining them with CR LF, normalizing the breaks and encoding
// the result. No lines and one empty line both join to the empty text, whereas two empty lines
// join to a single CR LF.
TEST(QuotedPrintable, BodyLinesEncodeAsTheirJoinedText) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {""},
      {"", ""},
      {"a"},
      {"a", ""},
      {"trailing blank ", "tab\t", " ", ""},
      {"multi\nline\r\ncell\r", "next"},
      {std::string(200, 'x'), std::string(80, '=') + " ", kCzech},
      {".", "..", ".dot"},
  };
  for (const auto& lines : rows) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\r\n" : "") + lines[i];
    // The line that ends in a lone CR joins to CR CR LF. The line-wise encoder therefore has to
    // agree with the normalization across the seam between two lines, not just inside one.
    EXPECT_EQ(EncodeQuotedPrintableLines(lines), EncodeQuotedPrintable(NormalizeLineBreaks(joined)))
        << Printable(joined);
  }
}

TEST(HeaderText, EncodedWordsStayShortAndSplitNoCharacter) {
  // The prefixes shift where the words are cut: "€𝄞ž" takes 3 + 4 + 2 bytes, so the cuts meet
  // characters of different widths.
  for (const std::string& text : {kCzech, std::string(300, 'x') + kCzech, std::string("€𝄞ž") + kCzech}) {
    std::string joined;
    for (const auto& word : EncodedWords(text)) {
      EXPECT_LE(word.size(), 75u);
      // Each word is decoded on its own. Decoding only the joined words would hide a split
      // character, as its two halves would meet again.
      EXPECT_TRUE(ValidUtf8(DecodeEncodedWords(word))) << word;
      joined += (joined.empty() ? "" : " ") + word;
    }
    EXPECT_EQ(DecodeEncodedWords(joined), text);
  }
}

// Words stay plain when joining them with single blanks gives the text back. Double, leading or
// trailing blanks and tabs would be lost that way, so such a text is encoded as a whole. So is
// text that a reader would take for an encoded word, and a word of 80 characters, which offers no
// place to fold.
TEST(HeaderText, UnstructuredTokens) {
  struct Row {
    std::string text;
    std::vector<std::string> plainTokens;  // empty: encoded words expected (unless text empty)
  };
  const Row rows[] = {
      {"Struktura dat RUV-Orbena", {"Struktura", "dat", "RUV-Orbena"}},
      {"Re: (report) 100% done!", {"Re:", "(report)", "100%", "done!"}},
      {"", {}},
      {"two  spaces", {}},
      {" leading", {}},
      {"trailing ", {}},
      {"looks =?UTF-8?B?like?= a word", {}},
      {"tab\tinside", {}},
      {"Struktura – čeština", {}},
      {std::string(80, 'w'), {}},
  };
  for (const auto& row : rows) {
    auto tokens = UnstructuredTokens(row.text);
    if (!row.plainTokens.empty() || row.text.empty()) {
      EXPECT_EQ(tokens, row.plainTokens) << row.text;
      continue;
    }
    ASSERT_FALSE(tokens.empty()) << row.text;
    std::string joined;
    for (const auto& t : tokens) {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // token begins with the prefix.
      EXPECT_EQ(t.rfind("=?UTF-8?B?", 0), 0u) << row.text;
      joined += (joined.empty() ? "" : " ") + t;
    }
    EXPECT_EQ(DecodeEncodedWords(joined), row.text);
  }
}

// A name with a comma or a dot becomes one quoted token, blank included, so folding cannot break
// inside the quotes. Quotes and backslashes in it are escaped. A name outside ASCII is encoded
// instead, even if it also holds a comma.
TEST(HeaderText, PhraseTokens) {
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"RUV-Orbena Server", {"RUV-Orbena", "Server"}},
      {"", {}},
      {"Smith, John", {"\"Smith, John\""}},
      {"Dr. Who", {"\"Dr. Who\""}},
      {"say \"hi\" \\ bye", {"\"say \\\"hi\\\" \\\\ bye\""}},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(PhraseTokens(name), expected) << name;
  auto czech = PhraseTokens("Novák, Jan");
  ASSERT_FALSE(czech.empty());
  EXPECT_EQ(czech[0].rfind("=?UTF-8?B?", 0), 0u);
}

TEST(HeaderText, FoldingKeepsLinesShortAndUnfoldsToTheOriginal) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 60; ++i) tokens.push_back("word" + std::to_string(i) + ",");
  tokens.push_back(std::string(200, 'L'));  // longer than a line: stands alone
  tokens.push_back("end");
  std::string header = FoldHeader("To", tokens);
  auto lines = Lines(header);
  ASSERT_GT(lines.size(), 3u);
  for (const auto& line : lines) {
    if (line.find(std::string(200, 'L')) == std::string::npos) {
      EXPECT_LE(line.size(), 78u);
    }
    EXPECT_LE(line.size(), 998u);
  }
  std::string unfolded;
  // Lines has removed the CR LF of each fold. The result equals the original only if a
  // continuation line starts with exactly the one blank that separates two tokens.
  for (const auto& line : lines) unfolded += line;
  std::string expected = "To:";
  for (const auto& t : tokens) expected += " " + t;
  EXPECT_EQ(unfolded, expected);
}

// Rows for valid lists leave ok at true. Rows that fail give an empty expected list, since the
// parser must then return no addresses at all.
struct AddressRow {
  std::string text;
  std::vector<MailAddress> expected;
  bool ok = true;
};

// A list is all or nothing: one bad item fails it and the good ones before it are not returned.
// Empty items between commas are skipped, so a list of commas and blanks is valid and empty. Line
// breaks and zero bytes are refused even at the very end, because an address goes into header
// lines and SMTP commands, where a break would start a new line.
TEST(AddressList, Parses) {
  const AddressRow rows[] = {
      {"", {}},
      {"   ", {}},
      {" , ,, ", {}},
      {"a@b.cz", {{"", "a@b.cz"}}},
      {" a@b.cz , c.d+tag@e-f.example.com ", {{"", "a@b.cz"}, {"", "c.d+tag@e-f.example.com"}}},
      {"Jan Novák <jan@x.cz>", {{"Jan Novák", "jan@x.cz"}}},
      {"\"Novák, Jan\" <jan@x.cz>, b@y.cz", {{"Novák, Jan", "jan@x.cz"}, {"", "b@y.cz"}}},
      {"\"say \\\"hi\\\"\" <q@x.cz>", {{"say \"hi\"", "q@x.cz"}}},
      {"<a@b.cz>", {{"", "a@b.cz"}}},
      {"a@[192.0.2.1], b@[IPv6:2001:db8::1]", {{"", "a@[192.0.2.1]"}, {"", "b@[IPv6:2001:db8::1]"}}},
      {"novak", {}, false},
      {"a b@c.cz", {}, false},
      {"a@b.cz c@d.cz", {}, false},
      {"a@b@c.cz", {}, false},
      {"a@", {}, false},
      {"@b.cz", {}, false},
      {"a..b@c.cz", {}, false},
      {".a@c.cz", {}, false},
      {"a.@c.cz", {}, false},
      {"a@-b.cz", {}, false},
      {"a@b-.cz", {}, false},
      {"a@b..cz", {}, false},
      {"a@b_c.cz", {}, false},
      {"a@[192.0.2]", {}, false},
      {"jan@x.cz>", {}, false},
      {"Jan <jan@x.cz", {}, false},
      {"Jan <jan@x.cz> trailing", {}, false},
      {"Jan <a@x.cz> <b@x.cz>", {}, false},
      {"příliš@x.cz", {}, false},
      {"a@příliš.cz", {}, false},
      {std::string(65, 'l') + "@x.cz", {}, false},
      {"good@x.cz, bad", {}, false},
      {"a@b.cz\r\nRCPT TO:<evil@x.cz>", {}, false},
      {std::string("a@b.cz\0", 7), {}, false},
      {"a@b.cz\n", {}, false},
      {"<\"\\", {}, false},            // a backslash ending the text inside quotes
      {"a@b.cz, \"x\\", {}, false},  // is still an item, and not a valid one
  };
  for (const auto& row : rows) {
    auto result = ParseAddressList(row.text);
    EXPECT_EQ(result.ok(), row.ok) << Printable(row.text) << ": " << result.error;
    EXPECT_EQ(result.addresses, row.expected) << Printable(row.text);
  }
  EXPECT_EQ(ParseAddressList("good@x.cz, bad").error, "invalid address \"bad\"");
  // Checked on its own as well, without the list's line-break guard.
  EXPECT_FALSE(IsValidAddress(std::string("a\0b@x.cz", 8)));
  EXPECT_FALSE(IsValidAddress(std::string("ab@x\0.cz", 8)));
  EXPECT_TRUE(IsValidAddress("a!#$%&'*+-/=?^_`{|}~b@x.cz"));
}

// The offset is in seconds and is only printed; the clock fields stay 09:05:07 whatever it is.
// Minus 12600 seconds is three and a half hours and must give -0330. The weekday is set by hand
// because nothing here derives it from the date.
TEST(MessageDate, Rfc5322Format) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 14;
  t.tm_wday = 2;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(FormatDate(t, 3600), "Tue, 14 Jan 2025 09:05:07 +0100");
  EXPECT_EQ(FormatDate(t, 0), "Tue, 14 Jan 2025 09:05:07 +0000");
  EXPECT_EQ(FormatDate(t, -(3 * 3600 + 30 * 60)), "Tue, 14 Jan 2025 09:05:07 -0330");
  EXPECT_TRUE(std::regex_match(FormatDate(std::time(nullptr)),
                               std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})")));
}

TEST(MessageId, RandomWithTheSendersDomain) {
  std::string a = NewMessageId("sender@example.test");
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(<[0-9a-f]{32}@example\.test>)"))) << a;
  EXPECT_NE(a, NewMessageId("sender@example.test"));
  EXPECT_TRUE(std::regex_match(NewMessageId("nodomain"), std::regex(R"(<[0-9a-f]{32}@localhost>)")));
}

// The body holds both a lone LF and a CR LF inside one line, and the Bcc address occurs nowhere
// else, so finding it in a composed text proves a leak. Callers get their own copy to alter.
MailMessage Sample() {
  MailMessage m;
  m.from = {"RUV-Orbena Server", "sender@example.test"};
  m.sender = m.replyTo = "sender@example.test";
  m.to = {{"", "maker@example.test"}};
  m.bcc = {{"", "hidden@example.test"}};
  m.subject = "Struktura dat RUV-Orbena";
  m.bodyLines = {"line one", "multi\nline\r\ncolumn", "end"};
  return m;
}

TEST(ComposedMessage, HeadersInOrderAndBodyAsLines) {
  std::string text = ComposeMessage(Sample(), std::time(nullptr), "<id@example.test>");
  auto parsed = ParseReceivedMessage(text);
  std::vector<std::string> names;
  for (const auto& [name, value] : parsed.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"From", "Sender", "Reply-To", "To", "Subject",
                                             "Date", "Message-ID", "MIME-Version",
                                             "Content-Type", "Content-Transfer-Encoding"}));
  EXPECT_EQ(text.find("hidden@example.test"), std::string::npos);
  // A line break inside a body line becomes a CR LF line break; nothing bare remains.
  EXPECT_EQ(DecodeQuotedPrintable(parsed.rawBody), "line one\r\nmulti\r\nline\r\ncolumn\r\nend");
  // Both directions are needed: an LF must follow a CR, and a CR must be followed by an LF.
  // Testing one alone would miss the other kind of bare character.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
    }
    if (text[i] == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << i;
    }
  }
}

TEST(ComposedMessage, PriorityHeaders) {
  const std::pair<MailPriority, std::vector<std::string>> rows[] = {
      {MailPriority::Highest, {"X-Priority: 1 (Highest)", "Importance: high"}},
      {MailPriority::High, {"X-Priority: 2 (High)", "Importance: high"}},
      {MailPriority::Normal, {}},
      {MailPriority::Low, {"X-Priority: 4 (Low)", "Importance: low"}},
      {MailPriority::Lowest, {"X-Priority: 5 (Lowest)", "Importance: low"}},
  };
  // Normal priority writes neither header, so the expected list is empty there. For the others the
  // order counts too, as the headers are collected as they appear.
  for (const auto& [priority, expected] : rows) {
    MailMessage m = Sample();
    m.priority = priority;
    auto parsed = ParseReceivedMessage(ComposeMessage(m, std::time(nullptr), "<i@x>"));
    std::vector<std::string> got;
    for (const auto& [name, value] : parsed.headers)
      if (name == "X-Priority" || name == "Importance") got.push_back(name + ": " + value);
    EXPECT_EQ(got, expected);
  }
}

TEST(ComposedMessage, CcOnlyWhenGivenAndEncodedNames) {
  MailMessage m = Sample();
  m.cc = {{"Kopie Novák", "copy@example.test"}, {"", "second@example.test"}};
  m.from.name = "Odesílatel";
  auto parsed = ParseReceivedMessage(ComposeMessage(m, std::time(nullptr), "<i@x>"));
  ASSERT_TRUE(parsed.Header("Cc"));
  EXPECT_EQ(DecodeEncodedWords(*parsed.Header("Cc")),
            "Kopie Novák <copy@example.test>, second@example.test");
  EXPECT_EQ(DecodeEncodedWords(*parsed.Header("From")), "Odesílatel <sender@example.test>");
  // With the list empty the header must vanish altogether, not stay behind without a value.
  m.cc.clear();
  EXPECT_FALSE(ParseReceivedMessage(ComposeMessage(m, std::time(nullptr), "<i@x>")).Header("Cc"));
}

}  // namespace
}  // namespace ruv::mail
