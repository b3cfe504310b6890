// On Windows: the system's own ANSI code page and conversion functions.
#include <windows.h>

#include <stdexcept>

#include "platform/codepage.h"
#include "platform/codepage_detail.h"
#include "platform/utf16.h"

namespace ruv::platform {

std::string AnsiCodePage() {
  UINT acp = GetACP();
  if (acp == CP_UTF8) return "utf-8";  // the "use Unicode UTF-8 for worldwide language" option
  return "windows-" + std::to_string(acp);
}

namespace detail {

std::string ConvertValidUtf8(const std::string& utf8, const std::string& codePage) {
  UINT cp = CodePageNumber(codePage);
  if (cp == 0 || !IsValidCodePage(cp))
    throw std::invalid_argument("unknown code page " + codePage);
  if (utf8.empty()) return {};

  const std::wstring wide = Utf16(utf8);
  // No ANSI code page holds a character beyond the BMP: one '?' for the pair, not two.
  std::wstring bmp;
  bmp.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    wchar_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      bmp += L'?';
      ++i;
    } else {
      bmp += c;
    }
  }

  // No best fit: a character the code page lacks becomes '?', never a look-alike letter.
  const char replacement = '?';
  int length = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, bmp.data(),
                                   static_cast<int>(bmp.size()), nullptr, 0, &replacement,
                                   nullptr);
  if (length <= 0) throw std::runtime_error("conversion to " + codePage + " failed");
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, bmp.data(), static_cast<int>(bmp.size()),
                      out.data(), length, &replacement, nullptr);
  return out;
}

}  // namespace detail
}  // namespace ruv::platform
