// Reading a received message back, independently of the client's encoders: header fields
// (unfolded), the body decoded from quoted-printable, RFC 2047 encoded words decoded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ruv::test {

struct ReceivedMessage {
  std::vector<std::pair<std::string, std::string>> headers;  // name, unfolded value, in order
  std::string rawBody;                                       // after the blank line
  std::vector<std::string> rawLines;                         // every line, CR LF removed

  // The value of the only header of that name (case-insensitive); nothing when absent;
  // ADD_FAILURE when it appears more than once.
  std::optional<std::string> Header(const std::string& name) const;
};

// Splits at the first empty line; header lines continued by blanks are unfolded (the CR LF
// removed, the blank kept).
ReceivedMessage ParseReceivedMessage(const std::string& data);

// RFC 2045 quoted-printable; soft line breaks removed.
std::string DecodeQuotedPrintable(const std::string& text);

// RFC 2047: UTF-8 encoded words (B and Q) decoded, white space between adjacent encoded
// words dropped.
std::string DecodeEncodedWords(const std::string& text);

}  // namespace ruv::test
