/*
 * Builds the client side of eight SASL mechanisms over one shared credential holder, and picks
 * which of them to try against a given server. The session calls Start to open an exchange and
 * Respond for the challenges that follow; an empty result from Respond makes it cancel the
 * exchange. Start also resets the per-exchange state, so one object can serve several exchanges in
 * turn but not two at once. The messages produced here are raw octets, and the session applies
 * base64.
 */
#include "mail/sasl.h"

#include <openssl/crypto.h>

#include <cctype>

#include "mail/digest.h"
#include "mail/otp.h"

namespace ruv::mail {
namespace {

using Credentials = std::shared_ptr<const SaslCredentials>;

// CRAM-MD5 (RFC 2195) and CRAM-SHA1 (the same with HMAC-SHA1): "user hex-hmac(challenge)".
class Cram : public SaslMechanism {
 public:
  Cram(Credentials c, DigestAlgorithm algorithm, bool needsUser)
      : c_(std::move(c)), algorithm_(algorithm), needsUser_(needsUser) {}
  std::string_view Name() const override {
    return algorithm_ == DigestAlgorithm::Md5 ? "CRAM-MD5" : "CRAM-SHA1";
  }
  // needsUser_ is set for CRAM-SHA1 only; CRAM-MD5 also runs with an empty user name, and its
  // answer then begins with the space.
  bool Ready() const override { return !needsUser_ || !c_->userName().empty(); }
  std::optional<std::string> Start() override {
    answered_ = false;
    return std::nullopt;
  }
  std::optional<std::string> Respond(std::string_view challenge) override {
    // The mechanism has one round, so a second challenge gets no answer, and neither does an empty
    // one, which would leave nothing to sign.
    if (answered_ || challenge.empty()) return std::nullopt;
    answered_ = true;
    return c_->userName() + " " + ToHex(Hmac(algorithm_, c_->password(), challenge));
  }

 private:
  Credentials c_;
  DigestAlgorithm algorithm_;
  bool needsUser_;
  bool answered_ = false;
};

// OTP (RFC 2444): "authzid NUL authcid", then the answer to "otp-<alg> <seq> <seed> ext".
class Otp : public SaslMechanism {
 public:
  explicit Otp(Credentials c) : c_(std::move(c)) {}
  std::string_view Name() const override { return "OTP"; }
  bool Ready() const override { return !c_->userName().empty(); }
  std::optional<std::string> Start() override {
    answered_ = false;
    // The NUL is built by count because a "\0" literal would convert to an empty string. The
    // leading NUL stands for an empty authzid: user "al" gives the three octets 00 61 6C.
    return std::string(1, '\0') + c_->userName();
  }
  std::optional<std::string> Respond(std::string_view challenge) override {
    auto parsed = ParseOtpChallenge(challenge);
    if (answered_ || !parsed) return std::nullopt;
    answered_ = true;
    std::string hex =
        OtpHex(OtpCompute(parsed->algorithm, c_->password(), parsed->seed, parsed->sequence));
    // The "hex:" prefix belongs to the extended answers, so it is added only when the challenge
    // ended in "ext"; otherwise the bare 16 digits are sent.
    return parsed->extended ? "hex:" + hex : hex;
  }

 private:
  Credentials c_;
  bool answered_ = false;
};

// SKEY: the user name, then the six-word answer (MD4) to "<seq> <seed>".
class Skey : public SaslMechanism {
 public:
  explicit Skey(Credentials c) : c_(std::move(c)) {}
  std::string_view Name() const override { return "SKEY"; }
  bool Ready() const override { return true; }
  std::optional<std::string> Start() override {
    answered_ = false;
    // An empty user name still yields a message, not "no message"; the session sends it as "=".
    return c_->userName();
  }
  std::optional<std::string> Respond(std::string_view challenge) override {
    auto parsed = ParseSkeyChallenge(challenge);
    if (answered_ || !parsed) return std::nullopt;
    answered_ = true;
    return OtpSixWords(
        OtpCompute(OtpAlgorithm::Md4, c_->password(), parsed->seed, parsed->sequence));
  }

 private:
  Credentials c_;
  bool answered_ = false;
};

// ANONYMOUS (RFC 4505) and EXTERNAL (RFC 4422): listed, but without a trace text or an
// authorization identity they are never ready.
class Unconfigured : public SaslMechanism {
 public:
  // Only a view of the name is kept, so the argument must outlive the object; the string literals
  // passed below do.
  explicit Unconfigured(std::string_view name) : name_(name) {}
  std::string_view Name() const override { return name_; }
  bool Ready() const override { return false; }
  std::optional<std::string> Start() override { return std::string(); }
  std::optional<std::string> Respond(std::string_view) override { return std::nullopt; }

 private:
  std::string_view name_;
};

// LOGIN: the user name, then the password, each on the server's request.
class Login : public SaslMechanism {
 public:
  explicit Login(Credentials c) : c_(std::move(c)) {}
  std::string_view Name() const override { return "LOGIN"; }
  bool Ready() const override { return !c_->userName().empty(); }
  std::optional<std::string> Start() override {
    round_ = 0;
    return std::nullopt;
  }
  std::optional<std::string> Respond(std::string_view) override {
    // The prompts are not read, only counted: the first gets the user name, the second the
    // password, and a third ends the exchange.
    switch (round_++) {
      case 0: return c_->userName();
      case 1: return c_->password();
      default: return std::nullopt;
    }
  }

 private:
  Credentials c_;
  int round_ = 0;
};

// PLAIN (RFC 4616): "authzid NUL authcid NUL passwd" with an empty authzid.
class Plain : public SaslMechanism {
 public:
  explicit Plain(Credentials c) : c_(std::move(c)) {}
  std::string_view Name() const override { return "PLAIN"; }
  bool Ready() const override { return !c_->userName().empty(); }
  std::optional<std::string> Start() override {
    // User "al" with password "pw" gives NUL, al, NUL, pw: six octets in a single message, so
    // there is no later challenge to answer.
    return std::string(1, '\0') + c_->userName() + std::string(1, '\0') + c_->password();
  }
  std::optional<std::string> Respond(std::string_view) override { return std::nullopt; }

 private:
  Credentials c_;
};

// The cast to unsigned char matters because toupper is undefined for negative char values, which
// server text with high octets can contain.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Runs when the last mechanism or client sharing the holder lets go. OPENSSL_cleanse is used
// because a plain memset just before the memory is freed may be optimised away.
SaslCredentials::~SaslCredentials() {
  if (!password_.empty()) OPENSSL_cleanse(password_.data(), password_.size());
}

// The position in this list is the preference, lowest first, because SaslTryOrder walks it
// backwards; moving an entry changes what is tried first.
std::vector<std::unique_ptr<SaslMechanism>> CreateSaslMechanisms(Credentials c) {
  std::vector<std::unique_ptr<SaslMechanism>> list;
  list.push_back(std::make_unique<Cram>(c, DigestAlgorithm::Sha1, true));
  list.push_back(std::make_unique<Cram>(c, DigestAlgorithm::Md5, false));
  list.push_back(std::make_unique<Skey>(c));
  list.push_back(std::make_unique<Otp>(c));
  list.push_back(std::make_unique<Unconfigured>("ANONYMOUS"));
  list.push_back(std::make_unique<Unconfigured>("EXTERNAL"));
  list.push_back(std::make_unique<Login>(c));
  list.push_back(std::make_unique<Plain>(c));
  return list;
}

// The result points into `list`, which must outlive it. With a user name set and a server naming
// "cram-md5 PLAIN", the result is PLAIN, then CRAM-MD5. Looping over `list` on the outside keeps a
// name the server repeats from being tried twice.
std::vector<SaslMechanism*> SaslTryOrder(const std::vector<std::unique_ptr<SaslMechanism>>& list,
                                         const std::vector<std::string>& serverNames) {
  std::vector<SaslMechanism*> out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    bool named = false;
    for (const auto& n : serverNames) named = named || SameName(n, (*it)->Name());
    if (named && (*it)->Ready()) out.push_back(it->get());
  }
  return out;
}

}  // namespace ruv::mail
