/*
 * Turns reply lines into checked replies and reads the capabilities out of an EHLO reply. Add
 * parses a line, compares it with the reply collected so far and says whether more is due; on
 * Complete the caller takes the reply, which empties the assembler. A bad line is reported as
 * Malformed and not stored.
 */
#include "mail/smtp_reply.h"

#include <cctype>

#include "mail/address.h"

namespace ruv::mail {

std::string SmtpReply::Summary() const {
  if (code == 0) return "no reply";
  std::string text = std::to_string(code);
  if (!lines.empty() && !lines.front().empty()) text += " " + Printable(lines.front());
  return text;
}

std::optional<ReplyLine> ParseReplyLine(std::string_view line) {
  if (line.size() < 3 || line.size() > kMaxReplyLineLength) return std::nullopt;
  if (line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '5' || line[2] < '0' ||
      line[2] > '9')
    return std::nullopt;
  ReplyLine out;
  out.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (line.size() == 3) return out;
  if (line[3] == '-')
    out.last = false;
  else if (line[3] != ' ')
    return std::nullopt;
  // At least four characters are present here, since a bare code returned above; "250-" gives an
  // empty text.
  out.text = std::string(line.substr(4));
  return out;
}

ReplyAssembler::Status ReplyAssembler::Add(std::string_view line) {
  auto parsed = ParseReplyLine(line);
  if (!parsed) {
    error_ = line.size() > kMaxReplyLineLength ? "over-long reply line"
                                               : "malformed reply line \"" + Printable(line, 80) + "\"";
    return Status::Malformed;
  }
  // The first line sets the code and later ones must repeat it, so "250-a" followed by "550 b" is
  // malformed.
  if (!reply_.lines.empty() && parsed->code != reply_.code) {
    error_ = "reply lines with different codes";
    return Status::Malformed;
  }
  if (reply_.lines.size() >= kMaxReplyLines) {
    error_ = "reply of too many lines";
    return Status::Malformed;
  }
  reply_.code = parsed->code;
  reply_.lines.push_back(std::move(parsed->text));
  return parsed->last ? Status::Complete : Status::NeedMore;
}

SmtpReply ReplyAssembler::Take() {
  SmtpReply out = std::move(reply_);
  reply_ = SmtpReply{};
  error_.clear();
  return out;
}

EhloCapabilities ParseEhloCapabilities(const SmtpReply& reply) {
  EhloCapabilities caps;
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    std::string line;
    for (char c : reply.lines[i]) line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Cutting at "=" as well as at a space lets "AUTH=LOGIN PLAIN" read like "AUTH LOGIN PLAIN";
    // the names start at position 5 in both.
    std::string keyword = line.substr(0, line.find_first_of(" ="));
    if (keyword == "STARTTLS") caps.startTls = true;
    if (keyword != "AUTH" || keyword.size() == line.size()) continue;
    size_t pos = keyword.size() + 1;
    while (pos < line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      if (end > pos) {
        std::string name = line.substr(pos, end - pos);
        bool known = false;
        for (const auto& m : caps.authMechanisms) known = known || m == name;
        // Names are merged without repeats, as a server may send both the "AUTH" and the "AUTH="
        // line.
        if (!known) caps.authMechanisms.push_back(name);
      }
      // After the last name this passes the end and stops the loop; doubled spaces give empty
      // pieces, skipped above.
      pos = end + 1;
    }
  }
  return caps;
}

}  // namespace ruv::mail
