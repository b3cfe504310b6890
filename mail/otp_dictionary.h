// The 2048-word dictionary of the six-word form of one-time passwords (RFC 1760, RFC 2289
// Appendix D): word N stands for the 11-bit value N.
#pragma once

#include <array>
#include <string_view>

namespace ruv::mail {

extern const std::array<std::string_view, 2048> kOtpWords;

}  // namespace ruv::mail
