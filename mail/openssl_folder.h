// The mail layer's process-wide OpenSSL folder setting, handed over by settings discovery
// (the folder of an installed product that holds libeay32.dll and ssleay32.dll, or empty).
//
// The TLS layer reads it but does not load libraries from it: those are OpenSSL 1.0
// libraries, out of support and unable to serve this OpenSSL 3 layer, and loading code from
// another product's folder that others may write is unsafe. TLS always uses the OpenSSL that
// the program ships or the system provides.
#pragma once

#include <string>

// Sets (or, with "", clears) the folder.
void IdOpenSSLSetLibPath(const std::string& folder);
std::string IdOpenSSLGetLibPath();
