// The setup file of an RUV application: the database parameters in its <databaze> element.
//
// How a file is read:
// - Its bytes are UTF-8 whatever the XML declaration says.
// - The root is the document's first element (its name is not examined); the parameters are
//   the direct children of the root's first direct child named exactly "databaze".
// - Read are fbClient, host, port, dbPath, dbName, uzivatel and heslo, names matched exactly;
//   where a name occurs twice the first counts.
// - An element's text is its first child when that is character data, nothing trimmed:
//   plain text has the five predefined entities (&lt; &gt; &quot; &apos; &amp;) decoded and
//   nothing else (character references and other entities stay as written); a CDATA section
//   counts as text and is taken verbatim. The text ends at the next markup, so in
//   "<host>a<!--x-->b</host>" it is "a", and "<host><!--x-->b</host>" has none.
// - Missing, empty or blank text (spaces, tabs, CR, LF only) leaves the field as it was.
// - A file that is not well-formed XML contributes nothing: a half-written value is worse
//   than the defaults.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/nastaveni.h"

namespace ruv::app {

// Reads the setup file at `path` (a Windows path on drive C is mapped, see platform/files.h)
// into Databaze. A path at which no file exists changes nothing. A file that exists but
// cannot be opened or read raises std::system_error naming the path.
void LoadSetupXml(const std::string& path, TDatabazeSetup& Databaze);

// The same for the bytes of a setup file already read (the reading rules above).
void ApplySetupXml(std::string content, TDatabazeSetup& Databaze);

// The whole file, opened read-only (on Windows sharing reading only) and read in 4096-byte
// pieces. Raises std::system_error naming the path.
std::string ReadSetupFile(const std::string& path);

// The port text as a number: optional blanks, an optional sign, decimal digits within the
// 32-bit range, optional blanks. Anything else (letters, "0x1F", "30.5", overflow) gives 3050.
std::int32_t ParsePort(const std::string& text);

}  // namespace ruv::app
