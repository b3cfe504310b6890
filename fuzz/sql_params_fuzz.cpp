// The named-parameter rewriter: any statement text -> text with "?" markers and the names.
// Checks that the result is the statement (its trailing ";" dropped) with exactly the listed
// ":name" references, in order, replaced by "?" and nothing else changed, and that every name
// is an upper-case word.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/fb_sql_params.h"

namespace {

bool WordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool WordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string WithoutTrailingSemicolon(std::string s) {
  size_t end = s.find_last_not_of(" \t\r\n");
  if (end != std::string::npos && s[end] == ';') s.erase(end);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const ruv::db::RewrittenSql out = ruv::db::RewriteNamedParams(sql);
  const std::string in = WithoutTrailingSemicolon(sql);

  for (const std::string& name : out.names) {
    if (name.empty() || !WordStart(name[0])) std::abort();
    for (char c : name)
      if (!WordChar(c) || std::islower(static_cast<unsigned char>(c))) std::abort();
  }

  // Walk both texts: equal bytes, or ":name" in the input where the output has "?".
  size_t i = 0, j = 0, k = 0;
  while (i < in.size() || j < out.text.size()) {
    if (i < in.size() && j < out.text.size() && in[i] == out.text[j]) {
      ++i, ++j;
      continue;
    }
    if (k >= out.names.size() || j >= out.text.size() || out.text[j] != '?' || i >= in.size() ||
        in[i] != ':')
      std::abort();
    const std::string& name = out.names[k++];
    if (in.size() - i - 1 < name.size()) std::abort();
    for (size_t n = 0; n < name.size(); ++n)
      if (std::toupper(static_cast<unsigned char>(in[i + 1 + n])) != name[n]) std::abort();
    i += 1 + name.size();
    if (i < in.size() && WordChar(in[i])) std::abort();  // a name is taken whole
    ++j;
  }
  if (k != out.names.size()) std::abort();
  return 0;
}
