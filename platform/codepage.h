// The system's ANSI code page and conversion of UTF-8 text into a code page.
//
// Code pages are named as iconv and Windows both understand them: "windows-1250" ...
// "windows-1258", "windows-874", "windows-932" ... (any "windows-NNN" or "cpNNN"), "utf-8".
#pragma once

#include <string>

namespace ruv::platform {

// The legacy Windows code page that text files of this system are written in.
// On Windows: GetACP() as "windows-NNNN" ("utf-8" when the system runs with code page 65001).
// Elsewhere: the code page Windows uses for the language of the locale named by LC_ALL, else
// LC_CTYPE, else LANG (the first that is set and not empty), see CodePageOfLocale.
std::string AnsiCodePage();

// The Windows ANSI code page of a POSIX locale name such as "cs_CZ.UTF-8", "sr_RS@latin" or
// "de": decided by the language (and, for languages written in two scripts, the script);
// "windows-1252" for "C", "POSIX", an empty name and any language without a table entry.
std::string CodePageOfLocale(const std::string& locale);

// `utf8` converted to `codePage`, with no byte-order mark. A character the code page cannot
// represent, and every byte that is not part of valid UTF-8, becomes one '?'; no best-fit
// substitutes ("ą" stays '?' in windows-1252, it never becomes "a"). Raises
// std::invalid_argument when the code page is unknown to the system.
std::string FromUtf8(const std::string& utf8, const std::string& codePage);

}  // namespace ruv::platform
