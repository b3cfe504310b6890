/*
 * Passes the deletion straight on, with no lock step.
 */
#include "platform/file_in_use.h"

#include "platform/files.h"

namespace ruv::platform {

bool RemoveFileNotInUse(const std::string& path) { return RemoveFile(path); }

}  // namespace ruv::platform
