// Message digests and HMAC for the SASL mechanisms: MD5 and SHA-1 through OpenSSL, MD4 own.
#pragma once

#include <string>
#include <string_view>

namespace ruv::mail {

enum class DigestAlgorithm { Md4, Md5, Sha1 };

// The raw digest of `data` (16 bytes for MD4 and MD5, 20 for SHA-1).
std::string Digest(DigestAlgorithm algorithm, std::string_view data);

// HMAC (RFC 2104) of `data` under `key`, raw bytes. MD5 and SHA-1 only (CRAM-MD5, CRAM-SHA1);
// throws std::invalid_argument for MD4 and std::runtime_error when OpenSSL fails.
std::string Hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view data);

// Lower-case hexadecimal form of bytes.
std::string ToHex(std::string_view bytes);

}  // namespace ruv::mail
