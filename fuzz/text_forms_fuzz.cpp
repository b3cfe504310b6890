// What comes back from the server and goes into the report: column values in their text
// forms, text in a connection character set, and the report written in an ANSI code page.
// Checks exact numerics against digit arithmetic, dates against the inverse calendar, that
// text read from the server is always valid UTF-8 and goes back unchanged where the
// character set defines every byte, and that the code-page writer never grows single-byte
// text or changes ASCII.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/utf8_check.h"
#include "db/fb_charset.h"
#include "db/fb_values.h"
#include "platform/codepage.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// value * 10^scale written out from the decimal digits of the value.
std::string ReferenceScaled(std::int64_t value, int scale) {
  std::string digits = std::to_string(value);
  bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  if (scale >= 0) {
    if (digits != "0") digits.append(static_cast<size_t>(scale), '0');
  } else {
    size_t places = static_cast<size_t>(-scale);
    while (digits.size() <= places) digits.insert(0, "0");
    digits.insert(digits.size() - places, ".");
  }
  return negative ? "-" + digits : digits;
}

// Days since 1858-11-17 of a civil date (H. Hinnant's days_from_civil, shifted).
std::int64_t MjdFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 40587;
}

void CheckDate(std::int32_t mjd) {
  const std::string text = ruv::db::FormatDate(mjd);
  long long y = 0;
  unsigned m = 0, d = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%lld-%u-%u%c", &y, &m, &d, &extra) != 3) Fail();
  if (m < 1 || m > 12 || d < 1 || d > 31) Fail();
  if (MjdFromCivil(y, m, d) != mjd) Fail();
}

void CheckTime(std::uint32_t t) {
  unsigned h = 0, mi = 0, s = 0, f = 0;
  if (std::sscanf(ruv::db::FormatTime(t).c_str(), "%u:%u:%u.%u", &h, &mi, &s, &f) != 4) Fail();
  if (mi > 59 || s > 59 || f > 9999) Fail();
  if ((static_cast<std::uint64_t>(h) * 3600 + mi * 60 + s) * 10000 + f != t) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto value = in.ConsumeIntegral<std::int64_t>();
  const int scale = in.ConsumeIntegralInRange<int>(-20, 20);
  if (ruv::db::FormatScaled(value, scale) != ReferenceScaled(value, scale)) Fail();
  CheckDate(in.ConsumeIntegral<std::int32_t>());
  CheckTime(in.ConsumeIntegral<std::uint32_t>());

  static const char* const kCharsets[] = {"WIN1250", "WIN1252", "UTF8", "NONE", "ISO8859_2",
                                          "DOS852"};
  static const char* const kCodePages[] = {"windows-1250", "windows-1252", "windows-1251",
                                           "utf-8"};
  const char* charsetName = kCharsets[in.ConsumeIntegralInRange<size_t>(0, 5)];
  const char* codePage = kCodePages[in.ConsumeIntegralInRange<size_t>(0, 3)];
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  ruv::db::Charset charset(charsetName);
  const std::string utf8 = charset.FromServer(bytes);
  if (charset.Converts() && !ValidUtf8(utf8)) Fail();
  const bool everyByteDefined = std::string(charsetName) == "WIN1250" ||
                                std::string(charsetName) == "ISO8859_2" ||
                                std::string(charsetName) == "DOS852";
  if (everyByteDefined && utf8.find("\xEF\xBF\xBD") == std::string::npos &&
      charset.ToServer(utf8) != bytes)
    Fail();

  const std::string written = ruv::platform::FromUtf8(bytes, codePage);
  const bool singleByte = std::string(codePage) != "utf-8";
  if (singleByte && written.size() > bytes.size()) Fail();
  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii && written != bytes) Fail();
  if (!singleByte && ValidUtf8(bytes) && written != bytes) Fail();
  return 0;
}
