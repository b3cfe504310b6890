// The SMTP client's dialogue over an in-memory connection: the bytes are what a server sends,
// the client's reaction is checked. The first byte chooses the client's setup; the rest is cut
// at the two-byte mark 00 FF into pieces: the first is there at once (the greeting), each
// further piece comes when the client has written a command line (during the message, when
// it has written the final "."). Once the pieces run out, the server is silent (a timeout at
// once) or closes, as the first byte says. Nothing waits on a clock.
//
// Checked: the dialogue ends; every write is whole lines ending CR LF, with no CR or LF
// inside a command; after the connection broke nothing more is written; with STARTTLS no AUTH,
// MAIL, RCPT or DATA goes out before TLS runs; the password never goes out or into the error
// text as it stands; a success means the message went out and was ended by "."; the
// connection is closed at the end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "mail/sasl.h"
#include "mail/smtp_client.h"

using namespace ruv::mail;

namespace {

constexpr std::string_view kMark("\0\xFF", 2);
constexpr const char* kUser = "fuzz@example.test";
constexpr const char* kPassword = "Pa55-w0rd:fuzz";
constexpr size_t kMaxClientLines = 2000;

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  return true;
}

class MemoryConnection : public Connection {
 public:
  MemoryConnection(std::vector<std::string_view> pieces, size_t chunk, bool closeAtEnd,
                   bool failTls, bool startTlsMode)
      : pieces_(std::move(pieces)), chunk_(chunk), closeAtEnd_(closeAtEnd), failTls_(failTls),
        startTlsMode_(startTlsMode) {
    Release();
  }

  void Write(std::string_view data, Deadline) override {
    if (broken_) std::abort();  // the session must stop writing once the stream broke
    if (closed_) std::abort();
    written_.append(data);
    partial_.append(data);
    size_t end;
    while ((end = partial_.find("\r\n")) != std::string::npos) {
      std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 2);
      OnLine(line);
    }
  }

  size_t Read(char* buffer, size_t size, Deadline) override {
    if (closed_) std::abort();
    if (queued_.empty()) {
      broken_ = true;
      if (closeAtEnd_) return 0;
      throw ConnectionError(ConnectionError::Kind::Timeout, "timed out");
    }
    size_t n = std::min({size, chunk_, queued_.size()});
    std::memcpy(buffer, queued_.data(), n);
    queued_.erase(0, n);
    return n;
  }

  void StartTls(Deadline) override {
    if (secure_ || closed_ || broken_) std::abort();
    if (failTls_) {
      broken_ = true;
      throw ConnectionError(ConnectionError::Kind::Tls, "handshake failed");
    }
    secure_ = true;
  }
  bool Secure() const override { return secure_; }
  std::string LocalAddressLiteral() const override { return "[192.0.2.7]"; }
  void Close() noexcept override { closed_ = true; }

  const std::string& written() const { return written_; }
  bool closed() const { return closed_; }
  bool messageEnded() const { return messageEnded_; }

 private:
  void Release() {
    if (next_ < pieces_.size()) queued_.append(pieces_[next_++]);
  }

  void OnLine(const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    if (++lines_ > kMaxClientLines) std::abort();  // a loop, not a dialogue
    if (inData_) {
      if (line == ".") {
        inData_ = false;
        messageEnded_ = true;
        Release();
      }
      return;
    }
    if (startTlsMode_ && !secure_)
      for (std::string_view cmd : {"AUTH", "MAIL", "RCPT", "DATA"})
        if (StartsWithNoCase(line, cmd)) std::abort();
    if (StartsWithNoCase(line, "DATA") && line.size() == 4) inData_ = true;
    Release();
  }

  std::vector<std::string_view> pieces_;
  size_t next_ = 0;
  size_t chunk_;
  bool closeAtEnd_, failTls_, startTlsMode_;
  std::string queued_;
  std::string written_;
  std::string partial_;
  size_t lines_ = 0;
  bool inData_ = false;
  bool messageEnded_ = false;
  bool secure_ = false;
  bool broken_ = false;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> pieces;
  for (size_t mark; (mark = rest.find(kMark)) != std::string_view::npos;) {
    pieces.push_back(rest.substr(0, mark));
    rest.remove_prefix(mark + kMark.size());
  }
  pieces.push_back(rest);

  static constexpr size_t kChunks[] = {4096, 1, 2, 3, 7, 16, 64, 512};
  const bool startTls = setup & 1;
  const bool authenticate = setup & 2;
  const bool withUser = !(setup & 4);
  const bool closeAtEnd = setup & 8;
  const bool failTls = setup & 16;
  MemoryConnection connection(pieces, kChunks[setup >> 5], closeAtEnd, failTls, startTls);

  SmtpClient client;
  client.tls = startTls ? TlsMode::StartTls : TlsMode::None;
  client.ehloName = "client.example.test";
  if (authenticate) {
    client.authenticate = true;
    client.credentials = std::make_shared<SaslCredentials>(withUser ? kUser : "", kPassword);
    client.mechanisms = CreateSaslMechanisms(client.credentials);
  }
  SmtpEnvelope envelope{"sender@example.test", {"a@example.test", "b@example.test"}};
  const std::string message =
      "Subject: x\r\n\r\n.line starting with a dot\r\n.\r\nlast line without break";

  SendResult result = client.Converse(connection, envelope, message);

  if (!connection.closed()) std::abort();
  if (!connection.written().empty() &&
      connection.written().size() - connection.written().rfind("\r\n") != 2)
    std::abort();  // only whole lines go out
  // The password may only come back where the server itself spelt it out.
  std::string served;
  for (std::string_view piece : pieces) served += piece;
  if (served.find(kPassword) == std::string::npos) {
    if (connection.written().find(kPassword) != std::string::npos) std::abort();
    if (result.error.find(kPassword) != std::string::npos) std::abort();
  }
  if (result.ok) {
    if (!result.error.empty() || !connection.messageEnded()) std::abort();
    if (connection.written().find("\r\n..line starting with a dot\r\n..\r\n") ==
        std::string::npos)
      std::abort();
  } else if (result.error.empty()) {
    std::abort();
  }
  return 0;
}
