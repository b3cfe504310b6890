/*
 * Sends MD4 requests to the hand-written code and MD5 or SHA-1 requests to OpenSSL's one-shot
 * calls. Results are raw bytes that may contain NUL, so they are built with an explicit length,
 * and the hex helper turns them into text. Failure is reported by an exception, not by an empty
 * result.
 */
#include "mail/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "mail/md4.h"

namespace ruv::mail {
namespace {

// The MD4 case leaves the switch to reach the throw. Digest answers MD4 before calling this, so it
// is Hmac that can run into it.
const EVP_MD* OpenSslDigest(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5: return EVP_md5();
    case DigestAlgorithm::Sha1: return EVP_sha1();
    case DigestAlgorithm::Md4: break;
  }
  throw std::invalid_argument("no OpenSSL digest for MD4");
}

}  // namespace

std::string Digest(DigestAlgorithm algorithm, std::string_view data) {
  if (algorithm == DigestAlgorithm::Md4) return Md4(data);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, OpenSslDigest(algorithm), nullptr) != 1)
    throw std::runtime_error("digest computation failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(OpenSslDigest(algorithm), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    throw std::runtime_error("HMAC computation failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps both indexes within 0 to 15 for bytes above 0x7F; 0x4F gives
  // "4f".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace ruv::mail
