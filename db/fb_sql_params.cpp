/*
 * Rewrites named parameters to positional markers in a single pass over the statement. The leading
 * words first choose a Mode, which decides whether colons are rewritten throughout, not at all, or
 * up to the first AS. The main loop then copies quoted parts, comments and whole words unchanged,
 * and collects a name for each marker it writes. The names keep the order of the markers, which
 * binding by index relies on.
 */
#include "db/fb_sql_params.h"

#include <cctype>

#include "db/sql_text.h"

namespace ruv::db {
namespace {

// The cast matters because isalpha is undefined for negative char values, which bytes above 127
// can be.
bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Scans a statement: words outside literals, identifiers and comments, and where they stand.
class Scanner {
 public:
  explicit Scanner(const std::string& s) : s_(s) {}

  // Skips a literal, a quoted identifier or a comment at i; returns the index after it, or i
  // when none starts there.
  size_t SkipQuoted(size_t i) const {
    char c = s_[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < s_.size()) {
        if (s_[j] == c) {
          // A doubled quote stands for one quote inside the literal, so 'it''s' is skipped as a
          // whole.
          if (j + 1 < s_.size() && s_[j + 1] == c) {
            j += 2;
            continue;
          }
          return j + 1;
        }
        ++j;
      }
      // An unterminated literal runs to the end of the text, so nothing in it is rewritten.
      return s_.size();
    }
    if (c == '-' && i + 1 < s_.size() && s_[i + 1] == '-') {
      size_t end = s_.find('\n', i);
      // The line break is not part of the skipped range; the caller copies it as an ordinary
      // character.
      return end == std::string::npos ? s_.size() : end;
    }
    if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '*') {
      size_t end = s_.find("*/", i + 2);
      return end == std::string::npos ? s_.size() : end + 2;
    }
    return i;
  }

  // The first words of the statement, upper-cased (up to `count`).
  std::vector<std::string> LeadingWords(size_t count) const {
    std::vector<std::string> words;
    for (size_t i = 0; i < s_.size() && words.size() < count;) {
      size_t skipped = SkipQuoted(i);
      if (skipped != i) {
        if (s_[i] == '\'' || s_[i] == '"') break;  // a literal ends the leading words
        i = skipped;
        continue;
      }
      if (IsWordStart(s_[i])) {
        size_t j = i;
        while (j < s_.size() && IsWordChar(s_[j])) ++j;
        words.push_back(AsciiUpper(s_.substr(i, j - i)));
        i = j;
        continue;
      }
      // Any other character, such as an opening bracket, ends the leading words.
      if (!std::isspace(static_cast<unsigned char>(s_[i]))) break;
      ++i;
    }
    return words;
  }

 private:
  // A reference, so the string must outlive the scanner.
  const std::string& s_;
};

enum class Mode { kAll, kNone, kUntilAs };

Mode ModeOf(const std::vector<std::string>& words) {
  if (words.empty()) return Mode::kAll;
  static const char* const kDdl[] = {"CREATE", "ALTER", "RECREATE", "DECLARE", "DROP",
                                     "COMMENT", "GRANT", "REVOKE", "SET"};
  for (const char* w : kDdl)
    if (words[0] == w) return Mode::kNone;
  // EXECUTE PROCEDURE does not match and is rewritten throughout.
  if (words.size() >= 2 && words[0] == "EXECUTE" && words[1] == "BLOCK") return Mode::kUntilAs;
  return Mode::kAll;
}

std::string StripTrailingSemicolon(std::string s) {
  size_t end = s.find_last_not_of(" \t\r\n");
  // Cuts the semicolon and the blanks after it. Only one goes: "a;;" becomes "a;". Without a
  // semicolon the blanks stay.
  if (end != std::string::npos && s[end] == ';') s.erase(end);
  return s;
}

}  // namespace

RewrittenSql RewriteNamedParams(const std::string& sql) {
  RewrittenSql out;
  const std::string s = StripTrailingSemicolon(sql);
  Scanner scanner(s);
  Mode mode = ModeOf(scanner.LeadingWords(2));
  if (mode == Mode::kNone) {
    out.text = s;
    return out;
  }
  out.text.reserve(s.size());
  bool rewriting = true;
  for (size_t i = 0; i < s.size();) {
    size_t skipped = scanner.SkipQuoted(i);
    if (skipped != i) {
      out.text.append(s, i, skipped - i);
      i = skipped;
      continue;
    }
    char c = s[i];
    if (IsWordStart(c)) {  // whole words, so that EXECUTE BLOCK's AS is seen as a word
      size_t j = i;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      if (mode == Mode::kUntilAs && AsciiUpper(s.substr(i, j - i)) == "AS") rewriting = false;
      out.text.append(s, i, j - i);
      i = j;
      continue;
    }
    if (c == ':' && rewriting && i + 1 < s.size() && IsWordStart(s[i + 1])) {
      size_t j = i + 1;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      // "a = :id or b = :ID" becomes "a = ? or b = ?" with the names ID and ID, so a repeated name
      // is bound once per marker.
      out.names.push_back(AsciiUpper(s.substr(i + 1, j - i - 1)));
      out.text += '?';
      i = j;
      continue;
    }
    out.text += c;
    ++i;
  }
  return out;
}

}  // namespace ruv::db
