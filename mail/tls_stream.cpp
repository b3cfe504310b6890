/*
 * Keeps OpenSSL away from the socket: it reads and writes two memory BIOs, and Drive moves the
 * bytes between them and the raw stream. The handshake, Write and Read go through Drive, which
 * repeats an operation until it succeeds, the stream ends or an error is thrown. The constructor
 * sets up verification before it shakes hands, so a constructed object is ready for data.
 * Deadlines are enforced by the raw stream's own calls.
 */
#include "mail/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <functional>

namespace ruv::mail {
namespace {

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string OpenSslReason() {
  // Peeking leaves the queue as it is; 0 means OpenSSL recorded no reason.
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

constexpr size_t kChunk = 16 * 1024;

}  // namespace

struct TlsStream::State {
  ByteStream& raw;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // bytes from the server, owned by ssl
  BIO* out = nullptr;  // bytes for the server, owned by ssl

  explicit State(ByteStream& r) : raw(r) {}
  ~State() {
    // Freeing ssl also frees both BIOs once SSL_set_bio has handed them over, so they are not
    // freed here.
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }

  void Flush(Deadline deadline) {
    char buf[kChunk];
    while (BIO_ctrl_pending(out) > 0) {
      int n = BIO_read(out, buf, sizeof buf);
      if (n <= 0) break;
      raw.Write(std::string_view(buf, static_cast<size_t>(n)), deadline);
    }
  }

  // Runs an OpenSSL operation to its end, moving bytes between the memory BIOs and the raw
  // stream. Returns the operation's positive result, or 0 when the server ended the stream.
  int Drive(const std::function<int()>& op, Deadline deadline, bool handshake) {
    while (true) {
      // SSL_get_error also looks at the thread's error queue, so a leftover entry from an earlier
      // call could make a plain retry look like a failure.
      ERR_clear_error();
      int r = op();
      // Must come before the read below: the server may be waiting for these very bytes, and both
      // sides would then wait until the deadline.
      Flush(deadline);
      if (r > 0) return r;
      int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ) {
        char buf[kChunk];
        size_t n = raw.Read(buf, sizeof buf, deadline);
        if (n == 0) {
          if (handshake)
            throw ConnectionError(ConnectionError::Kind::Closed,
                                  "the server closed the connection during the TLS handshake");
          return 0;
        }
        BIO_write(in, buf, static_cast<int>(n));
        continue;
      }
      // Flush has just emptied the outgoing BIO, so the operation can be tried again at once.
      if (e == SSL_ERROR_WANT_WRITE) continue;
      if (e == SSL_ERROR_ZERO_RETURN && !handshake) return 0;
      if (handshake) {
        // Asked first because a rejected certificate has a more telling reason than the general
        // handshake error.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
          throw ConnectionError(ConnectionError::Kind::Tls,
                                std::string("certificate verification failed: ") +
                                    X509_verify_cert_error_string(verify));
        throw ConnectionError(ConnectionError::Kind::Tls,
                              "TLS handshake failed: " + OpenSslReason());
      }
      throw ConnectionError(ConnectionError::Kind::Tls, "TLS failed: " + OpenSslReason());
    }
  }
};

TlsStream::TlsStream(ByteStream& raw, const std::string& host, Deadline deadline)
    : state_(std::make_unique<State>(raw)) {
  auto fail = [](const std::string& what) {
    throw ConnectionError(ConnectionError::Kind::Tls, what + ": " + OpenSslReason());
  };
  State& s = *state_;
  s.ctx = SSL_CTX_new(TLS_client_method());
  if (!s.ctx) fail("cannot create the TLS context");
  SSL_CTX_set_max_proto_version(s.ctx, TLS1_2_VERSION);
  // Makes a failed certificate check abort the handshake; a client without it would carry on.
  SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(s.ctx) != 1) fail("cannot load the trusted certificates");

  s.ssl = SSL_new(s.ctx);
  if (!s.ssl) fail("cannot create the TLS session");
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  if (!s.in || !s.out) {
    // Until SSL_set_bio runs, nobody else owns the BIOs. BIO_free accepts null, so it does not
    // matter which of the two is missing.
    BIO_free(s.in);
    BIO_free(s.out);
    fail("cannot create the TLS buffers");
  }
  SSL_set_bio(s.ssl, s.in, s.out);

  // An address and a name need different checks, and SNI carries names only. Either must be set
  // before the handshake, since the certificate is checked during it.
  if (IsIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), host.c_str()) != 1)
      fail("cannot set the address to verify");
  } else {
    SSL_set_hostflags(s.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(s.ssl, host.c_str()) != 1) fail("cannot set the host name to verify");
    if (SSL_set_tlsext_host_name(s.ssl, host.c_str()) != 1) fail("cannot set the server name");
  }
  SSL_set_connect_state(s.ssl);
  s.Drive([&] { return SSL_do_handshake(s.ssl); }, deadline, true);
}

TlsStream::~TlsStream() = default;

void TlsStream::Write(std::string_view data, Deadline deadline) {
  State& s = *state_;
  while (!data.empty()) {
    // SSL_write takes an int length, so the data goes in pieces of at most 64 KiB: 150000 bytes
    // become 65536, 65536 and 18928. Pointer and length stay the same while Drive repeats a piece,
    // as OpenSSL demands of a retried write.
    int n = static_cast<int>(std::min(data.size(), 4 * kChunk));
    int written = s.Drive([&] { return SSL_write(s.ssl, data.data(), n); }, deadline, false);
    if (written == 0)
      throw ConnectionError(ConnectionError::Kind::Closed, "the server closed the connection");
    data.remove_prefix(static_cast<size_t>(written));
  }
}

size_t TlsStream::Read(char* buffer, size_t size, Deadline deadline) {
  State& s = *state_;
  // Keeps the length within the int that SSL_read takes; a result of 0 means the server ended the
  // stream.
  int n = static_cast<int>(std::min<size_t>(size, 1 << 30));
  return static_cast<size_t>(
      s.Drive([&] { return SSL_read(s.ssl, buffer, n); }, deadline, false));
}

void TlsStream::Shutdown(Deadline deadline) noexcept {
  try {
    ERR_clear_error();
    // A result of 0 is success too: our close_notify is queued and the server's has not come. It
    // is flushed but no answer is awaited.
    if (SSL_shutdown(state_->ssl) >= 0) state_->Flush(deadline);
  } catch (...) {
  }
  ERR_clear_error();
}

std::string TlsStream::Protocol() const { return SSL_get_version(state_->ssl); }

}  // namespace ruv::mail
