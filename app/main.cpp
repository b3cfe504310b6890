// Start-up: the window, then the one database module, then the event loop; or, with
// --headless, the same pages without a window.
#include <QApplication>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/headless.h"
#include "app/window/main_window.h"
#include "db/dm_Firebird.h"

// The one database module of the application. The main window's close handler releases it.
std::unique_ptr<TFirebird> Firebird;
ruv::window::TfrmMain* frmMain = nullptr;

namespace {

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

  QApplication application(argc, argv);  // takes the toolkit's own arguments out of argv
  if (argc > 1) return BadUsage(std::string("unknown argument ") + argv[1]);

  // A top-level window has its own taskbar button.
  ruv::window::TfrmMain window(Firebird);  // FormCreate
  frmMain = &window;
  Firebird = std::make_unique<TFirebird>();
  window.show();
  int status = application.exec();
  frmMain = nullptr;
  return status;
}
