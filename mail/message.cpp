/*
 * Builds the complete text of a mail: header lines first, then an empty line, then the
 * quoted-printable body. Names and the subject pass through the MIME token functions, which encode
 * what a header cannot carry, and the folding function joins the tokens into lines. Addresses and
 * the Message-ID are inserted as they stand, so they must be valid beforehand.
 */
#include "mail/message.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "mail/digest.h"
#include "mail/mime.h"

namespace ruv::mail {
namespace {

std::vector<std::string> AddressTokens(const MailAddress& a) {
  std::vector<std::string> tokens = PhraseTokens(a.name);
  // The address is the last token, which ListTokens relies on when it adds a comma. Without a
  // display name it stands bare, without angle brackets.
  tokens.push_back(tokens.empty() ? a.address : "<" + a.address + ">");
  return tokens;
}

std::vector<std::string> ListTokens(const std::vector<MailAddress>& list) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < list.size(); ++i) {
    auto item = AddressTokens(list[i]);
    if (i + 1 < list.size()) item.back() += ",";
    tokens.insert(tokens.end(), item.begin(), item.end());
  }
  return tokens;
}

}  // namespace

std::string FormatDate(const std::tm& t, long offset) {
  // Fixed English names are used because strftime would follow the process locale.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char sign = offset < 0 ? '-' : '+';
  // Splitting the magnitude keeps the sign out of the hours and minutes: -12600 seconds gives
  // 12600 / 3600 = 3 and 210 % 60 = 30, printed as -0330.
  long abs = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                days[t.tm_wday % 7], t.tm_mday, months[t.tm_mon % 12], t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec, sign, abs / 3600, (abs / 60) % 60);
  return buf;
}

std::string FormatDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // localtime_r fills tm_gmtoff with the offset in force at that moment, daylight saving included.
  return FormatDate(local, local.tm_gmtoff);
}

std::string NewMessageId(const std::string& address) {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1)
    throw std::runtime_error("no random bytes for the Message-ID");
  auto at = address.rfind('@');
  // An address ending in '@' is treated like one without it, so the ID does not end up with an
  // empty domain.
  std::string domain = at == std::string::npos || at + 1 == address.size()
                           ? "localhost"
                           : address.substr(at + 1);
  return "<" + ToHex(std::string_view(reinterpret_cast<char*>(random), sizeof random)) + "@" +
         domain + ">";
}

std::string ComposeMessage(const MailMessage& m, std::time_t now, const std::string& messageId) {
  std::string out;
  out += FoldHeader("From", AddressTokens(m.from));
  out += FoldHeader("Sender", {m.sender});
  out += FoldHeader("Reply-To", {m.replyTo});
  if (!m.to.empty()) out += FoldHeader("To", ListTokens(m.to));
  if (!m.cc.empty()) out += FoldHeader("Cc", ListTokens(m.cc));
  out += FoldHeader("Subject", UnstructuredTokens(m.subject));
  out += "Date: " + FormatDate(now) + "\r\n";
  out += "Message-ID: " + messageId + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: quoted-printable\r\n";
  switch (m.priority) {
    case MailPriority::Highest: out += "X-Priority: 1 (Highest)\r\nImportance: high\r\n"; break;
    case MailPriority::High: out += "X-Priority: 2 (High)\r\nImportance: high\r\n"; break;
    case MailPriority::Normal: break;
    case MailPriority::Low: out += "X-Priority: 4 (Low)\r\nImportance: low\r\n"; break;
    case MailPriority::Lowest: out += "X-Priority: 5 (Lowest)\r\nImportance: low\r\n"; break;
  }
  // This empty line separates header from body; a header field added after it would become body
  // text.
  out += "\r\n";
  out += EncodeQuotedPrintableLines(m.bodyLines);
  return out;
}

}  // namespace ruv::mail
