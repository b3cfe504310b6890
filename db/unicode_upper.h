// Upper-casing of UTF-8 text by the Unicode character database's simple mappings.
#pragma once

#include <string>
#include <string_view>

namespace ruv::db {

// Every code point replaced by its simple upper-case mapping ("žluťoučký" -> "ŽLUŤOUČKÝ",
// "straße" -> "STRAßE": a mapping that would change the length is not applied). Bytes that are
// not valid UTF-8 are kept as they are. The same result on every platform and in every locale.
std::string UpperCaseUnicode(std::string_view utf8);

}  // namespace ruv::db
