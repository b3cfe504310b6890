/*
 * Converts in two passes, measuring and then filling; the explicit length keeps a terminating zero
 * out of the result.
 */
#include "platform/utf16.h"

#include <windows.h>

namespace ruv::platform {

std::wstring Utf16(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace ruv::platform
