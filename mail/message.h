// The plain-text message that the mail client sends: its parts and its RFC 5322 / MIME form.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "mail/address.h"

namespace ruv::mail {

enum class MailPriority { Highest, High, Normal, Low, Lowest };

struct MailMessage {
  MailAddress from;      // display name and address
  std::string sender;    // Sender: address
  std::string replyTo;   // Reply-To: address
  std::vector<MailAddress> to, cc, bcc;  // bcc only reaches the envelope, never a header
  std::string subject;
  MailPriority priority = MailPriority::Normal;
  std::vector<std::string> bodyLines;  // UTF-8; a CR or LF inside a line becomes a line break
};

// A message ready for sending: its parts and its text (ComposeMessage).
struct ComposedMessage {
  MailMessage parts;
  std::string text;
};

// The header and body text, every line ending in CR LF and at most 998 octets (the body is
// quoted-printable, so at most 76): From, Sender, Reply-To, To (when not empty), Cc (when not
// empty), Subject, Date, Message-ID, MIME-Version, Content-Type text/plain; charset=UTF-8,
// Content-Transfer-Encoding, and X-Priority with Importance unless the priority is normal.
// The body decodes to the lines joined by CR LF. Not dot-stuffed. The caller validates the
// addresses; texts with line breaks must not reach here (they are encoded if they do).
std::string ComposeMessage(const MailMessage& message, std::time_t now,
                           const std::string& messageId);

// "Tue, 14 Jan 2025 10:00:00 +0100" in the local time zone (RFC 5322 3.3).
std::string FormatDate(std::time_t when);

// The same for a broken-down time with its offset from UTC in seconds.
std::string FormatDate(const std::tm& local, long utcOffsetSeconds);

// "<random hex@domain>", the domain taken from `address` ("localhost" when it has none).
std::string NewMessageId(const std::string& address);

}  // namespace ruv::mail
