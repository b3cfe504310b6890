#include "mail/mime.h"

#include <cstring>

#include "mail/base64.h"

namespace ruv::mail {
namespace {

constexpr size_t kQpLineLimit = 76;  // octets of an encoded line, the soft break's '=' included
constexpr size_t kFoldLimit = 78;
constexpr size_t kWordBytes = 39;  // UTF-8 octets per encoded word: 52 base64 chars, 64 in all

bool IsAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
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
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  size_t lineLength = 0;
  auto put = [&](const char* token, size_t n) {
    // Keep room for the soft break's '=' on this line.
    if (lineLength + n > kQpLineLimit - 1) {
      out += "=\r\n";
      lineLength = 0;
    }
    out.append(token, n);
    lineLength += n;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      lineLength = 0;
      ++i;
      continue;
    }
    const bool beforeBreak = i + 1 == text.size() ||
                             (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    const bool literal = (c >= 33 && c <= 126 && c != '=') ||
                         ((c == ' ' || c == '\t') && !beforeBreak);
    if (literal) {
      char ch = static_cast<char>(c);
      put(&ch, 1);
    } else {
      char token[3] = {'=', hex[c >> 4], hex[c & 15]};
      put(token, 3);
    }
  }
  if (!text.empty() && !(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n"))
    out += "=\r\n";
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
