// One-time passwords (RFC 2289, the OTP system; S/KEY is its MD4 form, RFC 1760) and the
// challenges of the OTP (RFC 2444) and SKEY SASL mechanisms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruv::mail {

enum class OtpAlgorithm { Md4, Md5, Sha1 };

using OtpValue = std::array<uint8_t, 8>;

// The value after `count` iterations: the seed (lower-cased) followed by the pass phrase is
// hashed and folded to 64 bits, then the folded value is hashed and folded `count` times.
// SHA-1 folds its five words to two and writes them little-endian (RFC 2289 errata).
OtpValue OtpCompute(OtpAlgorithm algorithm, std::string_view passphrase, std::string_view seed,
                    unsigned count);

// 16 lower-case hexadecimal digits.
std::string OtpHex(const OtpValue& value);

// The six-word form: six dictionary words separated by single spaces.
std::string OtpSixWords(const OtpValue& value);

struct OtpChallenge {
  OtpAlgorithm algorithm = OtpAlgorithm::Md5;
  unsigned sequence = 0;
  std::string seed;
  bool extended = false;  // "ext": the server takes "hex:"/"word:" answers
};

// Sequence numbers above this are refused as malformed: computing them would take long.
inline constexpr unsigned kOtpMaxSequence = 100000;

// "otp-md5 499 ke1234 ext" (RFC 2444: algorithm md4, md5 or sha1, a decimal sequence number,
// a seed of 1 to 16 letters and digits, optionally "ext"). Nothing when malformed.
std::optional<OtpChallenge> ParseOtpChallenge(std::string_view text);

// The SKEY challenge "95 Qa58308": sequence number and seed, always MD4.
std::optional<OtpChallenge> ParseSkeyChallenge(std::string_view text);

}  // namespace ruv::mail
