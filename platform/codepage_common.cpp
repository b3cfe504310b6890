/*
 * Picks the legacy code page for a locale name and prepares UTF-8 text for conversion.
 * CodePageOfLocale splits the name, settles the cases that script or territory decides, then asks
 * the language table. FromUtf8 passes its input through ValidUtf8 first, so ConvertValidUtf8 gets
 * well-formed text and can step over a character by its lead byte alone. The only lasting state is
 * the table, built once.
 */
#include <algorithm>
#include <cctype>
#include <map>

#include "platform/codepage.h"
#include "platform/codepage_detail.h"

namespace ruv::platform {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may be;
  // hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The ANSI code page Windows gives each language (its system locale's ACP). Languages that
// Windows writes in the Latin alphabet of western Europe are listed for completeness: they
// give the same answer as an unknown language.
const std::map<std::string, std::string>& LanguageCodePages() {
  // Built on the first call, and thread-safely, as a function-local static; later calls only read
  // it.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    auto put = [&t](std::initializer_list<const char*> languages, const char* codePage) {
      for (const char* l : languages) t[l] = codePage;
    };
    put({"cs", "sk", "pl", "hu", "hr", "sl", "ro", "sq", "bs", "tk"}, "windows-1250");
    // "sr" stands here for its Cyrillic default; CodePageOfLocale answers "sr_RS@latin" before it
    // looks here.
    put({"ru", "uk", "bg", "be", "mk", "sr", "kk", "ky", "tt", "ba", "mn", "tg", "sah"},
        "windows-1251");
    put({"en", "de", "fr", "es", "it", "pt", "nl", "da", "sv", "nb", "nn", "no", "fi", "is",
         "ga", "gd", "cy", "eu", "ca", "gl", "af", "fo", "ms", "id", "sw", "lb", "rm", "fy",
         "oc", "br", "co", "wa", "an", "ast", "zu", "xh", "tn", "nso"},
        "windows-1252");
    put({"el"}, "windows-1253");
    put({"tr", "az", "uz"}, "windows-1254");
    put({"he", "iw", "yi"}, "windows-1255");
    put({"ar", "fa", "ur", "ug", "ps", "sd", "ckb"}, "windows-1256");
    put({"et", "lv", "lt"}, "windows-1257");
    put({"vi"}, "windows-1258");
    put({"th"}, "windows-874");
    put({"ja"}, "windows-932");
    // The simplified-character default; the territories that use traditional characters are
    // answered before the lookup.
    put({"zh"}, "windows-936");
    put({"ko"}, "windows-949");
    return t;
  }();
  return table;
}

}  // namespace

std::string CodePageOfLocale(const std::string& locale) {
  // language[_territory][.codeset][@modifier]
  std::string name = Lower(locale);
  // With no separator, as in "de", find_first_of gives npos and the whole name is the language.
  // The codeset is ignored: "cs_CZ.UTF-8" yields "cs" and so windows-1250.
  std::string language = name.substr(0, name.find_first_of("_.@"));
  // Only an underscore right after the language starts a territory, not one inside a codeset or
  // modifier. In "zh_tw.utf-8" the underscore is at 2 and the dot at 5, so 5 - 2 - 1 = 2
  // characters, "tw", are taken; without a dot the length is huge and substr stops at the end.
  std::string territory;
  if (auto u = name.find('_'); u != std::string::npos && u == language.size())
    territory = name.substr(u + 1, name.find_first_of(".@", u) - u - 1);
  std::string modifier;
  if (auto at = name.find('@'); at != std::string::npos) modifier = name.substr(at + 1);

  // Languages written in two scripts: the modifier names the other one.
  if (modifier == "latin" && (language == "sr" || language == "bs")) return "windows-1250";
  if (modifier == "latin" && language == "uz") return "windows-1254";
  if (modifier == "cyrillic" && (language == "az" || language == "uz" || language == "bs"))
    return "windows-1251";
  // Chinese: traditional characters in Taiwan, Hong Kong and Macao.
  if (language == "zh" && (territory == "tw" || territory == "hk" || territory == "mo"))
    return "windows-950";

  // "C", "POSIX" and an empty name have no entry and so end at the default.
  auto it = LanguageCodePages().find(language);
  return it != LanguageCodePages().end() ? it->second : "windows-1252";
}

std::string FromUtf8(const std::string& utf8, const std::string& codePage) {
  // Must precede the conversion, which relies on well-formed input; a UTF-8 target needs nothing
  // more.
  std::string valid = detail::ValidUtf8(utf8);
  if (detail::IsUtf8Name(codePage)) return valid;
  return detail::ConvertValidUtf8(valid, codePage);
}

namespace detail {

std::string ValidUtf8(const std::string& text) {
  std::string out;
  // Enough for the whole result: each step adds as many bytes as it consumes.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The bounds test comes first, so a sequence cut off at the end of the text counts as malformed
  // and is not read past.
  auto continuation = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    // Stays 0 for a malformed sequence, and for leads no branch takes: 80 to C1 (continuation
    // bytes and overlong starts) and F5 to FF.
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = continuation(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // E0 needs A0.., ED stops before the surrogates at A0.
      bool second = i + 1 < n && (c == 0xE0   ? s[i + 1] >= 0xA0 && s[i + 1] <= 0xBF
                                  : c == 0xED ? s[i + 1] >= 0x80 && s[i + 1] <= 0x9F
                                              : continuation(i + 1));
      len = second && continuation(i + 2) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // F0 needs 90.., F4 stops at 8F (U+10FFFF).
      bool second = i + 1 < n && (c == 0xF0   ? s[i + 1] >= 0x90 && s[i + 1] <= 0xBF
                                  : c == 0xF4 ? s[i + 1] >= 0x80 && s[i + 1] <= 0x8F
                                              : continuation(i + 1));
      len = second && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  // The thresholds suffice only for real lead bytes; a continuation byte such as 82 would wrongly
  // count as 2.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

bool IsUtf8Name(const std::string& codePage) {
  std::string n = Lower(codePage);
  return n == "utf-8" || n == "utf8" || CodePageNumber(n) == 65001;
}

unsigned CodePageNumber(const std::string& codePage) {
  std::string n = Lower(codePage);
  std::string digits;
  if (n.rfind("windows-", 0) == 0)
    digits = n.substr(8);
  else if (n.rfind("cp", 0) == 0)
    digits = n.substr(2);
  // Five digits at most keep stoul from overflowing, and the digit test keeps it from throwing on
  // other text. "windows-1250" gives 1250, "windows-1250x" and "latin1" give 0.
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  return static_cast<unsigned>(std::stoul(digits));
}

}  // namespace detail
}  // namespace ruv::platform
