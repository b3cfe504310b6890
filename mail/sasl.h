// SASL mechanisms for SMTP AUTH (RFC 4954). Each mechanism produces the client's messages;
// the SMTP session carries them (base64, "334" continuations, "*" to cancel).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruv::mail {

// The credential holder that the mechanisms share. The password is wiped when it is freed.
class SaslCredentials {
 public:
  SaslCredentials(std::string userName, std::string password)
      : userName_(std::move(userName)), password_(std::move(password)) {}
  ~SaslCredentials();
  SaslCredentials(const SaslCredentials&) = delete;
  SaslCredentials& operator=(const SaslCredentials&) = delete;

  const std::string& userName() const { return userName_; }
  const std::string& password() const { return password_; }

 private:
  std::string userName_;
  std::string password_;
};

class SaslMechanism {
 public:
  virtual ~SaslMechanism() = default;
  virtual std::string_view Name() const = 0;  // as the EHLO AUTH line names it
  // Whether it can be tried with the credentials it has.
  virtual bool Ready() const = 0;
  // Starts an exchange; returns the client's first message, or nothing when the server
  // speaks first.
  virtual std::optional<std::string> Start() = 0;
  // The answer to a decoded server challenge, or nothing when the challenge cannot be
  // answered (malformed, or more rounds than the mechanism has): the exchange is cancelled.
  virtual std::optional<std::string> Respond(std::string_view challenge) = 0;
};

// The mechanisms in their list order: CRAM-SHA1, CRAM-MD5, SKEY, OTP, ANONYMOUS, EXTERNAL,
// LOGIN, PLAIN. Ready: CRAM-SHA1, OTP, LOGIN and PLAIN with a user name; CRAM-MD5 and SKEY
// always; ANONYMOUS and EXTERNAL never (they get no trace text and no authorization identity).
std::vector<std::unique_ptr<SaslMechanism>> CreateSaslMechanisms(
    std::shared_ptr<const SaslCredentials> credentials);

// The mechanisms to try, in order: those of `list` that the server names (case-insensitive)
// and that are ready, from the end of the list towards its start.
std::vector<SaslMechanism*> SaslTryOrder(const std::vector<std::unique_ptr<SaslMechanism>>& list,
                                         const std::vector<std::string>& serverNames);

}  // namespace ruv::mail
