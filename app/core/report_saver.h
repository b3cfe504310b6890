// Saving the structure report as a text file in the system's ANSI code page.
#pragma once

#include <string>
#include <vector>

namespace ruv::app {

// Creates (or empties) the file and writes every line followed by CR LF, converted from UTF-8
// to `codePage` (an iconv/Windows code page name such as "windows-1250") with no byte-order
// mark; characters the code page cannot represent become '?'. A line's own line breaks are
// written as they are. Raises std::system_error (code: the errno; what(): the path, then the
// system's own error text) when the file cannot be created, written or closed; a file that was
// begun may then be left incomplete. Raises std::invalid_argument for an unknown code page,
// before the file is touched.
void SaveReport(const std::string& path, const std::vector<std::string>& lines,
                const std::string& codePage);

}  // namespace ruv::app
