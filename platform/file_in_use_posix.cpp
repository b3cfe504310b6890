#include "platform/file_in_use.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace ruv::platform {

bool RemoveFileNotInUse(const std::string& path) {
  if (path.empty()) return false;
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Nothing to lock (no such file, a dangling link, no read right): the removal decides.
  if (fd < 0) return RemoveFile(path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  bool removed = RemoveFile(path);
  ::close(fd);  // also releases the lock
  return removed;
}

}  // namespace ruv::platform
