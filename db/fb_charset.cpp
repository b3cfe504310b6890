/*
 * Converts text between UTF-8 and a connection's character set, using the Windows code page
 * functions on Windows and iconv elsewhere. The constructor turns the Firebird name into a
 * converter name and then into a code page or a pair of iconv descriptors, and raises if the
 * system has none. An empty converter name means that both directions hand the bytes through
 * unchanged and need no handle. The directions differ on purpose: text that cannot be converted on
 * its way to the server raises, while undecodable bytes from the server are replaced.
 */
#include "db/fb_charset.h"

#include <cerrno>
#include <map>

#include "db/ZDbcError.h"
#include "db/sql_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace ruv::db {
namespace {

// Keys are upper case because ConverterName looks them up that way. An empty value marks a set
// whose bytes pass through untouched. On Windows a non-empty value also needs an entry in
// CodePageOf, or the constructor refuses the set.
const std::map<std::string, std::string>& Names() {
  static const std::map<std::string, std::string> names = {
      {"NONE", ""}, {"OCTETS", ""}, {"BINARY", ""}, {"UTF8", ""}, {"UNICODE_FSS", ""},
      {"ASCII", "ASCII"},
      {"WIN1250", "WINDOWS-1250"}, {"WIN1251", "WINDOWS-1251"}, {"WIN1252", "WINDOWS-1252"},
      {"WIN1253", "WINDOWS-1253"}, {"WIN1254", "WINDOWS-1254"}, {"WIN1255", "WINDOWS-1255"},
      {"WIN1256", "WINDOWS-1256"}, {"WIN1257", "WINDOWS-1257"}, {"WIN1258", "WINDOWS-1258"},
      {"ISO8859_1", "ISO-8859-1"}, {"ISO8859_2", "ISO-8859-2"}, {"ISO8859_3", "ISO-8859-3"},
      {"ISO8859_4", "ISO-8859-4"}, {"ISO8859_5", "ISO-8859-5"}, {"ISO8859_6", "ISO-8859-6"},
      {"ISO8859_7", "ISO-8859-7"}, {"ISO8859_8", "ISO-8859-8"}, {"ISO8859_9", "ISO-8859-9"},
      {"ISO8859_13", "ISO-8859-13"},
      {"DOS437", "CP437"}, {"DOS737", "CP737"}, {"DOS775", "CP775"}, {"DOS850", "CP850"},
      {"DOS852", "CP852"}, {"DOS857", "CP857"}, {"DOS858", "CP858"}, {"DOS860", "CP860"},
      {"DOS861", "CP861"}, {"DOS862", "CP862"}, {"DOS863", "CP863"}, {"DOS864", "CP864"},
      {"DOS865", "CP865"}, {"DOS866", "CP866"}, {"DOS869", "CP869"},
      {"KOI8R", "KOI8-R"}, {"KOI8U", "KOI8-U"}, {"CYRL", "CP866"},
      {"SJIS_0208", "SHIFT_JIS"}, {"EUCJ_0208", "EUC-JP"}, {"CP943C", "CP932"},
      {"BIG_5", "BIG5"}, {"GB_2312", "GB2312"}, {"GBK", "GBK"}, {"GB18030", "GB18030"},
      {"KSC_5601", "CP949"}, {"TIS620", "TIS-620"},
  };
  return names;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string ConverterName(const std::string& firebirdCharset) {
  std::string upper = AsciiUpper(firebirdCharset);
  if (upper.empty()) return "";
  auto it = Names().find(upper);
  // An unlisted name comes back in upper case, so a converter's own name works too: "koi8-r" is no
  // key here, but "KOI8-R" is a name that the converter knows.
  return it != Names().end() ? it->second : upper;
}

#ifdef _WIN32
namespace {
UINT CodePageOf(const std::string& name) {
  static const std::map<std::string, UINT> pages = {
      {"ASCII", 20127}, {"WINDOWS-1250", 1250}, {"WINDOWS-1251", 1251}, {"WINDOWS-1252", 1252},
      {"WINDOWS-1253", 1253}, {"WINDOWS-1254", 1254}, {"WINDOWS-1255", 1255},
      {"WINDOWS-1256", 1256}, {"WINDOWS-1257", 1257}, {"WINDOWS-1258", 1258},
      {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592}, {"ISO-8859-3", 28593}, {"ISO-8859-4", 28594},
      {"ISO-8859-5", 28595}, {"ISO-8859-6", 28596}, {"ISO-8859-7", 28597}, {"ISO-8859-8", 28598},
      {"ISO-8859-9", 28599}, {"ISO-8859-13", 28603}, {"CP437", 437}, {"CP737", 737},
      {"CP775", 775}, {"CP850", 850}, {"CP852", 852}, {"CP857", 857}, {"CP858", 858},
      {"CP860", 860}, {"CP861", 861}, {"CP862", 862}, {"CP863", 863}, {"CP864", 864},
      {"CP865", 865}, {"CP866", 866}, {"CP869", 869}, {"KOI8-R", 20866}, {"KOI8-U", 21866},
      {"SHIFT_JIS", 932}, {"CP932", 932}, {"EUC-JP", 20932}, {"BIG5", 950}, {"GB2312", 936},
      {"GBK", 936}, {"GB18030", 54936}, {"CP949", 949}, {"TIS-620", 874}};
  auto it = pages.find(name);
  // 0 means not found. The constructor has to reject it, since Windows reads code page 0 as the
  // system's default one and would convert with the wrong set.
  return it == pages.end() ? 0 : it->second;
}
}  // namespace

struct Charset::Handles {
  UINT codePage = 0;
};

Charset::Charset(const std::string& firebirdCharset)
    : firebird_(firebirdCharset), converter_(ConverterName(firebirdCharset)),
      handles_(std::make_unique<Handles>()) {
  // For a pass-through set codePage stays 0; ToServer and FromServer return before using it
  // because Converts is false.
  if (converter_.empty()) return;
  handles_->codePage = CodePageOf(converter_);
  if (!handles_->codePage)
    throw EZSQLException("unsupported connection character set " + firebirdCharset);
}

Charset::~Charset() = default;

std::string Charset::ToServer(std::string_view utf8) const {
  if (!Converts() || utf8.empty()) return std::string(utf8);
  // Called with no buffer, the function only returns the number of UTF-16 units needed.
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here with 0, so the second call works on input
  // already checked and can leave the flag out.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) throw EZSQLException("text is not valid UTF-8");
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  BOOL lost = FALSE;
  int m = WideCharToMultiByte(handles_->codePage, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr,
                              0, nullptr, &lost);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(handles_->codePage, WC_NO_BEST_FIT_CHARS, wide.data(), n, out.data(), m,
                      nullptr, &lost);
  if (lost)
    throw EZSQLException("text holds a character that " + firebird_ + " cannot represent");
  return out;
}

std::string Charset::FromServer(std::string_view bytes) const {
  if (!Converts() || bytes.empty()) return std::string(bytes);
  // Goes through UTF-16 in two steps, each measured first and then converted into a buffer of just
  // that size. Flags of 0 let undefined bytes be replaced instead of failing the call.
  int n = MultiByteToWideChar(handles_->codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                              nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(handles_->codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                      wide.data(), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

#else

// iconv_open reports failure as -1, not null, so -1 also marks a descriptor that was never opened
// and must not be closed.
struct Charset::Handles {
  iconv_t toServer = reinterpret_cast<iconv_t>(-1);
  iconv_t fromServer = reinterpret_cast<iconv_t>(-1);
  ~Handles() {
    if (toServer != reinterpret_cast<iconv_t>(-1)) iconv_close(toServer);
    if (fromServer != reinterpret_cast<iconv_t>(-1)) iconv_close(fromServer);
  }
};

Charset::Charset(const std::string& firebirdCharset)
    : firebird_(firebirdCharset), converter_(ConverterName(firebirdCharset)),
      handles_(std::make_unique<Handles>()) {
  if (converter_.empty()) return;
  handles_->toServer = iconv_open(converter_.c_str(), "UTF-8");
  handles_->fromServer = iconv_open("UTF-8", converter_.c_str());
  // If just one direction opened, the throw still closes it: handles_ is already built, and its
  // destructor runs although the one of Charset does not.
  if (handles_->toServer == reinterpret_cast<iconv_t>(-1) ||
      handles_->fromServer == reinterpret_cast<iconv_t>(-1))
    throw EZSQLException("unsupported connection character set " + firebirdCharset);
}

// Defined here because the header only declares Handles, and unique_ptr needs the whole type to
// delete it.
Charset::~Charset() = default;

namespace {
// Runs iconv over the whole input; `onInvalid` decides what an undecodable sequence does.
template <typename OnInvalid>
std::string Convert(iconv_t cd, std::string_view in, OnInvalid onInvalid) {
  // Puts the descriptor back into its initial state. An earlier call may have left it in the
  // middle of a text when onInvalid raised.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  // A first guess that saves most regrowth, not a limit: 3 input bytes get 28 bytes of room, and
  // the E2BIG branch doubles it when that is too little.
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // iconv has already moved src and srcLeft past what it converted, so the loop carries on
      // from there. Growing the string may move it, so dst is worked out again from the number of
      // bytes used.
      size_t used = out.size() - dstLeft;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (a sequence cut at the end)
    std::string replacement = onInvalid(std::string_view(src, srcLeft));
    // Cuts the output to what is written, adds the replacement and makes room for the rest, then
    // skips one input byte. Reading 'a', 0x81, 'b' as WIN1250, where 0x81 is undefined, has 1 byte
    // used here, 4 after U+FFFD and 5 at the end. A bad sequence of several bytes may thus give
    // several replacements.
    size_t used = out.size() - dstLeft;
    out.resize(used);
    out += replacement;
    out.resize(out.size() + srcLeft * 4 + 16);
    dst = out.data() + used + replacement.size();
    dstLeft = out.size() - used - replacement.size();
    ++src;
    --srcLeft;
  }
  // dstLeft is the unused tail, so this leaves just the bytes written.
  out.resize(out.size() - dstLeft);
  return out;
}
}  // namespace

std::string Charset::ToServer(std::string_view utf8) const {
  if (!Converts() || utf8.empty()) return std::string(utf8);
  // A descriptor carries conversion state, so two threads must not use it at once. Both directions
  // share this one mutex.
  std::lock_guard lock(mutex_);
  return Convert(handles_->toServer, utf8, [this](std::string_view rest) -> std::string {
    // Counts the lead byte and up to three continuation bytes, so the message quotes a whole
    // character: for C4 8D followed by 'x', n is 2.
    size_t n = 1;
    while (n < rest.size() && n < 4 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
    throw EZSQLException("text holds a character that the connection character set " +
                         firebird_ + " cannot represent: \"" + std::string(rest.substr(0, n)) +
                         "\"");
  });
}

std::string Charset::FromServer(std::string_view bytes) const {
  if (!Converts() || bytes.empty()) return std::string(bytes);
  std::lock_guard lock(mutex_);
  return Convert(handles_->fromServer, bytes,
                 [](std::string_view) { return std::string(kReplacement); });
}

#endif

}  // namespace ruv::db
