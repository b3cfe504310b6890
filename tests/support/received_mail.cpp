/*
 * Parses received mail into two views built on the same helpers. The byte-for-byte view keeps raw
 * lines and the undecoded body and records malformed input as a test failure, so parsing goes on.
 * The view by meaning trims and joins header values, decodes the body by its transfer encoding and
 * throws on malformed input. Both pass the shared helpers a callback that decides what a bad line
 * or escape leads to. Encoded words and address lists are not touched by either parser; callers
 * decode them from the header values.
 */
#include "tests/support/received_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>

namespace ruv::test {
namespace {

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Strips blanks and tabs only; a text made of nothing else becomes empty.
std::string Trim(const std::string& s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Returns -1 for a character that is no hex digit, which QuotedPrintable uses to recognise a bad
// escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One header field as it stands: the text after the colon and its continuation lines (each
// with its leading blank), unjoined, so each view unfolds it its own way.
struct RawField {
  std::string name;
  std::string value;
  std::vector<std::string> continuations;
};

// The fields of a header block (lines ending in CR LF; a last line without one is taken as it
// is). A line that is neither a field nor a continuation goes to `notAHeader`.
std::vector<RawField> SplitFields(const std::string& head,
                                  const std::function<void(const std::string&)>& notAHeader) {
  std::vector<RawField> fields;
  for (size_t pos = 0; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    // After a last line without CR LF this lies beyond the end, which ends the loop.
    pos = eol + 2;
    // A blank at the start continues the previous field. With no field yet there is nothing to
    // continue, so such a line goes on to the colon test.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back().continuations.push_back(line);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) {
      notAHeader(line);
      continue;
    }
    // Splits at the first colon only: "Subject: Re: x" gives the value " Re: x", leading blank
    // included.
    fields.push_back({line.substr(0, colon), line.substr(colon + 1), {}});
  }
  return fields;
}

// Quoted-printable with soft line breaks removed; a bad escape goes to `badEscape` (with its
// offset) and is kept as it stands.
std::string QuotedPrintable(const std::string& text,
                            const std::function<void(size_t)>& badEscape) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    // i + 1 may equal the size when '=' is the last character. compare allows that and finds no
    // match, so the case ends up as a bad escape below.
    if (text.compare(i + 1, 2, "\r\n") == 0) {  // soft line break
      i += 2;
      continue;
    }
    int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      badEscape(i);
      // Only the '=' is copied here; the characters after it are handled as ordinary text by the
      // next rounds.
      out += text[i];
      continue;
    }
    // For "=C5" this is 12 * 16 + 5 = 197, the byte 0xC5.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=" the values
// are 19, 22 and 4: after W, 12 bits are held, the top eight give 77 ('M') and four remain; E
// makes it ten, which give 97 ('a') and leave two that are dropped. Old bits shifted out at the
// top of the accumulator have already been emitted.
std::string DecodeBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    // Padding ends the data; whatever follows is not looked at.
    if (c == '=') break;
    auto v = alphabet.find(c);
    if (v == std::string::npos) throw std::runtime_error("not base64: " + std::string(1, c));
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// --- Byte for byte --------------------------------------------------------------------------

std::optional<std::string> ReceivedMessage::Header(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers) {
    if (Lower(n) != Lower(name)) continue;
    // Parsing continues after the failure is recorded, and the value of the last duplicate is
    // returned.
    if (found) ADD_FAILURE() << "header " << name << " appears more than once";
    found = v;
  }
  return found;
}

ReceivedMessage ParseReceivedMessage(const std::string& data) {
  ReceivedMessage m;
  size_t pos = 0;
  // Covers header and body alike. A final CR LF ends the last line and does not add an empty one.
  while (pos < data.size()) {
    size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    m.rawLines.push_back(data.substr(pos, end - pos));
    pos = end + 2;
  }
  size_t split = data.find("\r\n\r\n");
  // The head keeps the CR LF of its last line and the body starts after the empty line. In "A:
  // b\r\n\r\nhi" the split is at 4, so the head is the first 6 bytes and the body starts at 8.
  // Without an empty line everything is header and the body is empty.
  std::string head = split == std::string::npos ? data : data.substr(0, split + 2);
  m.rawBody = split == std::string::npos ? "" : data.substr(split + 4);
  auto notAHeader = [](const std::string& line) { ADD_FAILURE() << "not a header line: " << line; };
  for (RawField& field : SplitFields(head, notAHeader)) {
    std::string value = field.value;
    // Only the one customary blank after the colon is dropped. Further blanks stay, as do those
    // that begin continuation lines, so tests can see the exact spacing.
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    for (const std::string& line : field.continuations) value += line;
    m.headers.emplace_back(field.name, value);
  }
  return m;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  return QuotedPrintable(text, [](size_t at) {
    ADD_FAILURE() << "bad quoted-printable escape at " << at;
  });
}

std::string DecodeEncodedWords(const std::string& text) {
  std::string out;
  size_t pos = 0;
  bool lastWasWord = false;
  while (pos < text.size()) {
    size_t start = text.find("=?", pos);
    if (start == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    // Text between two encoded words is dropped only if it is blank; before the first word, blanks
    // are kept.
    std::string between = text.substr(pos, start - pos);
    bool blankOnly = between.find_first_not_of(" \t") == std::string::npos;
    if (!(lastWasWord && blankOnly)) out += between;
    size_t q1 = text.find('?', start + 2);
    size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
    // The search starts after the second '?'. In "?Q?=C4?=" that '?' and the '=' of the first
    // escape would otherwise be taken for the end of the word.
    size_t endWord = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
    // An unfinished word is copied as it stands, along with the rest of the text. npos from either
    // search above also ends up here.
    if (endWord == std::string::npos) {
      out += text.substr(start);
      break;
    }
    std::string charset = Lower(text.substr(start + 2, q1 - start - 2));
    char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    std::string payload = text.substr(q2 + 1, endWord - q2 - 1);
    EXPECT_EQ(charset, "utf-8");
    if (encoding == 'B') {
      out += DecodeBase64(payload);
    } else {
      for (size_t i = 0; i < payload.size(); ++i) {
        // In the Q encoding an underscore stands for a blank; otherwise it works like
        // quoted-printable.
        if (payload[i] == '_') {
          out += ' ';
        } else if (payload[i] == '=' && i + 2 < payload.size()) {
          out += static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
          i += 2;
        } else {
          out += payload[i];
        }
      }
    }
    // Never needs resetting: from here on, whatever comes next follows an encoded word.
    lastWasWord = true;
    pos = endWord + 2;
  }
  return out;
}

// --- By meaning -----------------------------------------------------------------------------

std::optional<std::string> ReceivedMail::Header(const std::string& name) const {
  // The first match wins and duplicates go unnoticed; HeaderCount is there for tests that care
  // about them.
  for (const auto& [n, v] : headers)
    if (Lower(n) == Lower(name)) return v;
  return std::nullopt;
}

int ReceivedMail::HeaderCount(const std::string& name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return Lower(h.first) == Lower(name);
  }));
}

ReceivedMail ParseReceivedMail(const std::string& data) {
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no end of the headers");
  ReceivedMail mail;
  auto notAHeader = [](const std::string& line) {
    throw std::runtime_error("not a header: " + line);
  };
  for (const RawField& field : SplitFields(data.substr(0, end + 2), notAHeader)) {
    std::string value = Trim(field.value);
    // Each fold becomes a single blank, however it was indented, so the place where the sender
    // folded does not affect comparisons.
    for (const std::string& line : field.continuations) value += " " + Trim(line);  // folded
    mail.headers.emplace_back(field.name, value);
  }

  std::string raw = data.substr(end + 4);
  // The encoding name is compared without regard to case, and a missing header counts as plain
  // text, like 7bit and 8bit.
  std::string encoding = Lower(mail.Header("Content-Transfer-Encoding").value_or(""));
  if (encoding == "base64")
    mail.body = DecodeBase64(raw);
  else if (encoding == "quoted-printable")
    mail.body = QuotedPrintable(raw, [](size_t at) {
      throw std::runtime_error("bad quoted-printable escape at " + std::to_string(at));
    });
  else if (encoding.empty() || encoding == "7bit" || encoding == "8bit")
    mail.body = raw;
  else
    throw std::runtime_error("unknown transfer encoding " + encoding);
  return mail;
}

// Works in two passes: split at commas, then take each part apart. A comma inside quotes or angle
// brackets does not split, so `"B, A" <x>, y` gives two entries: name "B, A" with address x, and
// address y without a name.
std::vector<MailAddress> ParseAddressList(const std::string& value) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  int angle = 0;
  for (char c : value) {
    // The quotes stay in the part, since brackets between them must not count; they are taken off
    // the name further down.
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>') --angle;
    if (c == ',' && !quoted && angle == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);

  std::vector<MailAddress> out;
  for (const auto& part : parts) {
    std::string p = Trim(part);
    // Drops the empty parts left by a trailing or doubled comma, and makes p.back() below valid.
    if (p.empty()) continue;
    MailAddress a;
    // The last '<' is used because a quoted name may contain one as well. For `N <x>` it is at 2
    // of 5 characters, so the address is 5 - 2 - 2 = 1 character long.
    auto lt = p.rfind('<');
    if (lt != std::string::npos && p.back() == '>') {
      a.address = p.substr(lt + 1, p.size() - lt - 2);
      a.name = Trim(p.substr(0, lt));
      if (a.name.size() >= 2 && a.name.front() == '"' && a.name.back() == '"')
        a.name = a.name.substr(1, a.name.size() - 2);
    } else {
      a.address = p;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace ruv::test
