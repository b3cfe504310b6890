/*
 * Maps a path to the host's file system, then asks std::filesystem through its error_code
 * overloads, so a failed query reads as false instead of throwing. The four operations refuse an
 * empty path before mapping it.
 */
#include "platform/files.h"

#include <cstdlib>
#include <system_error>

namespace ruv::platform {
namespace fs = std::filesystem;

fs::path NativePath(const std::string& path) {
#ifdef _WIN32
  return fs::path(std::u8string(path.begin(), path.end()));
#else
  // The backslash is required: "C:", "C:file" and "C:/x" all pass through unmapped.
  bool onDriveC = path.size() >= 3 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':' &&
                  path[2] == '\\';
  if (!onDriveC) return fs::path(path);
  std::string root;
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) {
    root = prefix;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home ? home : "") + "/.wine";
  }
  std::string rest = path.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return fs::path(root) / "drive_c" / rest;
#endif
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(NativePath(path), ec);  // follows links
}

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(NativePath(path), ec);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p = NativePath(path);
  fs::create_directories(p, ec);
  // A fresh look decides, because create_directories returns false for a folder that was already
  // there.
  return fs::is_directory(p, ec);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p = NativePath(path);
  // fs::remove would delete an empty folder. symlink_status does not follow links, so a link to a
  // folder can still be removed.
  if (fs::is_directory(fs::symlink_status(p, ec))) return false;
  return fs::remove(p, ec) && !ec;
}

}  // namespace ruv::platform
