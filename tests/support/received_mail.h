// Reading a message as a test SMTP server received it (the raw DATA bytes), independently of
// the client's encoders. Two views of the same decoding:
//  - ReceivedMessage, byte for byte: header lines unfolded with their blanks kept, the raw
//    body and every raw line, for tests of the exact form (folding, line lengths, escapes);
//  - ReceivedMail, by meaning: headers trimmed, address lists and the body decoded by its
//    transfer encoding, so tests compare what arrived with what was meant to be sent.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ruv::test {

// --- Byte for byte --------------------------------------------------------------------------

struct ReceivedMessage {
  std::vector<std::pair<std::string, std::string>> headers;  // name, unfolded value, in order
  std::string rawBody;                                       // after the blank line
  std::vector<std::string> rawLines;                         // every line, CR LF removed

  // The value of the only header of that name (case-insensitive); nothing when absent;
  // ADD_FAILURE when it appears more than once.
  std::optional<std::string> Header(const std::string& name) const;
};

// Splits at the first empty line; header lines continued by blanks are unfolded (the CR LF
// removed, the blank kept); the one blank after the colon is dropped. ADD_FAILURE for a line
// that is no header.
ReceivedMessage ParseReceivedMessage(const std::string& data);

// RFC 2045 quoted-printable; soft line breaks removed. ADD_FAILURE for a bad escape, which
// is kept as it stands.
std::string DecodeQuotedPrintable(const std::string& text);

// RFC 2047: UTF-8 encoded words (B and Q) decoded, white space between adjacent encoded
// words dropped. EXPECT-fails a charset other than UTF-8.
std::string DecodeEncodedWords(const std::string& text);

// Base64 (RFC 4648) with line breaks and blanks ignored, up to the first '='. Throws
// std::runtime_error for any other character outside the alphabet.
std::string DecodeBase64(const std::string& text);

// --- By meaning -----------------------------------------------------------------------------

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

// Splits the raw DATA into headers (values trimmed, continuation lines joined by one blank)
// and body and decodes the body. Throws std::runtime_error when there is no empty line after
// the headers, a header line is malformed or the body cannot be decoded.
ReceivedMail ParseReceivedMail(const std::string& data);

// `Name <a@b>`, `"Name" <a@b>` and `a@b`, separated by commas (not inside quotes or <>).
std::vector<MailAddress> ParseAddressList(const std::string& value);

}  // namespace ruv::test
