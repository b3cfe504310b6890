/*
 * Keeps one process-wide string behind a mutex; the getter copies it while holding the lock.
 */
#include "mail/openssl_folder.h"

#include <mutex>

namespace {
std::mutex folderMutex;
std::string folder;
}  // namespace

void IdOpenSSLSetLibPath(const std::string& value) {
  std::lock_guard lock(folderMutex);
  folder = value;
}

std::string IdOpenSSLGetLibPath() {
  std::lock_guard lock(folderMutex);
  return folder;
}
