// MD4 (RFC 1320). Only the one-time password mechanisms (OTP with otp-md4, S/KEY) need it;
// OpenSSL 3 keeps MD4 in its legacy provider, so it is computed here.
#pragma once

#include <string>
#include <string_view>

namespace ruv::mail {

// The 16-byte MD4 digest of `data`.
std::string Md4(std::string_view data);

}  // namespace ruv::mail
