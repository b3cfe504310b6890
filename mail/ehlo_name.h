// The name the client greets the server with (EHLO/HELO).
#pragma once

#include <string>
#include <string_view>

namespace ruv::mail {

// A domain (letter-digit-hyphen labels of at most 63 octets, at most 253 in all) or an
// address literal ("[192.0.2.1]", "[IPv6:2001:db8::1]").
bool IsValidEhloName(std::string_view name);

// The local host name when it is a valid EHLO name (a trailing dot dropped), else the
// connection's local address literal when that is valid, else "localhost".
std::string ChooseEhloName(std::string_view hostName, std::string_view localAddressLiteral);

// This machine's host name (gethostname), "" when it has none.
std::string LocalHostName();

}  // namespace ruv::mail
