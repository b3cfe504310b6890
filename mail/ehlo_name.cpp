/*
 * Chooses the greeting name by trying candidates in a fixed order, both passing through the same
 * validator, with a constant as the last resort.
 */
#include "mail/ehlo_name.h"

#include <unistd.h>

#include "mail/address.h"

namespace ruv::mail {

bool IsValidEhloName(std::string_view name) {
  if (name.empty() || HasLineBreakOrNul(name)) return false;
  return IsValidDomain(name);
}

std::string ChooseEhloName(std::string_view hostName, std::string_view localAddressLiteral) {
  if (!hostName.empty() && hostName.back() == '.') hostName.remove_suffix(1);
  // The validator also accepts bracketed literals, hence the extra test; front() is reached only
  // for a non-empty name.
  if (IsValidEhloName(hostName) && hostName.front() != '[') return std::string(hostName);
  if (IsValidEhloName(localAddressLiteral) && localAddressLiteral.front() == '[')
    return std::string(localAddressLiteral);
  return "localhost";
}

std::string LocalHostName() {
  // Zero filling and the withheld last byte keep the name terminated even if it is truncated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace ruv::mail
