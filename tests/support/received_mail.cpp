#include "tests/support/received_mail.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ruv::test {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') break;
    auto v = alphabet.find(c);
    if (v == std::string::npos) throw std::runtime_error("not base64: " + std::string(1, c));
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::string DecodeQuotedPrintable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (text.compare(i + 1, 2, "\r\n") == 0) {  // soft line break
      i += 2;
      continue;
    }
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
      throw std::runtime_error("bad quoted-printable escape at " + std::to_string(i));
    out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> ReceivedMail::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (Lower(n) == Lower(name)) return v;
  return std::nullopt;
}

int ReceivedMail::HeaderCount(const std::string& name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return Lower(h.first) == Lower(name);
  }));
}

ReceivedMail ParseReceivedMail(const std::string& data) {
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no end of the headers");
  ReceivedMail mail;
  std::string head = data.substr(0, end + 2);
  for (size_t pos = 0; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !mail.headers.empty()) {
      mail.headers.back().second += " " + Trim(line);  // folded
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error("not a header: " + line);
    mail.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }

  std::string raw = data.substr(end + 4);
  std::string encoding = Lower(mail.Header("Content-Transfer-Encoding").value_or(""));
  if (encoding == "base64")
    mail.body = DecodeBase64(raw);
  else if (encoding == "quoted-printable")
    mail.body = DecodeQuotedPrintable(raw);
  else if (encoding.empty() || encoding == "7bit" || encoding == "8bit")
    mail.body = raw;
  else
    throw std::runtime_error("unknown transfer encoding " + encoding);
  return mail;
}

std::vector<MailAddress> ParseAddressList(const std::string& value) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  int angle = 0;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>') --angle;
    if (c == ',' && !quoted && angle == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);

  std::vector<MailAddress> out;
  for (const auto& part : parts) {
    std::string p = Trim(part);
    if (p.empty()) continue;
    MailAddress a;
    auto lt = p.rfind('<');
    if (lt != std::string::npos && p.back() == '>') {
      a.address = p.substr(lt + 1, p.size() - lt - 2);
      a.name = Trim(p.substr(0, lt));
      if (a.name.size() >= 2 && a.name.front() == '"' && a.name.back() == '"')
        a.name = a.name.substr(1, a.name.size() - 2);
    } else {
      a.address = p;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace ruv::test
