// Text rules shared by the statements the module writes: Firebird names compare and fold by
// ASCII letters only (other bytes, UTF-8 included, stay as they are), and a text becomes a
// string literal by doubling its quotes.
#pragma once

#include <string>
#include <string_view>

namespace ruv::db {

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiUpper(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

// Equal after ASCII upper-casing, without making copies.
inline bool SameAsciiName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// The text between single quotes, every single quote inside doubled.
inline std::string SqlStringLiteral(std::string_view text) {
  std::string literal = "'";
  for (char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

}  // namespace ruv::db
