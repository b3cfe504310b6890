/*
 * Runs a Python SMTP server as a child process for a test and reads back what it recorded. The
 * constructor writes a JSON config and an empty spool into a temporary folder, forks the script
 * and waits on a pipe for its READY line, which carries the port. After that the folder links the
 * two processes: Messages and AuthAttempts parse the spool afresh at each call and pick records by
 * their event, while Output reads the log. Certificates are made on the first use of Certs() and
 * shared by the servers of the process. The destructor ends the child before it deletes the
 * folder.
 */
#include "tests/support/smtp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/received_mail.h"

namespace ruv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// A file that cannot be opened reads as an empty string, so a log or spool that does not exist yet
// counts as having no content.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// mkdtemp replaces the six trailing X characters in place, so `pattern` holds the real folder name
// when it is returned. The caller has to remove the folder.
std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

// Runs a program with its output going to `logFile`; throws with that output on failure.
void Run(const std::vector<std::string>& args, const std::string& logFile) {
  // The pointers refer to the strings in `args`, which outlive the exec call. The cast is needed
  // because execvp takes non-const pointers, and the list must end in a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Opened for appending, so several commands can share one log; the text thrown on failure then
  // includes the output of the earlier ones too.
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot open " + logFile);
  pid_t pid = fork();
  if (pid == 0) {
    // The duplicates made by dup2 do not inherit O_CLOEXEC, so descriptors 1 and 2 survive the
    // exec while `log` itself is closed by it.
    dup2(log, 1);
    dup2(log, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execvp(argv[0], argv.data());
    // Reached when execvp fails. _exit skips static destructors and stdio flushing, which belong
    // to the parent; a plain exit could run a destructor that deletes the parent's folders.
    _exit(127);
  }
  close(log);
  int status = 0;
  // The test for a failed fork comes first, because waitpid(-1, ...) would wait for some other
  // child. A program ended by a signal counts as failed, just like a non-zero exit status.
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    throw std::runtime_error("command failed: " + cmd + "\n" + ReadFile(logFile));
  }
}

// The throw-away CAs and certificates, made once per test process and removed at its end.
struct Certificates {
  std::string dir;
  std::string caFile, untrustedCaFile, key;
  std::string valid, expired, wrongName;

  Certificates() {
    dir = MakeTempDir("ruv-smtp-certs-");
    const std::string log = dir + "/openssl.log";
    auto path = [&](const char* name) { return dir + "/" + name; };
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
    // Makes a self-signed CA as <name>.pem with its key beside it in <name>.key. sign() later
    // relies on that naming when it reads ca.key.
    auto makeCa = [&](const std::string& name, const std::string& cn) {
      std::vector<std::string> a = {"openssl", "req", "-x509"};
      a.insert(a.end(), ecKey.begin(), ecKey.end());
      a.insert(a.end(), {"-keyout", path((name + ".key").c_str()), "-out",
                         path((name + ".pem").c_str()), "-days", "30", "-subj", "/CN=" + cn,
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"});
      Run(a, log);
    };
    makeCa("ca", "RUV test CA");
    makeCa("other-ca", "RUV untrusted test CA");
    caFile = path("ca.pem");
    untrustedCaFile = path("other-ca.pem");

    // One key and one signing request serve all three server certificates, so the config can name
    // the same key file whichever certificate is chosen.
    key = path("server.key");
    std::vector<std::string> csr = {"openssl", "req"};
    csr.insert(csr.end(), ecKey.begin(), ecKey.end());
    csr.insert(csr.end(), {"-keyout", key, "-out", path("server.csr"), "-subj", "/CN=localhost"});
    Run(csr, log);

    // `openssl ca` works on a small database: it needs the index, the serial file and the folder
    // for new certificates to exist before the first signing. The serial is hexadecimal and goes
    // up with each certificate: 1000, 1001, 1002.
    fs::create_directories(path("newcerts"));
    WriteFile(path("index.txt"), "");
    WriteFile(path("serial"), "1000\n");
    // unique_subject = no is required because the same request, and so the same subject, is signed
    // three times. The two extension sections differ in subjectAltName, which is what makes a
    // certificate match or miss the host name.
    WriteFile(path("ca.cnf"),
              "[ ca ]\ndefault_ca = test_ca\n"
              "[ test_ca ]\n"
              "database = " + path("index.txt") + "\n"
              "new_certs_dir = " + path("newcerts") + "\n"
              "serial = " + path("serial") + "\n"
              "default_md = sha256\npolicy = policy_any\nunique_subject = no\n"
              "[ policy_any ]\ncommonName = supplied\n"
              "[ ext_valid ]\nbasicConstraints = critical,CA:FALSE\n"
              "keyUsage = critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n"
              "[ ext_wrong ]\nbasicConstraints = critical,CA:FALSE\n"
              "keyUsage = critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:wrong-name.invalid\n");
    // Signs the shared request with the first CA. `ext` selects the extension section and with it
    // the names covered; `dates` holds the options that set the validity period.
    auto sign = [&](const std::string& out, const std::string& ext,
                    const std::vector<std::string>& dates) {
      std::vector<std::string> a = {"openssl", "ca", "-batch", "-notext", "-config",
                                    path("ca.cnf"), "-cert", caFile, "-keyfile", path("ca.key"),
                                    "-in", path("server.csr"), "-out", out, "-extensions", ext};
      a.insert(a.end(), dates.begin(), dates.end());
      Run(a, log);
    };
    valid = path("valid.pem");
    expired = path("expired.pem");
    wrongName = path("wrong-name.pem");
    sign(valid, "ext_valid", {"-days", "30"});
    // The dates read YYMMDDHHMMSSZ, so this certificate was valid from 1 January to 1 February
    // 2020. It uses the same extensions as the valid one, which leaves the dates as the reason to
    // refuse it.
    sign(expired, "ext_valid", {"-startdate", "200101000000Z", "-enddate", "200201000000Z"});
    sign(wrongName, "ext_wrong", {"-days", "30"});
  }
  ~Certificates() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Certificates& Certs() {
  static Certificates certs;  // thread-safe one-time initialisation
  return certs;
}

// Quotes and escapes a string for the config. Bytes from 0x80 up pass through unchanged, so UTF-8
// text stays UTF-8.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be -61 and be
  // taken for a control character below 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A small reader for the spool's JSON records (objects of strings, booleans, null, numbers
// and arrays of strings).
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // An absent name yields a shared Null value instead of an error, so callers can read .text,
  // .boolean or .items directly and get "", false or an empty list. With duplicate names the first
  // one wins.
  const Json& operator[](const std::string& name) const {
    static const Json none;
    for (const auto& [k, v] : members)
      if (k == name) return v;
    return none;
  }
};

// Recursive descent over one string: Value() looks at the next character and calls itself for
// nested arrays and objects, and each helper moves the shared position i_ forward. Parse() is
// meant for one call per object, since i_ is not reset.
class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  Json Parse() {
    Json v = Value();
    Blank();
    // Anything but blanks after the value is an error, so a line must hold exactly one record.
    if (i_ != s_.size()) Fail();
    return v;
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error("bad spool record: " + s_); }
  void Blank() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
  }
  // Moves past `word` only on a full match; otherwise the position stays put and the caller can
  // try another word. compare() stops at the end of the string, so truncated input simply does not
  // match.
  bool Take(const char* word) {
    size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  void Expect(char c) {
    Blank();
    if (i_ >= s_.size() || s_[i_] != c) Fail();
    ++i_;
  }
  // Appends a code point as one to four UTF-8 bytes. For example 0xE9 takes the second branch:
  // 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  unsigned Hex4() {
    if (i_ + 4 > s_.size()) Fail();
    unsigned v = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
    i_ += 4;
    return v;
  }
  std::string Str() {
    Expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail();
      char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail();
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && Take("\\u")) {
            unsigned low = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        // Covers the escapes that stand for themselves: the quote, the backslash and the slash.
        default: out += e;
      }
    }
  }
  // Expects a value at the current position and leaves i_ just behind it, which lets the object
  // and array loops go on to the comma or closing bracket.
  Json Value() {
    Blank();
    Json v;
    if (i_ >= s_.size()) Fail();
    char c = s_[i_];
    if (c == '{') {
      v.kind = Json::Object;
      ++i_;
      Blank();
      // An empty object is handled before the loop, because the loop starts by requiring a member
      // name.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, v;
      while (true) {
        std::string name = Str();
        Expect(':');
        v.members.emplace_back(name, Value());
        Blank();
        if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = Json::Array;
      ++i_;
      Blank();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, v;
      while (true) {
        v.items.push_back(Value());
        Blank();
        if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = Json::String;
      v.text = Str();
      return v;
    }
    if (Take("true")) { v.kind = Json::Bool; v.boolean = true; return v; }
    if (Take("false")) { v.kind = Json::Bool; return v; }
    if (Take("null")) return v;
    // Whatever matched nothing above is read as a number. stod reports how many characters it
    // used, which moves the position; text that is no number ends in stod's own exception, not in
    // Fail().
    size_t used = 0;
    v.kind = Json::Number;
    v.number = std::stod(s_.substr(i_), &used);
    i_ += used;
    return v;
  }

  // A reference, not a copy: the parsed string must outlive the parser.
  const std::string& s_;
  size_t i_ = 0;
};

// Returns the records whose "event" member equals `event`, in the order of the file, one JSON
// object per line. A missing spool gives an empty list, and a malformed line throws.
std::vector<Json> SpoolRecords(const std::string& dir, const std::string& event) {
  std::vector<Json> out;
  std::istringstream lines(ReadFile(dir + "/spool.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    // An empty line would make the parser fail, as it holds no value.
    if (line.empty()) continue;
    Json j = JsonParser(line).Parse();
    if (j["event"].text == event) out.push_back(std::move(j));
  }
  return out;
}

// Builds the server's config as one JSON object. A null `c` means no TLS, and then "cert" and
// "key" are written as empty strings. Text from the options goes through JsonString, so names and
// passwords may contain quotes or backslashes.
std::string ConfigJson(const SmtpServerOptions& o, const std::string& host, const Certificates* c,
                       const std::string& dir) {
  std::string cert;
  if (c) {
    cert = o.certificate == SmtpCertificate::Expired     ? c->expired
           : o.certificate == SmtpCertificate::WrongName ? c->wrongName
                                                         : c->valid;
  }
  std::string users, mechanisms;
  for (const auto& u : o.users)
    users += std::string(users.empty() ? "" : ",") + "{\"name\":" + JsonString(u.name) +
             ",\"password\":" + JsonString(u.password) + "}";
  for (const auto& m : o.mechanisms)
    mechanisms += std::string(mechanisms.empty() ? "" : ",") + JsonString(m);
  auto challenge = [](const SmtpOtpChallenge& ch) {
    return "{\"algorithm\":" + JsonString(ch.algorithm) +
           ",\"sequence\":" + std::to_string(ch.sequence) + ",\"seed\":" + JsonString(ch.seed) +
           "}";
  };
  const char* mode = o.tls == SmtpTls::Implicit ? "implicit"
                     : o.tls == SmtpTls::StartTls ? "starttls"
                                                  : "plain";
  return "{\"host\":" + JsonString(host) + ",\"port\":" + std::to_string(o.port) +
         ",\"mode\":\"" + mode + "\",\"cert\":" + JsonString(cert) +
         ",\"key\":" + JsonString(c ? c->key : "") +
         ",\"spool\":" + JsonString(dir + "/spool.jsonl") + ",\"users\":[" + users +
         "],\"mechanisms\":[" + mechanisms + "],\"refuse_all\":" +
         (o.refuseAllAuth ? "true" : "false") +
         ",\"auth_required\":" + (o.authRequired ? "true" : "false") +
         ",\"otp\":" + challenge(o.otp) + ",\"skey\":" + challenge(o.skey) + "}\n";
}

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options) : options_(std::move(options)) {
  // Done before the server's folder is created, so a failure to make certificates leaves no such
  // folder behind. A plain server does not trigger their creation here.
  const Certificates* certs = options_.tls == SmtpTls::Plain ? nullptr : &Certs();
  dir_ = MakeTempDir("ruv-smtp-server-");
  WriteFile(dir_ + "/config.json", ConfigJson(options_, host_, certs, dir_));
  WriteFile(dir_ + "/spool.jsonl", "");
  // A fixed port (587) may be held for a moment by a test running in parallel: wait for it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string failure;
  while (!Start(failure)) {
    // Only a fixed port reported as "in use" is worth another attempt; any other failure, or a
    // free port chosen with 0, gives up at once. The test depends on the server's error text,
    // which Start() puts into `failure`.
    if (options_.port == 0 || failure.find("in use") == std::string::npos ||
        std::chrono::steady_clock::now() > giveUp) {
      // The destructor does not run for an object whose constructor throws, so the folder has to
      // be removed here.
      std::error_code ec;
      fs::remove_all(dir_, ec);
      throw std::runtime_error("the test SMTP server did not start: " + failure);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool SmtpServer::Start(std::string& failure) {

  const std::string script = std::string(RUV_SOURCE_DIR) + "/tests/servers/smtp_server.py";
  const std::string config = dir_ + "/config.json";
  const std::string logFile = dir_ + "/server.log";
  // Truncated at each attempt, so an "in use" message from an earlier try cannot be mistaken for
  // the reason of a later failure.
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int ready[2];
  if (log < 0 || pipe2(ready, O_CLOEXEC) != 0) {
    if (log >= 0) close(log);
    failure = "cannot create the server's log or pipe";
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output becomes the pipe that carries the READY line, and standard error goes to the
    // log that Output() reads.
    dup2(ready[1], 1);
    dup2(log, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execl(kPython, kPython, script.c_str(), config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its copy of the write end; otherwise read() below would not see end of
  // file when the child dies, and the wait would last until the deadline.
  close(ready[1]);
  close(log);
  if (pid < 0) {
    close(ready[0]);
    failure = "fork failed";
    return false;
  }
  pid_ = pid;

  // Wait for "READY <port>" (or the server's end) for up to 30 seconds.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{ready[0], POLLIN, 0};
    // The remaining time is computed anew in each round, so output arriving in pieces does not
    // extend the deadline. Running out of time or a poll error ends the wait.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (line.rfind("READY ", 0) == 0) {
    // Skips the six characters of "READY ", so "READY 40123" gives 40123. This is how the real
    // port becomes known when the options asked for port 0.
    port_ = std::atoi(line.c_str() + 6);
    return true;
  }
  // Kill and reap the child, so that no process or zombie remains before the next attempt; -1 then
  // marks that no server is running.
  failure = line + Output();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

SmtpServer::~SmtpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    // Polls up to 100 times with 20 ms between tries, giving the server about two seconds to end
    // after SIGTERM before SIGKILL. A successful waitpid also reaps the child, so it must not be
    // waited for again.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Makes the certificates if nothing has needed them yet, so the path is valid even for a plain
// server.
const std::string& SmtpServer::CaFile() const { return Certs().caFile; }

const std::string& SmtpServer::UntrustedCaFile() { return Certs().untrustedCaFile; }

// Converts the "message" records into structs, in spool order. The message bytes are stored as
// base64 and decoded here, which throws on characters outside the alphabet; other missing members
// become "" or false.
std::vector<SmtpReceivedMessage> SmtpServer::Messages() const {
  std::vector<SmtpReceivedMessage> out;
  for (const Json& j : SpoolRecords(dir_, "message")) {
    SmtpReceivedMessage m;
    m.mailFrom = j["mail_from"].text;
    for (const Json& r : j["rcpt_tos"].items) m.rcptTos.push_back(r.text);
    m.data = DecodeBase64(j["data_b64"].text);
    m.authMechanism = j["auth_mechanism"].text;
    m.authUser = j["auth_user"].text;
    m.tls = j["tls"].boolean;
    m.tlsVersion = j["tls_version"].text;
    m.ehlo = j["ehlo"].text;
    out.push_back(std::move(m));
  }
  return out;
}

// The braces fill SmtpAuthAttempt by position, so the order here must follow the order of its
// fields.
std::vector<SmtpAuthAttempt> SmtpServer::AuthAttempts() const {
  std::vector<SmtpAuthAttempt> out;
  for (const Json& j : SpoolRecords(dir_, "auth"))
    out.push_back({j["mechanism"].text, j["user"].text, j["success"].boolean});
  return out;
}

std::string SmtpServer::Output() const { return ReadFile(dir_ + "/server.log"); }

// Finds out by binding a socket to the port and closing it again. False also results when no
// socket can be made or the bind is refused for another reason, such as missing permission for a
// low port. The answer holds only for that moment.
bool SmtpServer::PortFree(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int one = 1;
  // Lets the bind succeed while old connections on the port are still in TIME_WAIT; a socket that
  // is listening there still makes it fail.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return free;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv. The
  // variable belongs to the whole process, so other threads see the change too.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

// An old value that was empty is set again as empty, while one that did not exist is removed.
// Nested scopes for the same name unwind correctly because they are destroyed in reverse order.
ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace ruv::test
