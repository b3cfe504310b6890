#include "app/core/report_saver.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/codepage.h"
#include "platform/files.h"

namespace ruv::app {
namespace {

[[noreturn]] void Fail(int error, const std::string& path) {
  throw std::system_error(error, std::generic_category(), path);
}

std::FILE* OpenForWriting(const std::string& path) {
  auto native = ruv::platform::NativePath(path);
#ifdef _WIN32
  return _wfopen(native.c_str(), L"wb");
#else
  return std::fopen(native.c_str(), "wb");
#endif
}

}  // namespace

void SaveReport(const std::string& path, const std::vector<std::string>& lines,
                const std::string& codePage) {
  // Converted before the file is touched, so an unusable code page leaves an existing file
  // as it was.
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  std::string bytes = ruv::platform::FromUtf8(text, codePage);

  errno = 0;
  std::FILE* file = OpenForWriting(path);
  if (!file) Fail(errno ? errno : EIO, path);
  // The buffer is flushed before closing so that a failing write (a full disk) is told by
  // the call that knows its errno.
  errno = 0;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                 std::fflush(file) == 0;
  int error = errno;
  if (!written) {
    std::fclose(file);
    Fail(error ? error : EIO, path);
  }
  errno = 0;
  if (std::fclose(file) != 0) Fail(errno ? errno : EIO, path);
}

}  // namespace ruv::app
