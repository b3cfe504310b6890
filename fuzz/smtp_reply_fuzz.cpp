// The SMTP reply parser: the bytes are split into lines at LF (a CR before it dropped) and fed
// to the reply assembler as a client reads them. Checks the bounds every complete reply keeps
// (code, line count, line length), that one reply carries one code, that the summary is safe
// to show, and what the EHLO capability reader makes of every reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/smtp_reply.h"

using namespace ruv::mail;

namespace {

void CheckReply(const SmtpReply& reply) {
  if (reply.code < 200 || reply.code > 559) std::abort();
  if (reply.lines.empty() || reply.lines.size() > kMaxReplyLines) std::abort();
  for (const auto& line : reply.lines)
    if (line.size() + 4 > kMaxReplyLineLength + 1) std::abort();
  for (unsigned char c : reply.Summary())
    if (c < 0x20 || c == 0x7F) std::abort();
  if (reply.Summary().size() > 3 + 1 + 200 + 3) std::abort();

  EhloCapabilities caps = ParseEhloCapabilities(reply);
  for (size_t i = 0; i < caps.authMechanisms.size(); ++i) {
    const std::string& m = caps.authMechanisms[i];
    if (m.empty() || m.find(' ') != std::string::npos) std::abort();
    for (unsigned char c : m)
      if (c >= 'a' && c <= 'z') std::abort();
    for (size_t j = 0; j < i; ++j)
      if (caps.authMechanisms[j] == m) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ReplyAssembler assembler;
  int code = 0;
  while (!input.empty()) {
    size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto parsed = ParseReplyLine(line);
    if (parsed && (line.size() < 3 || line.size() > kMaxReplyLineLength)) std::abort();
    if (parsed && parsed->text.size() + (line.size() == 3 ? 3 : 4) != line.size()) std::abort();

    switch (assembler.Add(line)) {
      case ReplyAssembler::Status::NeedMore:
        if (!parsed || parsed->last) std::abort();
        if (code && parsed->code != code) std::abort();
        code = parsed->code;
        break;
      case ReplyAssembler::Status::Complete: {
        if (!parsed || !parsed->last) std::abort();
        SmtpReply reply = assembler.Take();
        if (reply.code != parsed->code) std::abort();
        CheckReply(reply);
        code = 0;
        break;
      }
      case ReplyAssembler::Status::Malformed:
        if (assembler.error().empty()) std::abort();
        assembler.Take();  // as a session would: the dialogue ends, nothing more is read
        code = 0;
        break;
    }
  }
  return 0;
}
