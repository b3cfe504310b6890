// E-mail addresses as the mail client takes them: comma-separated lists of "addr",
// "<addr>", "Name <addr>" or "\"Quoted, Name\" <addr>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ruv::mail {

struct MailAddress {
  std::string name;     // display name, UTF-8, "" when none
  std::string address;  // addr-spec: local@domain
  bool operator==(const MailAddress&) const = default;
};

struct AddressListResult {
  std::vector<MailAddress> addresses;
  std::string error;  // "" when the whole list is valid
  bool ok() const { return error.empty(); }
};

// Splits at commas outside quotes and angle brackets, trims blanks around every item and
// skips empty items (so "" and " , " give an empty list). An item that is not a valid address
// makes the whole list fail with an error naming it.
AddressListResult ParseAddressList(std::string_view text);

// local@domain as it may stand in MAIL FROM / RCPT TO and in a header: a dot-atom local part
// of at most 64 octets, a domain of letter-digit-hyphen labels or an address literal
// ("[192.0.2.1]", "[IPv6:...]"), printable ASCII only, at most 254 octets.
bool IsValidAddress(std::string_view address);

// The part after the '@': letter-digit-hyphen labels of at most 63 octets (253 in all), or
// an address literal ("[192.0.2.1]", "[IPv6:2001:db8::1]").
bool IsValidDomain(std::string_view domain);

// True when the text holds a CR, LF or NUL, which could end a command or a header line.
bool HasLineBreakOrNul(std::string_view text);

// The text with control characters replaced by '?', shortened to `limit` octets: safe to put
// into an error message.
std::string Printable(std::string_view text, size_t limit = 200);

}  // namespace ruv::mail
