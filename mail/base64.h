// Base64 (RFC 4648) as SMTP AUTH and MIME use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruv::mail {

// Standard alphabet with '=' padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

// Strict decoding: the standard alphabet, correct padding, no blanks; nothing otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace ruv::mail
