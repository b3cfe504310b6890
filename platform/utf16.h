// UTF-8 text in the form the wide (...W) Windows API takes.
#pragma once

#include <string>

namespace ruv::platform {

// The UTF-16 form of UTF-8 text; "" gives "" (an empty text, not a null pointer, when passed
// on with c_str()). Windows only.
std::wstring Utf16(const std::string& utf8);

}  // namespace ruv::platform
