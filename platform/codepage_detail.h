// Shared by the code page implementations; not for use outside platform/.
#pragma once

#include <cstddef>
#include <string>

namespace ruv::platform::detail {

// The text with every byte that does not belong to a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, surrogates, values past U+10FFFF, a cut-off sequence)
// replaced by '?'.
std::string ValidUtf8(const std::string& text);

// Length of the sequence that the lead byte of well-formed UTF-8 starts (1 to 4).
std::size_t Utf8SequenceLength(unsigned char lead);

// True for the names of UTF-8 itself ("utf-8", "UTF8", "cp65001", "windows-65001").
bool IsUtf8Name(const std::string& codePage);

// The number in "windows-NNN" / "cpNNN" (any case), or 0 for any other name.
unsigned CodePageNumber(const std::string& codePage);

// The system conversion of well-formed UTF-8 into a code page other than UTF-8, with '?' for
// unrepresentable characters; std::invalid_argument for an unknown code page.
std::string ConvertValidUtf8(const std::string& utf8, const std::string& codePage);

}  // namespace ruv::platform::detail
