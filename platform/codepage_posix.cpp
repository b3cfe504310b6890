// Elsewhere than on Windows: the code page follows the locale's language, iconv converts.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/codepage_detail.h"

namespace ruv::platform {

std::string AnsiCodePage() {
  // POSIX order of precedence for LC_CTYPE; an empty value counts as unset.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return CodePageOfLocale(value);
  }
  return CodePageOfLocale("");
}

namespace detail {
namespace {

class Iconv {
 public:
  explicit Iconv(const std::string& codePage) {
    // iconv reads "" as the locale's own charset and "//" as options: neither names a page.
    if (codePage.empty() || codePage.find('/') != std::string::npos)
      throw std::invalid_argument("unknown code page " + codePage);
    cd_ = iconv_open(codePage.c_str(), "UTF-8");
    // glibc knows some Windows code pages only as "CPnnn" (932, 949, 950).
    if (cd_ == kInvalid && CodePageNumber(codePage) != 0)
      cd_ = iconv_open(("CP" + std::to_string(CodePageNumber(codePage))).c_str(), "UTF-8");
    if (cd_ == kInvalid) throw std::invalid_argument("unknown code page " + codePage);
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  iconv_t get() const { return cd_; }

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

}  // namespace

std::string ConvertValidUtf8(const std::string& utf8, const std::string& codePage) {
  Iconv cd(codePage);
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  bool flushing = false;
  while (true) {
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    std::size_t r = flushing ? iconv(cd.get(), nullptr, nullptr, &o, &oLeft)
                             : iconv(cd.get(), &in, &inLeft, &o, &oLeft);
    int error = r == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (error == E2BIG) continue;
    if (error == EILSEQ || error == EINVAL) {
      // A character the code page lacks: one '?' in its place, then go on after it.
      out += '?';
      std::size_t skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
      in += skip;
      inLeft -= skip;
      continue;
    }
    if (error != 0) throw std::runtime_error("conversion to " + codePage + " failed");
    if (flushing) return out;
    flushing = true;
  }
}

}  // namespace detail
}  // namespace ruv::platform
