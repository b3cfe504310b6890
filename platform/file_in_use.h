// Removing a file that another program may still be working on.
#pragma once

#include <string>

namespace ruv::platform {

// Deletes one file (not a folder) unless a process holds it open under a whole-file lock, as
// a Firebird engine does with every database file it has open; true on success. The path is
// mapped like every path of platform/files.h.
//
// On Windows the system itself refuses to delete a file that is open, so this is RemoveFile.
// Elsewhere an open file could be unlinked under its user, who would go on writing to a file
// that no longer has a name; the lock is taken while the name is removed.
bool RemoveFileNotInUse(const std::string& path);

}  // namespace ruv::platform
