/*
 * Splits comma-separated recipient text into names and addresses and decides which addresses are
 * accepted. ParseAddressList cuts the text at separating commas, ParseItem parts the display name
 * from the address, and IsValidAddress checks the local part and passes the domain on to the name
 * or the literal check. One bad item fails the whole list. The checks are of form only: no domain
 * is looked up.
 */
#include "mail/address.h"

#include <arpa/inet.h>

#include <cstring>

namespace ruv::mail {
namespace {

// Bytes from 0x80 up match nothing here, so a local part with UTF-8 letters is refused.
bool IsAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);  // strchr finds NUL
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool ValidDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // Reading s[i + 1] stays in range because a dot in the last place was refused at the top.
      if (s[i + 1] == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
  }
  return true;
}

bool ValidDomainName(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  size_t start = 0;
  while (true) {
    size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The empty label covers a leading, doubled or trailing dot: for "a.cz." the last round starts
    // at the end of d. A single label such as "localhost" passes.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (unsigned char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool ValidAddressLiteral(std::string_view d) {
  if (d.size() < 3 || d.front() != '[' || d.back() != ']') return false;
  std::string inner(d.substr(1, d.size() - 2));
  unsigned char buf[16];
  // Skips the five characters of the tag, so "[IPv6:::1]" is checked as "::1". Only the verdict
  // matters; the binary address in buf is dropped.
  if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
  return inet_pton(AF_INET, inner.c_str(), buf) == 1;
}

// Removes the quotes of a quoted display name and its backslash escapes.
std::string Unquote(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      // The bound keeps the closing quote from being taken as an escaped character; a backslash
      // right before it is kept as text.
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      out += name[i];
    }
    return out;
  }
  return std::string(name);
}

// One trimmed, non-empty item: "addr", "<addr>" or "Name <addr>".
bool ParseItem(std::string_view item, MailAddress& out) {
  // The item must not be empty, as back() needs a character; ParseAddressList skips empty items
  // before calling.
  if (item.back() != '>') {
    out.name.clear();
    out.address = std::string(item);
    return IsValidAddress(out.address);
  }
  size_t open = std::string_view::npos;
  bool quoted = false;
  // Stops before the last character, already known to be '>'. Inside quotes a '<' is plain text
  // and a backslash hides the next character; outside them a second '<' makes the item invalid.
  for (size_t i = 0; i + 1 < item.size(); ++i) {
    if (item[i] == '\\' && quoted) {
      ++i;
    } else if (item[i] == '"') {
      quoted = !quoted;
    } else if (item[i] == '<' && !quoted) {
      if (open != std::string_view::npos) return false;
      open = i;
    }
  }
  if (open == std::string_view::npos) return false;
  out.address = std::string(item.substr(open + 1, item.size() - open - 2));
  out.name = Unquote(Trim(item.substr(0, open)));
  return IsValidAddress(out.address);
}

}  // namespace

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 is needed, since a view built from the bare literal would end at its
  // NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The limit counts bytes of the input and the dots come on top: "abcdefg" with limit 5 gives
// "abcde...".
std::string Printable(std::string_view text, size_t limit) {
  std::string out;
  for (unsigned char c : text.substr(0, limit)) out += (c < 0x20 || c == 0x7F) ? '?' : c;
  if (text.size() > limit) out += "...";
  return out;
}

bool IsValidAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  size_t at = address.rfind('@');
  // The position of '@' is also the length of the local part, so 1 to 64 characters pass. With two
  // '@' the last one splits, and the other then fails as a local-part character.
  if (at == std::string_view::npos || at == 0 || at > 64) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  if (!ValidDotAtom(local)) return false;
  return IsValidDomain(domain);
}

bool IsValidDomain(std::string_view domain) {
  if (domain.empty()) return false;
  return domain.front() == '[' ? ValidAddressLiteral(domain) : ValidDomainName(domain);
}

AddressListResult ParseAddressList(std::string_view text) {
  AddressListResult result;
  if (HasLineBreakOrNul(text)) {
    result.error = "line break or NUL in the address list";
    return result;
  }
  bool quoted = false;
  int angle = 0;
  size_t start = 0;
  // Runs one step past the last character, so that the end of the text closes the last item as a
  // comma does.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end) {
      char c = text[i];
      if (quoted && c == '\\') {
        // Skips the escaped character; a backslash at the very end must still end the item.
        if (i + 1 < text.size()) ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (!quoted && c == '<') ++angle;
      if (!quoted && c == '>' && angle > 0) --angle;
      if (c != ',' || quoted || angle > 0) continue;
    }
    std::string_view item = Trim(text.substr(start, i - start));
    start = i + 1;
    // Doubled or trailing commas are tolerated, and blank text gives an empty list without an
    // error.
    if (item.empty()) continue;
    MailAddress address;
    if (!ParseItem(item, address)) {
      // Drops the addresses already read, so a caller never gets part of a list along with an
      // error.
      result.addresses.clear();
      result.error = "invalid address \"" + Printable(item) + "\"";
      return result;
    }
    result.addresses.push_back(std::move(address));
  }
  return result;
}

}  // namespace ruv::mail
