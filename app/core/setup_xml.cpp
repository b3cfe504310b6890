/*
 * Reads an application's setup file and lays the database settings found there over those already
 * in TDatabazeSetup. LoadSetupXml passes the bytes from ReadSetupFile to ApplySetupXml, which
 * parses them and looks up single elements under "databaze". A missing file, XML that does not
 * parse and an absent or blank element leave the current values standing, so defaults have to be
 * set beforehand. A file that cannot be opened or read raises std::system_error instead.
 */
#include "app/core/setup_xml.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ruv::app {
namespace {

constexpr size_t kBufferSize = 4096;
constexpr std::int32_t kDefaultPort = 3050;

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The five predefined entities; anything else that starts with '&' stays as written.
std::string DecodePredefinedEntities(const char* text) {
  static constexpr struct {
    const char* name;
    size_t length;
    char value;
  } kEntities[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'},
                   {"&apos;", 6, '\''}, {"&amp;", 5, '&'}};
  std::string out;
  for (const char* p = text; *p;) {
    if (*p == '&') {
      bool decoded = false;
      for (const auto& e : kEntities) {
        if (std::char_traits<char>::compare(p, e.name, e.length) == 0) {
          // The output is not scanned again, so each entity is decoded once: "&amp;lt;" becomes
          // "&lt;" and not "<".
          out += e.value;
          p += e.length;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out += *p++;
  }
  return out;
}

// The text of an element: its first child when that is character data.
bool ElementText(const pugi::xml_node& parent, const char* name, std::string& text) {
  pugi::xml_node element = parent.child(name);
  if (!element) return false;
  // Only the first child counts: "a<!-- x -->b" yields "a". An empty element has no child, and its
  // null node falls through to the false below.
  pugi::xml_node first = element.first_child();
  if (first.type() == pugi::node_pcdata)
    text = DecodePredefinedEntities(first.value());
  else if (first.type() == pugi::node_cdata)
    text = first.value();
  else
    return false;
  // A blank value has already overwritten text at this point, so callers may use it only when the
  // result is true.
  return !IsBlank(text);
}

// The system category fits both kinds of code passed in, GetLastError on Windows and errno
// elsewhere.
[[noreturn]] void RaiseFileError(int error, const char* what, const std::string& path) {
  throw std::system_error(error, std::system_category(),
                          std::string(what) + " \"" + path + "\"");
}

}  // namespace

std::string ReadSetupFile(const std::string& path) {
  std::string content;
  char buffer[kBufferSize];
#ifdef _WIN32
  HANDLE file = CreateFileW(platform::NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    RaiseFileError(static_cast<int>(GetLastError()), "Cannot open file", path);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, kBufferSize, &got, nullptr)) {
      // Saved before CloseHandle, which may change the last error.
      int error = static_cast<int>(GetLastError());
      CloseHandle(file);
      RaiseFileError(error, "Cannot read file", path);
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  CloseHandle(file);
#else
  int fd = ::open(platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) RaiseFileError(errno, "Cannot open file", path);
  for (;;) {
    ssize_t got = ::read(fd, buffer, kBufferSize);
    if (got < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved because close may overwrite errno.
      int error = errno;
      ::close(fd);
      RaiseFileError(error, "Cannot read file", path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
#endif
  return content;
}

// Accepts an optional sign and decimal digits between blanks, and gives kDefaultPort for anything
// else: " 3051 " is 3051, while "30a", "+" and blank text are 3050.
std::int32_t ParsePort(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return kDefaultPort;
  size_t end = text.find_last_not_of(" \t\r\n") + 1;
  bool negative = text[begin] == '-';
  if (negative || text[begin] == '+') ++begin;
  if (begin == end) return kDefaultPort;
  std::int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return kDefaultPort;
    value = value * 10 + (c - '0');
    // Lets 2147483648 through, one more than INT32_MAX, because with a minus sign it is INT32_MIN;
    // the check after the loop refuses it without one. Stopping here also keeps a long row of
    // digits from overflowing the 64-bit value.
    if (value > std::int64_t{INT32_MAX} + 1) return kDefaultPort;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return kDefaultPort;
  return static_cast<std::int32_t>(value);
}

void LoadSetupXml(const std::string& path, TDatabazeSetup& Databaze) {
  if (!platform::FileExists(path)) return;
  ApplySetupXml(ReadSetupFile(path), Databaze);
}

// Takes the content by value because the parser works inside this buffer and the nodes point into
// it. The buffer must outlive the document, and the settings receive copies of the text.
void ApplySetupXml(std::string content, TDatabazeSetup& Databaze) {
  // Whitespace-only text is kept so that it can be told from a value; line ends, entities
  // and CDATA are left as they are and handled above; comments and processing instructions
  // become nodes so that they end an element's text.
  constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_ws_pcdata |
                                     pugi::parse_comments | pugi::parse_pi |
                                     pugi::parse_declaration | pugi::parse_doctype;
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer_inplace(
      content.data(), content.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed) return;

  pugi::xml_node root = document.document_element();
  if (!root) return;
  pugi::xml_node databaze = root.child("databaze");
  if (!databaze) return;

  std::string text;
  if (ElementText(databaze, "fbClient", text)) Databaze.FBClient = text;
  if (ElementText(databaze, "host", text)) Databaze.Host = text;
  // An absent or blank port keeps the current one, but text that is no valid number sets 3050
  // whatever stood there before.
  if (ElementText(databaze, "port", text)) Databaze.Port = ParsePort(text);
  if (ElementText(databaze, "dbPath", text)) Databaze.Adresar = text;
  if (ElementText(databaze, "dbName", text)) Databaze.Soubor = text;
  if (ElementText(databaze, "uzivatel", text)) Databaze.UserName = text;
  if (ElementText(databaze, "heslo", text)) Databaze.Password = text;
}

}  // namespace ruv::app
