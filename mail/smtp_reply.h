// SMTP replies (RFC 5321 4.2): "NNN text", multi-line as "NNN-text" lines ending with a
// "NNN text" line, all lines carrying the same code. Parsing is bounded: a line of more than
// kMaxReplyLineLength octets or a reply of more than kMaxReplyLines lines is malformed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruv::mail {

inline constexpr size_t kMaxReplyLineLength = 2000;  // octets, CR LF not counted
inline constexpr size_t kMaxReplyLines = 200;

struct SmtpReply {
  int code = 0;                    // 0: no (complete) reply
  std::vector<std::string> lines;  // each line's text after "NNN " / "NNN-"

  int Class() const { return code / 100; }  // 2 positive, 3 intermediate, 4/5 negative
  // "NNN first line" with control characters replaced, short enough for an error message.
  std::string Summary() const;
};

struct ReplyLine {
  int code = 0;
  bool last = true;  // "NNN " or a bare "NNN"; false for "NNN-"
  std::string text;
};

// One line without its CR LF. The code is three digits, 2-5 / 0-5 / 0-9; nothing when the
// line is malformed or too long.
std::optional<ReplyLine> ParseReplyLine(std::string_view line);

// Collects the lines of one reply.
class ReplyAssembler {
 public:
  enum class Status { NeedMore, Complete, Malformed };

  // Adds one line (without CR LF). After Complete, Take() gives the reply and the assembler
  // starts afresh; after Malformed, error() says why.
  Status Add(std::string_view line);
  SmtpReply Take();
  const std::string& error() const { return error_; }

 private:
  SmtpReply reply_;
  std::string error_;
};

// What an EHLO reply offers.
struct EhloCapabilities {
  bool startTls = false;
  std::vector<std::string> authMechanisms;  // upper case, as listed by "AUTH" or "AUTH="
};

// Reads the capability lines (all but the first) of a 250 reply to EHLO.
EhloCapabilities ParseEhloCapabilities(const SmtpReply& reply);

}  // namespace ruv::mail
