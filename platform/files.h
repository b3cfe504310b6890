// File-system tests and changes on the paths the system is given.
//
// Paths may be Windows paths on drive C ("C:\Programy\..."). On Windows they are used as they
// are; elsewhere NativePath maps them under $WINEPREFIX/drive_c (default ~/.wine/drive_c),
// where Windows programs keep drive C on Linux. Every function here maps its argument first.
#pragma once

#include <filesystem>
#include <string>

namespace ruv::platform {

// "C:\A\B" -> "$WINEPREFIX/drive_c/A/B" on Linux (drive letter c or C); any other path as is.
std::filesystem::path NativePath(const std::string& path);

// A regular file exists at the path; a folder does not count; a link counts when its target is
// an existing file.
bool FileExists(const std::string& path);

// A directory exists at the path (a link counts as its target).
bool DirectoryExists(const std::string& path);

// Creates the directory with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Deletes one file (not a folder); true on success.
bool RemoveFile(const std::string& path);

}  // namespace ruv::platform
