// The MIME encoders, each checked by decoding its output with strict decoders written here:
// quoted-printable bodies, encoded words, subject and display-name tokens, header folding, and
// a whole composed message. Every encoding must decode to exactly what went in, keep to its
// line limit (76 octets for quoted-printable, 78 for folded headers where the tokens allow it)
// and every line of a message to 998 octets ending CR LF.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/utf8_check.h"
#include "mail/base64.h"
#include "mail/message.h"
#include "mail/mime.h"

using namespace ruv::mail;

namespace {

[[noreturn]] void Fail() { std::abort(); }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoder writes upper case only
}

// The lines of a CR LF text; a bare CR or LF anywhere fails. The text must end in CR LF
// unless it is empty.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find("\r\n");
    if (end == std::string_view::npos) Fail();
    std::string_view line = text.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos) Fail();
    lines.push_back(line);
    text.remove_prefix(end + 2);
  }
  return lines;
}

// Strict RFC 2045 quoted-printable: printable ASCII, "=XX", soft breaks, no blank before a
// line break, lines of at most 76 octets.
std::string DecodeQuotedPrintable(std::string_view encoded) {
  std::string out;
  auto lines = Lines(encoded);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (line.size() > 76) Fail();
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) Fail();
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '=') {
        if (i + 1 == line.size()) {
          soft = true;
          break;
        }
        if (i + 2 >= line.size()) Fail();
        int hi = Hex(line[i + 1]), lo = Hex(line[i + 2]);
        if (hi < 0 || lo < 0) Fail();
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if ((c >= 33 && c <= 126) || c == ' ' || c == '\t') {
        out += static_cast<char>(c);
      } else {
        Fail();
      }
    }
    if (!soft) out += "\r\n";
  }
  return out;
}

// One "=?UTF-8?B?...?=" word of at most 64 octets.
std::string DecodeWord(std::string_view word) {
  constexpr std::string_view kStart = "=?UTF-8?B?", kEnd = "?=";
  if (word.size() > 64 || word.size() < kStart.size() + kEnd.size()) Fail();
  if (word.substr(0, kStart.size()) != kStart || word.substr(word.size() - 2) != kEnd) Fail();
  auto bytes = Base64Decode(word.substr(kStart.size(), word.size() - kStart.size() - 2));
  if (!bytes || bytes->empty()) Fail();
  return *bytes;
}

bool IsEncodedWord(std::string_view token) { return token.substr(0, 2) == "=?"; }

std::string Joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) out += (i ? " " : "") + tokens[i];
  return out;
}

// Tokens as a reader takes them: all encoded words (decoded and run together) or none.
std::string DecodeTokens(const std::vector<std::string>& tokens) {
  size_t encoded = 0;
  for (const auto& t : tokens) encoded += IsEncodedWord(t);
  if (encoded == 0) return Joined(tokens);
  if (encoded != tokens.size()) Fail();
  std::string out;
  for (const auto& t : tokens) out += DecodeWord(t);
  return out;
}

// A display name: atoms, one quoted string, or encoded words.
std::string DecodePhrase(const std::vector<std::string>& tokens) {
  if (tokens.size() == 1 && tokens[0].size() >= 2 && tokens[0].front() == '"') {
    const std::string& q = tokens[0];
    if (q.back() != '"') Fail();
    std::string out;
    for (size_t i = 1; i + 1 < q.size(); ++i) {
      if (q[i] == '\\') {
        if (i + 2 >= q.size()) Fail();
        ++i;
      } else if (q[i] == '"') {
        Fail();
      }
      out += q[i];
    }
    return out;
  }
  return DecodeTokens(tokens);
}

// "Name: tokens" folded: unfolds to the tokens joined by single spaces; lines within 78
// octets unless one token alone is longer, and never over 998.
void CheckFolded(std::string_view name, const std::vector<std::string>& tokens) {
  const std::string folded = FoldHeader(name, tokens);
  size_t longest = 0;
  for (const auto& t : tokens) longest = std::max(longest, t.size());
  std::string unfolded;
  for (std::string_view line : Lines(folded)) {
    if (line.size() > 998) Fail();
    if (line.size() > 78 && line.size() > name.size() + 2 + longest) Fail();
    if (!unfolded.empty() && (line.empty() || line.front() != ' ')) Fail();
    unfolded += line;
  }
  std::string expected = std::string(name) + ":";
  for (const auto& t : tokens) expected += " " + t;
  if (unfolded != expected) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string subject = in.ConsumeRandomLengthString(300);
  const std::string name = in.ConsumeRandomLengthString(200);
  std::vector<std::string> body;
  while (in.remaining_bytes() > 0 && body.size() < 20)
    body.push_back(in.ConsumeRandomLengthString(3000));

  // Quoted-printable, of the raw bytes (lone CR and LF are encoded) and of normalised text.
  std::string raw;
  for (const auto& line : body) raw += line;
  if (DecodeQuotedPrintable(EncodeQuotedPrintable(raw)) != raw) Fail();
  const std::string text = NormalizeLineBreaks(raw);
  if (DecodeQuotedPrintable(EncodeQuotedPrintable(text)) != text) Fail();

  // Encoded words keep UTF-8 sequences whole.
  std::string words;
  for (const auto& w : EncodedWords(subject)) {
    std::string decoded = DecodeWord(w);
    if (ValidUtf8(subject) && !ValidUtf8(decoded)) Fail();
    words += decoded;
  }
  if (words != subject) Fail();

  const auto subjectTokens = UnstructuredTokens(subject);
  if (DecodeTokens(subjectTokens) != subject) Fail();
  CheckFolded("Subject", subjectTokens);
  const auto nameTokens = PhraseTokens(name);
  if (DecodePhrase(nameTokens) != name) Fail();
  CheckFolded("From", nameTokens);

  // A whole message. The mail client refuses a subject or name with a line break before it
  // gets here; should one come anyway, it is encoded, so it is fuzzed as well.
  MailMessage m;
  m.from = {name, "sender@example.test"};
  m.sender = m.replyTo = "sender@example.test";
  m.to = {{name, "to@example.test"}, {"", "second@example.test"}};
  m.cc = {{subject.substr(0, 40), "cc@example.test"}};
  m.subject = subject;
  m.priority = static_cast<MailPriority>(size % 5);
  m.bodyLines = body;
  const std::string message = ComposeMessage(m, 1736848800, "<id@example.test>");
  const size_t blank = message.find("\r\n\r\n");
  if (blank == std::string::npos) Fail();
  std::vector<std::string> headers;  // unfolded
  const std::string head = message.substr(0, blank + 2);
  for (std::string_view line : Lines(head)) {
    if (line.empty() || line.size() > 998) Fail();
    if (line.front() == ' ' && !headers.empty())
      headers.back() += line;
    else
      headers.emplace_back(line);
  }
  size_t subjects = 0;
  for (const std::string& h : headers) {
    if (h.rfind("Subject:", 0) != 0) continue;
    ++subjects;
    std::vector<std::string> tokens;
    for (size_t p = 8; p < h.size();) {
      if (h[p] != ' ') Fail();
      size_t end = h.find(' ', p + 1);
      if (end == std::string::npos) end = h.size();
      tokens.push_back(h.substr(p + 1, end - p - 1));
      p = end;
    }
    if (DecodeTokens(tokens) != subject) Fail();
  }
  if (subjects != 1) Fail();
  std::string joined;
  for (size_t i = 0; i < body.size(); ++i) joined += (i ? "\r\n" : "") + body[i];
  if (DecodeQuotedPrintable(message.substr(blank + 4)) != NormalizeLineBreaks(joined)) Fail();
  return 0;
}
