// The ANSI code page of the system and the conversion of report text into it.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/smtp_server.h"  // ScopedEnv

namespace {

using ruv::platform::AnsiCodePage;
using ruv::platform::CodePageOfLocale;
using ruv::platform::FromUtf8;

// Each row gives a locale name and the code page expected for it; EXPECT_EQ lets the remaining
// rows run after a mismatch.
TEST(CodePageOfLocale, LanguageDecidesTheWindowsCodePage) {
  struct Row {
    const char* locale;
    const char* codePage;
  };
  // The language is matched without regard to case, and the encoding after the dot has no say:
  // pl_PL.ISO-8859-2 still gives windows-1250. A modifier can switch the script, as sr_RS gives
  // windows-1251 but sr_RS@latin windows-1250. For Chinese the region decides: CN gives 936, TW
  // and HK give 950.
  const std::vector<Row> rows = {
      {"cs_CZ.UTF-8", "windows-1250"}, {"cs_CZ", "windows-1250"}, {"cs", "windows-1250"},
      {"CS_cz.utf8", "windows-1250"},  {"sk_SK.UTF-8", "windows-1250"},
      {"pl_PL.ISO-8859-2", "windows-1250"}, {"hu_HU", "windows-1250"},
      {"hr_HR", "windows-1250"},       {"sl_SI", "windows-1250"}, {"ro_RO", "windows-1250"},
      {"ru_RU.UTF-8", "windows-1251"}, {"uk_UA", "windows-1251"}, {"bg_BG", "windows-1251"},
      {"be_BY", "windows-1251"},       {"sr_RS", "windows-1251"},
      {"sr_RS@latin", "windows-1250"}, {"uz_UZ", "windows-1254"},
      {"uz_UZ.UTF-8@cyrillic", "windows-1251"},
      {"de_DE.UTF-8", "windows-1252"}, {"en_US", "windows-1252"}, {"fr_FR@euro", "windows-1252"},
      {"el_GR.UTF-8", "windows-1253"}, {"tr_TR", "windows-1254"}, {"he_IL", "windows-1255"},
      {"ar_EG.UTF-8", "windows-1256"}, {"et_EE", "windows-1257"}, {"lv_LV", "windows-1257"},
      {"lt_LT", "windows-1257"},       {"vi_VN", "windows-1258"}, {"th_TH", "windows-874"},
      {"ja_JP.UTF-8", "windows-932"},  {"zh_CN.UTF-8", "windows-936"},
      {"zh_TW.UTF-8", "windows-950"},  {"zh_HK", "windows-950"}, {"ko_KR.EUC-KR", "windows-949"},
      // Nothing known: the western code page.
      {"C", "windows-1252"},           {"POSIX", "windows-1252"}, {"C.UTF-8", "windows-1252"},
      {"", "windows-1252"},            {"xx_YY.UTF-8", "windows-1252"},
  };
  for (const auto& r : rows) EXPECT_EQ(CodePageOfLocale(r.locale), r.codePage) << r.locale;
}

// LC_ALL beats LC_CTYPE beats LANG; an empty variable counts as unset.
TEST(AnsiCodePage, FollowsTheLocaleVariablesInPosixOrder) {
  struct Row {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* codePage;
  };
  const std::vector<Row> rows = {
      {"ru_RU.UTF-8", "cs_CZ.UTF-8", "el_GR.UTF-8", "windows-1251"},
      {"", "cs_CZ.UTF-8", "el_GR.UTF-8", "windows-1250"},
      {"", "", "el_GR.UTF-8", "windows-1253"},
      {"", "", "cs_CZ.UTF-8", "windows-1250"},
      {"", "tr_TR", "", "windows-1254"},
      {"C", "cs_CZ.UTF-8", "cs_CZ.UTF-8", "windows-1252"},  // LC_ALL=C wins
      {"", "", "", "windows-1252"},
      {"", "", "kl_GL", "windows-1252"},
  };
  for (const auto& r : rows) {
    // All three variables are set for every row, so the environment of the machine running the
    // test cannot influence the result. The rows also require AnsiCodePage to read the environment
    // on each call: an answer remembered from the first row would fail the second.
    ruv::test::ScopedEnv all("LC_ALL", r.lcAll);
    ruv::test::ScopedEnv ctype("LC_CTYPE", r.lcCtype);
    ruv::test::ScopedEnv lang("LANG", r.lang);
    EXPECT_EQ(AnsiCodePage(), r.codePage)
        << "LC_ALL=" << r.lcAll << " LC_CTYPE=" << r.lcCtype << " LANG=" << r.lang;
  }
}

TEST(FromUtf8, ConvertsAndReplacesWhatTheCodePageLacks) {
  struct Row {
    const char* codePage;
    std::string utf8;
    std::string expected;
  };
  // Valid characters are replaced one for one, malformed input byte by byte: "Ж中" is five bytes
  // and gives two '?', while the three bytes of the surrogate give three. The last row shows that
  // malformed bytes are replaced even when the target is UTF-8 itself. Code page names are taken
  // in either case and with a "cp" prefix. The literal "a\xFF" "b" is split because a hex escape
  // swallows every hex digit that follows, and b is one.
  const std::vector<Row> rows = {
      {"windows-1250", "Příliš žluťoučký kůň",
       "P\xF8\xEDli\x9A \x9Elu\x9Do\x75\xE8k\xFD k\xF9\xF2"},
      {"windows-1250", "ČŘŠŽŤĎŇŮ€", "\xC8\xD8\x8A\x8E\x8D\xCF\xD2\xD9\x80"},
      {"WINDOWS-1250", "Ж中", "??"},                  // one '?' per character, not per byte
      {"windows-1252", "Žluťoučký kůň €", "\x8Elu?ou?k\xFD k?? \x80"},  // no best fit: ť is not t
      {"windows-1251", "Жук ř", "\xC6\xF3\xEA ?"},
      {"cp1253", "Ωμέγα", "\xD9\xEC\xDD\xE3\xE1"},
      {"windows-1257", "ąę", "\xE0\xE6"},
      {"windows-932", "日本", "\x93\xFA\x96\x7B"},
      {"windows-936", "中文", "\xD6\xD0\xCE\xC4"},
      {"windows-1250", "a\U0001F600b", "a?b"},        // beyond the BMP: one '?'
      {"windows-1250", "", ""},
      {"windows-1250", "tab\there\r\nCR\rLF\n", "tab\there\r\nCR\rLF\n"},
      // Bytes that are not UTF-8: each becomes '?', the text around them survives.
      {"windows-1250", "a\xFF" "b", "a?b"},
      {"windows-1250", "\xC0\xAF", "??"},              // overlong '/'
      {"windows-1250", "\xED\xA0\x80", "???"},         // a surrogate
      {"windows-1250", "\xC3", "?"},                   // cut off
      {"windows-1250", "\xC3" "\xA1\x80", "\xE1?"},    // á, then a stray continuation byte
      {"utf-8", "Žluť\xFF中", "Žluť?中"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(FromUtf8(r.utf8, r.codePage), r.expected) << r.codePage << " " << r.utf8;
}

// Each round adds five bytes, two for č and three for 中, so the input is 25000 bytes and the
// output 10000. Five shares no factor with a power of two, so a buffer of such a size ends inside
// a character sooner or later: 4096 is 819 rounds plus one byte, which cuts č in half.
TEST(FromUtf8, LongTextCrossesTheConversionBuffer) {
  std::string utf8, expected;
  for (int i = 0; i < 5000; ++i) {
    utf8 += "č中";
    expected += "\xE8?";
  }
  EXPECT_EQ(FromUtf8(utf8, "windows-1250"), expected);
}

TEST(FromUtf8, UnknownCodePageIsAnError) {
  // An unknown code page must throw instead of falling back to windows-1252, as an unknown locale
  // does in CodePageOfLocale.
  for (const char* codePage : {"windows-9999", "klingon", "", "cp"})
    EXPECT_THROW(FromUtf8("abc", codePage), std::invalid_argument) << codePage;
}

}  // namespace
