// Start-up: the window, then the one database module, then the event loop; or, with
// --headless, the same pages without a window.
#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/headless.h"
#include "app/core/send_email_thread.h"
#include "app/window/main_window.h"
#include "db/dm_Firebird.h"

// The one database module of the application. The main window's close handler releases it.
std::unique_ptr<TFirebird> Firebird;
ruv::window::TfrmMain* frmMain = nullptr;

namespace {

// Without a display the toolkit would abort with a message about its platform plugins; say
// what to do instead.
bool NoDisplay(int argc, char** argv) {
#if defined(__linux__)
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(name); value && *value) return false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "-platform" || std::string(argv[i]) == "--platform") return false;
  return true;
#else
  (void)argc;
  (void)argv;
  return false;
#endif
}

int BadUsage(const std::string& error) {
  std::cerr << "ruv-struktura: " << error << "\n\n" << ruv::app::UsageText();
  return ruv::app::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ruv::app::CommandLine command = ruv::app::ParseCommandLine(args);
  switch (command.kind) {
    case ruv::app::CommandLine::Help:
      std::cout << ruv::app::UsageText();
      return 0;
    case ruv::app::CommandLine::BadUsage:
      return BadUsage(command.error);
    case ruv::app::CommandLine::Headless:
      Firebird = std::make_unique<TFirebird>();
      return ruv::app::RunHeadless(command.options, Firebird, std::cout, std::cerr);
    case ruv::app::CommandLine::Window:
      break;
  }

  if (NoDisplay(argc, argv)) {
    std::cerr << "ruv-struktura: no display to open the window on (DISPLAY is not set); "
                 "use --headless to run without one\n";
    return ruv::app::kExitStopped;
  }
  QApplication application(argc, argv);  // takes the toolkit's own arguments out of argv
  if (argc > 1) return BadUsage(std::string("unknown argument ") + argv[1]);

  // A top-level window has its own taskbar button.
  ruv::window::TfrmMain window(Firebird);  // FormCreate
  frmMain = &window;
  Firebird = std::make_unique<TFirebird>();
  window.show();
  int status = application.exec();
  frmMain = nullptr;
  // A mail worker still under way is not waited for. Ending without the exit-time clean-up
  // keeps it from meeting torn-down libraries (OpenSSL's atexit handler) in its last moments.
  if (TSendEmailThread::Running() > 0) {
    std::cout.flush();
    std::cerr.flush();
    std::quick_exit(status);
  }
  return status;
}
