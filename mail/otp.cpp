/*
 * Computes one-time passwords and reads the challenges that ask for them. A parser extracts
 * algorithm, sequence number and seed from the server's text; the compute function combines these
 * with the passphrase into a 64-bit value, which is then written as hex or as six words.
 * Challenges that do not fit the expected form yield nullopt, not a partial result.
 */
#include "mail/otp.h"

#include <cctype>
#include <vector>

#include "mail/digest.h"
#include "mail/otp_dictionary.h"

namespace ruv::mail {
namespace {

// Shrinks a digest to 64 bits by XOR. MD4 and MD5 combine their two 8-byte halves; SHA-1 has five
// 32-bit words, so three go into the first half and two into the second.
OtpValue Fold(OtpAlgorithm algorithm, std::string_view data) {
  OtpValue out{};
  if (algorithm == OtpAlgorithm::Sha1) {
    std::string d = Digest(DigestAlgorithm::Sha1, data);
    auto word = [&](int i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(d[4 * i])) << 24 |
             static_cast<uint32_t>(static_cast<unsigned char>(d[4 * i + 1])) << 16 |
             static_cast<uint32_t>(static_cast<unsigned char>(d[4 * i + 2])) << 8 |
             static_cast<uint32_t>(static_cast<unsigned char>(d[4 * i + 3]));
    };
    uint32_t w0 = word(0) ^ word(2) ^ word(4);
    uint32_t w1 = word(1) ^ word(3);
    // The words were read high byte first but are written low byte first, so out[0] is d[3] ^
    // d[11] ^ d[19]. Changing either order alone would give a different password.
    for (int i = 0; i < 4; ++i) {
      out[i] = static_cast<uint8_t>(w0 >> (8 * i));
      out[4 + i] = static_cast<uint8_t>(w1 >> (8 * i));
    }
    return out;
  }
  std::string d = Digest(algorithm == OtpAlgorithm::Md4 ? DigestAlgorithm::Md4
                                                        : DigestAlgorithm::Md5,
                         data);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(d[i] ^ d[i + 8]);
  return out;
}

// The returned views point into the text, which must outlive them. A run of blanks counts as one
// separator.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<unsigned> Sequence(std::string_view s) {
  // The six-digit cap keeps the value at 999999 or below, so it cannot overflow before the range
  // check. Leading zeros count towards the cap.
  if (s.empty() || s.size() > 6) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > kOtpMaxSequence) return std::nullopt;
  return v;
}

bool ValidSeed(std::string_view s) {
  if (s.empty() || s.size() > 16) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) || c >= 0x80) return false;
  return true;
}

}  // namespace

OtpValue OtpCompute(OtpAlgorithm algorithm, std::string_view passphrase, std::string_view seed,
                    unsigned count) {
  std::string input;
  // Lower-casing makes the seed case-insensitive; the passphrase is appended unchanged, so its
  // case matters.
  for (unsigned char c : seed) input += static_cast<char>(std::tolower(c));
  input.append(passphrase);
  // This first fold is not included in count: 0 means one hash, 2 means three. Folding the result
  // for n once more therefore gives the result for n + 1.
  OtpValue value = Fold(algorithm, input);
  for (unsigned i = 0; i < count; ++i)
    value = Fold(algorithm, std::string_view(reinterpret_cast<const char*>(value.data()), 8));
  return value;
}

std::string OtpHex(const OtpValue& value) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

std::string OtpSixWords(const OtpValue& value) {
  uint64_t bits = 0;
  for (uint8_t b : value) bits = bits << 8 | b;
  unsigned parity = 0;
  // Adds up the 32 two-bit pairs; the low two bits of the sum become the checksum. A value of 7
  // has the pairs 3 and 1, sum 4, checksum 0.
  for (int i = 0; i < 64; i += 2) parity += static_cast<unsigned>((bits >> i) & 3);
  // 66 bits: the value followed by the two-bit checksum; words take 11 bits each.
  std::string out;
  // The first word has shift 55 and takes the value's top 11 bits. Five words use up 55 bits,
  // leaving 9 for the last. An index can reach 2047, so the table needs 2048 entries.
  for (int w = 0; w < 6; ++w) {
    int shift = 66 - 11 * (w + 1);  // bit position of this word's lowest bit in the 66
    unsigned index;
    if (shift >= 2)
      index = static_cast<unsigned>((bits >> (shift - 2)) & 0x7FF);
    else  // the last word: the value's low 9 bits, then the checksum
      index = static_cast<unsigned>(((bits & 0x1FF) << 2) | (parity & 3));
    if (w) out += ' ';
    out += kOtpWords[index];
  }
  return out;
}

std::optional<OtpChallenge> ParseOtpChallenge(std::string_view text) {
  auto t = Tokens(text);
  // Checking the count first guarantees that the three tokens read below exist.
  if (t.size() < 3 || t.size() > 4) return std::nullopt;
  OtpChallenge c;
  if (t[0] == "otp-md4")
    c.algorithm = OtpAlgorithm::Md4;
  else if (t[0] == "otp-md5")
    c.algorithm = OtpAlgorithm::Md5;
  else if (t[0] == "otp-sha1")
    c.algorithm = OtpAlgorithm::Sha1;
  else
    return std::nullopt;
  auto seq = Sequence(t[1]);
  if (!seq || !ValidSeed(t[2])) return std::nullopt;
  if (t.size() == 4) {
    if (t[3] != "ext") return std::nullopt;
    c.extended = true;
  }
  c.sequence = *seq;
  c.seed = std::string(t[2]);
  return c;
}

std::optional<OtpChallenge> ParseSkeyChallenge(std::string_view text) {
  auto t = Tokens(text);
  if (t.size() != 2) return std::nullopt;
  auto seq = Sequence(t[0]);
  if (!seq || !ValidSeed(t[1])) return std::nullopt;
  OtpChallenge c;
  // This challenge form carries no algorithm name, just sequence and seed, so MD4 is set here.
  c.algorithm = OtpAlgorithm::Md4;
  c.sequence = *seq;
  c.seed = std::string(t[1]);
  return c;
}

}  // namespace ruv::mail
