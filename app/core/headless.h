// The wizard without a window: `ruv-struktura --headless` walks the pages in order, as a user
// pressing "Pokračovat" would. Status lines and message boxes go to `err`, the report lines to
// `out`, all UTF-8, one "\n" after each.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/core/report_code_page.h"
#include "app/core/send_email_thread.h"
#include "db/dm_Firebird.h"

namespace ruv::app {

struct HeadlessOptions {
  bool save = false;
  std::string saveFile;  // --save FILE
  bool send = false;     // --send
  std::string copyTo;    // --cc ADDRESSES, as inlKopieMail would hold them
};

struct CommandLine {
  enum Kind { Window, Headless, Help, BadUsage } kind = Window;
  HeadlessOptions options;
  std::string error;  // BadUsage: what is wrong
};

// The program's arguments without the program name. No argument of ours: the window (the
// toolkit takes its own arguments). --help anywhere: Help. --save, --send and --cc need
// --headless; --cc needs --send.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

// Exit status of a headless run.
inline constexpr int kExitCompleted = 0;  // every page's work (and save/send) completed
inline constexpr int kExitStopped = 1;    // the work stopped: service down, no connection, error
inline constexpr int kExitUsage = 2;

// Runs the pages 1 to 3 and then the requested save and send, and releases the module at the
// end as closing the window would. Waits for the mail worker's outcome.
int RunHeadless(const HeadlessOptions& options, std::unique_ptr<TFirebird>& Firebird,
                std::ostream& out, std::ostream& err,
                DeliverySettings delivery = DeliverySettings::FromBuild(),
                CodePageSource codePage = ReportCodePage);

}  // namespace ruv::app
