// The address-list parser: any text -> addresses or one error. Checks that a list that parses
// holds only valid addresses and loses no item (as many addresses as non-empty items), and
// that writing the list out again as "quoted name" <address> items parses back to the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/address.h"

using namespace ruv::mail;

namespace {

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The items of a list as the contract describes them: cut at commas outside quotes (where a
// backslash takes the next character as it is) and outside angle brackets, trimmed of blanks,
// empty ones not counted.
size_t ItemCount(std::string_view text) {
  size_t count = 0;
  bool quoted = false, content = false;
  int angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && !(c == ',' && !quoted && angle == 0)) content = true;
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>' && angle > 0) --angle;
    if (c == ',' && !quoted && angle == 0) {
      count += content;
      content = false;
    }
  }
  return count + content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  AddressListResult result = ParseAddressList(text);
  if (!result.ok()) {
    if (!result.addresses.empty()) std::abort();
    for (unsigned char c : result.error)
      if (c < 0x20 || c == 0x7F) std::abort();  // safe to show
    return 0;
  }
  if (result.addresses.size() != ItemCount(text))
    std::abort();  // an item was there, yet neither an address nor an error came of it

  std::string again;
  for (const MailAddress& a : result.addresses) {
    if (!IsValidAddress(a.address) || HasLineBreakOrNul(a.name)) std::abort();
    if (!again.empty()) again += ", ";
    again += a.name.empty() ? "<" + a.address + ">" : Quoted(a.name) + " <" + a.address + ">";
  }
  AddressListResult reparsed = ParseAddressList(again);
  if (!reparsed.ok() || reparsed.addresses != result.addresses) std::abort();
  return 0;
}
