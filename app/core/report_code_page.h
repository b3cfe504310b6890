// The code page in which the structure report is saved: the system's ANSI code page.
#pragma once

#include <functional>
#include <string>

#include "platform/codepage.h"

namespace ruv::app {

// Gives the code page name when a report is saved (tests pass their own).
using CodePageSource = std::function<std::string()>;

inline std::string ReportCodePage() { return ruv::platform::AnsiCodePage(); }

}  // namespace ruv::app
