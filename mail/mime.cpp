#include "mail/mime.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mail/base64.h"

namespace ruv::mail {
namespace {

constexpr size_t kQpLineLimit = 76;  // octets of an encoded line, the soft break's '=' included
constexpr size_t kFoldLimit = 78;
constexpr size_t kWordBytes = 39;  // UTF-8 octets per encoded word: 52 base64 chars, 64 in all

bool IsAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);  // strchr finds NUL
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::vector<std::string> SplitAtSpaces(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t space = text.find(' ', start);
    out.emplace_back(text.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) return out;
    start = space + 1;
  }
}

// Words separated by single spaces, none empty (no leading, trailing or double spaces).
bool SingleSpaced(std::string_view text) {
  return !text.empty() && text.front() != ' ' && text.back() != ' ' &&
         text.find("  ") == std::string_view::npos;
}

}  // namespace

std::string NormalizeLineBreaks(std::string_view text) {
  // At most two octets out for each one in; written through a pointer, as bodies are large.
  std::string out(text.size() * 2, '\0');
  char* o = out.data();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      *o++ = '\r';
      *o++ = '\n';
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      *o++ = c;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {

// Octets that stand for themselves in quoted-printable text: printable ASCII but '=', and the
// blanks (unless they end a line).
constexpr std::array<bool, 256> QpPlainTable() {
  std::array<bool, 256> t{};
  for (int c = 33; c <= 126; ++c) t[static_cast<size_t>(c)] = c != '=';
  t[' '] = t['\t'] = true;
  return t;
}
constexpr auto kQpPlain = QpPlainTable();

// Writes quoted-printable text line by line. Bodies are large: octets are staged in a small
// buffer and appended in blocks.
class QpWriter {
 public:
  explicit QpWriter(std::string& out) : out_(out) {}

  // One line's octets (CR and LF among them are encoded); a blank ending it is encoded, as a
  // line break or the end follows.
  void Line(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    const size_t n = s.size();
    const bool lastBlank = n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t');
    const size_t plainEnd = lastBlank ? n - 1 : n;  // blanks before here stay as they are
    size_t i = 0;
    while (i < n) {
      if (used_ > sizeof stage_ - 2 * kQpLineLimit) Flush();
      // A run of octets that stand as they are and fit on this line, copied at once.
      const size_t fit = std::min(plainEnd, i + (kQpLineLimit - 1 - lineLength_));
      size_t run = i;
      while (run < fit && kQpPlain[static_cast<unsigned char>(s[run])]) ++run;
      if (run > i) {
        std::memcpy(stage_ + used_, s.data() + i, run - i);
        used_ += run - i;
        lineLength_ += run - i;
        i = run;
        continue;
      }
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const bool plain = i < plainEnd && kQpPlain[c];
      const size_t width = plain ? 1 : 3;
      // Keep room for the soft break's '=' on this line.
      if (lineLength_ + width > kQpLineLimit - 1) {
        Put('=');
        Put('\r');
        Put('\n');
        lineLength_ = 0;
      }
      if (plain) {
        Put(static_cast<char>(c));
      } else {
        Put('=');
        Put(hex[c >> 4]);
        Put(hex[c & 15]);
      }
      lineLength_ += width;
      ++i;
    }
    if (n > 0) {
      any_ = true;
      endsWithBreak_ = false;
    }
  }

  void Break() {
    if (used_ > sizeof stage_ - 8) Flush();
    Put('\r');
    Put('\n');
    lineLength_ = 0;
    any_ = endsWithBreak_ = true;
  }

  // Ends with a soft line break unless the text ended with a line break.
  void Finish() {
    Flush();
    if (any_ && !endsWithBreak_) out_ += "=\r\n";
  }

 private:
  void Put(char c) { stage_[used_++] = c; }
  void Flush() {
    out_.append(stage_, used_);
    used_ = 0;
  }

  std::string& out_;
  char stage_[8192];
  size_t used_ = 0;
  size_t lineLength_ = 0;
  bool any_ = false;
  bool endsWithBreak_ = false;
};

// Feeds text whose line breaks are CR LF: the lines between them, and the breaks.
void WriteText(QpWriter& w, std::string_view text) {
  size_t start = 0;
  while (true) {
    size_t br = text.find("\r\n", start);
    w.Line(text.substr(start, br == std::string_view::npos ? br : br - start));
    if (br == std::string_view::npos) return;
    w.Break();
    start = br + 2;
  }
}

}  // namespace

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  QpWriter w(out);
  WriteText(w, text);
  w.Finish();
  return out;
}

std::string EncodeQuotedPrintableLines(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 2;
  std::string out;
  out.reserve(size + size / 8 + 16);
  QpWriter w(out);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) w.Break();
    const std::string& line = lines[i];
    if (line.find_first_of("\r\n") == std::string::npos)
      w.Line(line);
    else
      WriteText(w, NormalizeLineBreaks(line));
  }
  w.Finish();
  return out;
}

std::vector<std::string> EncodedWords(std::string_view utf8) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t end = std::min(utf8.size(), i + kWordBytes);
    // Step back to the start of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (end < utf8.size() && end > i + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    out.push_back("=?UTF-8?B?" + Base64Encode(utf8.substr(i, end - i)) + "?=");
    i = end;
  }
  return out;
}

std::vector<std::string> UnstructuredTokens(std::string_view text) {
  if (text.empty()) return {};
  bool plain = SingleSpaced(text) && text.find("=?") == std::string_view::npos;
  for (unsigned char c : text)
    if (!IsPrintableAscii(c)) plain = false;
  if (plain) {
    auto words = SplitAtSpaces(text);
    for (const auto& w : words)
      if (w.size() > kQpLineLimit) plain = false;
    if (plain) return words;
  }
  return EncodedWords(text);
}

std::vector<std::string> PhraseTokens(std::string_view name) {
  if (name.empty()) return {};
  bool ascii = true, atoms = SingleSpaced(name);
  for (unsigned char c : name) {
    if (!IsPrintableAscii(c)) ascii = false;
    if (!IsAtext(c) && c != ' ') atoms = false;
  }
  if (ascii && name.find("=?") == std::string_view::npos && name.size() <= kQpLineLimit) {
    if (atoms) return SplitAtSpaces(name);
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return {quoted + "\""};
  }
  return EncodedWords(name);
}

std::string FoldHeader(std::string_view name, const std::vector<std::string>& tokens) {
  std::string out(name);
  out += ":";
  size_t lineLength = out.size();
  for (const auto& token : tokens) {
    if (lineLength + 1 + token.size() > kFoldLimit && lineLength > name.size() + 1) {
      out += "\r\n";
      lineLength = 0;
    }
    out += ' ';
    out += token;
    lineLength += 1 + token.size();
  }
  return out + "\r\n";
}

}  // namespace ruv::mail
