/*
 * Takes received mail apart so that tests can check it piece by piece. ParseReceivedMessage splits
 * the raw text into lines, headers and body but decodes nothing; the caller passes a header value
 * to DecodeEncodedWords or a body to DecodeQuotedPrintable where needed. Several kinds of
 * malformed input are reported as non-fatal googletest failures while the work goes on, so these
 * functions belong inside a running test.
 */
#include "tests/mail/support/received_message.h"

#include <gtest/gtest.h>

#include <cctype>

namespace ruv::test {
namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes; it does not encode. Six bits are added per character and a byte is taken whenever eight
// are there: "aGk=" gives "hi", with the two leftover bits dropped. Characters outside the
// alphabet are skipped. Old high bits stay in the buffer, and the 0xFF mask keeps them out of the
// result.
std::string Base64(const std::string& in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ReceivedMessage::Header(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers) {
    if (Lower(n) != Lower(name)) continue;
    // A repeated header fails the test but still yields a value, that of the last one.
    if (found) ADD_FAILURE() << "header " << name << " appears more than once";
    found = v;
  }
  return found;
}

ReceivedMessage ParseReceivedMessage(const std::string& data) {
  ReceivedMessage m;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    m.rawLines.push_back(data.substr(pos, end - pos));
    // A final CR LF adds no empty line at the end, while an empty line in the middle is kept:
    // "a\r\n\r\nb" gives "a", "" and "b".
    pos = end + 2;
  }
  size_t split = data.find("\r\n\r\n");
  // The first empty line ends the headers. The + 2 keeps the CR LF of the last header line; the
  // body starts after all four characters. For "Subject: hi\r\n\r\nbody" the split is at 11, the
  // head has 13 characters and the body starts at 15.
  std::string head = split == std::string::npos ? data : data.substr(0, split + 2);
  m.rawBody = split == std::string::npos ? "" : data.substr(split + 4);
  pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    // A line that starts with a blank continues the header before it. Only the CR LF is removed,
    // so "a" followed by " b" becomes "a b".
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !m.headers.empty()) {
      m.headers.back().second += line;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      ADD_FAILURE() << "not a header line: " << line;
      continue;
    }
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    m.headers.emplace_back(line.substr(0, colon), value);
  }
  return m;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    // An equals sign at the end of a line is a soft break: it disappears together with the CR LF.
    if (text.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
      continue;
    }
    // The bounds checks turn an escape cut off at the end of the text into a reported failure. A
    // good one such as "=C3" becomes byte 195 (12 * 16 + 3).
    int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      ADD_FAILURE() << "bad quoted-printable escape at " << i;
      out += text[i];
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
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
    std::string between = text.substr(pos, start - pos);
    bool blankOnly = between.find_first_not_of(" \t") == std::string::npos;
    // Blanks between two encoded words only separate them and are dropped: "=?utf-8?Q?a?=
    // =?utf-8?Q?b?=" gives "ab". Other text between words is kept with its blanks.
    if (!(lastWasWord && blankOnly)) out += between;
    size_t q1 = text.find('?', start + 2);
    size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
    // The search starts after the second question mark. Otherwise that mark and a payload starting
    // with "=C3" would together look like the closing "?=".
    size_t endWord = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
    if (endWord == std::string::npos) {
      // An unfinished word is copied as it stands.
      out += text.substr(start);
      break;
    }
    std::string charset = Lower(text.substr(start + 2, q1 - start - 2));
    char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1])));
    std::string payload = text.substr(q2 + 1, endWord - q2 - 1);
    EXPECT_EQ(charset, "utf-8");
    if (encoding == 'B') {
      out += Base64(payload);
    } else {
      for (size_t i = 0; i < payload.size(); ++i) {
        // In the Q encoding an underscore stands for a space, unlike in quoted-printable bodies.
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
    lastWasWord = true;
    pos = endWord + 2;
  }
  return out;
}

}  // namespace ruv::test
