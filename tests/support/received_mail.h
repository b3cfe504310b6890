// Reading a message as a test SMTP server received it (the raw DATA bytes): its headers, its
// address lists and its decoded text body, so tests can compare what arrived with what was
// meant to be sent, whatever transfer encoding the sender chose.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ruv::test {

struct MailAddress {
  std::string name;     // display name without quotes, "" when none
  std::string address;  // the address alone

  bool operator==(const MailAddress&) const = default;
};

struct ReceivedMail {
  std::vector<std::pair<std::string, std::string>> headers;  // name as sent, unfolded value
  std::string body;  // decoded by its Content-Transfer-Encoding (base64, quoted-printable,
                     // 7bit, 8bit or none), in the bytes of its charset

  // The value of the first header of that name (any case), or nothing.
  std::optional<std::string> Header(const std::string& name) const;
  // How many headers of that name (any case) there are.
  int HeaderCount(const std::string& name) const;
};

// Splits the raw DATA into headers and body and decodes the body. Throws std::runtime_error
// when there is no empty line after the headers or the body cannot be decoded.
ReceivedMail ParseReceivedMail(const std::string& data);

// `Name <a@b>`, `"Name" <a@b>` and `a@b`, separated by commas (not inside quotes or <>).
std::vector<MailAddress> ParseAddressList(const std::string& value);

}  // namespace ruv::test
