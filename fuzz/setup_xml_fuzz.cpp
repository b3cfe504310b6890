// The setup file reader: bytes of a setup file -> the database fields it sets. Checks that
// only the seven parameter fields change, that a value set is never blank, that a file
// without a <databaze> element changes nothing, and ParsePort against a plain reference.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/setup_xml.h"

namespace {

constexpr const char* kUnset = "\x01unset";

TDatabazeSetup Marked() {
  TDatabazeSetup s;
  s.SvcStatus = true;
  s.FBClient = s.Host = s.UserName = s.Password = s.Charset = s.Protocol = s.Adresar = s.Soubor =
      kUnset;
  s.Interval = 77;
  s.Port = -1;
  return s;
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

void CheckField(const std::string& value) {
  if (value == kUnset) return;
  if (Blank(value)) std::abort();  // a blank text must leave the field alone
}

// Optional blanks, an optional sign, decimal digits within int32, optional blanks; else 3050.
std::int32_t ReferencePort(std::string_view text) {
  const char* ws = " \t\r\n";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return 3050;
  size_t e = text.find_last_not_of(ws) + 1;
  std::string_view t = text.substr(b, e - b);
  const bool negative = t.front() == '-';
  std::string_view digits = t.front() == '+' || negative ? t.substr(1) : t;
  if (digits.empty()) return 3050;
  for (char c : digits)
    if (c < '0' || c > '9') return 3050;
  if (!negative) t = digits;  // from_chars takes a '-' but no '+'
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return 3050;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  if (ruv::app::ParsePort(bytes) != ReferencePort(bytes)) std::abort();

  TDatabazeSetup s = Marked();
  ruv::app::ApplySetupXml(bytes, s);
  const TDatabazeSetup m = Marked();
  if (s.SvcStatus != m.SvcStatus || s.Interval != m.Interval || s.Charset != m.Charset ||
      s.Protocol != m.Protocol)
    std::abort();
  for (const std::string* f : {&s.FBClient, &s.Host, &s.UserName, &s.Password, &s.Adresar,
                               &s.Soubor})
    CheckField(*f);
  const bool changed = s.FBClient != m.FBClient || s.Host != m.Host || s.Port != m.Port ||
                       s.UserName != m.UserName || s.Password != m.Password ||
                       s.Adresar != m.Adresar || s.Soubor != m.Soubor;
  if (changed && bytes.find("databaze") == std::string::npos) std::abort();

  // Reading the same bytes again gives the same fields.
  TDatabazeSetup again = Marked();
  ruv::app::ApplySetupXml(bytes, again);
  if (again.Host != s.Host || again.Port != s.Port || again.Password != s.Password ||
      again.FBClient != s.FBClient)
    std::abort();
  return 0;
}
