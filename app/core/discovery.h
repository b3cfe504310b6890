// Settings discovery: the Firebird service, the installed RUV applications, the folder with
// the OpenSSL libraries and the database settings from the first installed application's
// setup file. Runs without a window; the window and the headless run bind the view.
#pragma once

#include <string>

#include "app/core/nastaveni.h"
#include "app/core/ui_services.h"
#include "db/dm_Firebird.h"

namespace ruv::app {

// What discovery shows on its page.
class DiscoveryView {
 public:
  virtual ~DiscoveryView() = default;
  virtual void ClearStatusLines() = 0;                       // lstHledani
  virtual void AddStatusLine(const std::string& line) = 0;   // lstHledani
  virtual void SetStepText(const std::string& text) = 0;     // lblCoHledam, repainted at once
  virtual void EnableSearchNext() = 0;                       // btnHledaniNext
  virtual void ShowMessage(const std::string& text, const std::string& title,
                           MessageIcon icon) = 0;
};

// One RUV application: its flag in TNastaveni, the file whose presence means it is
// installed, its status label, its folder (with the trailing backslash) and its setup file.
struct Product {
  bool TNastaveni::*Flag;
  const char* Marker;
  const char* Label;
  const char* Folder;
  const char* SetupFile;
};
// In the order of the status lines, which is also the order of precedence.
extern const Product kProducts[4];

inline constexpr const char* kLibEay = "libeay32.dll";
inline constexpr const char* kSslEay = "ssleay32.dll";

inline constexpr const char* kServiceDownText =
    "Systémová služba Firebird (ovladač databáze) není spuštěna.\r"
    "Aplikace nemůže bez ovladače dále pokračovat.";
inline constexpr const char* kServiceDownTitle = "Závažná chyba";

// "label" filled with blanks on the right to 30 characters (code points), then the outcome.
std::string StatusLine(const std::string& label, const std::string& outcome);

// The whole discovery into Nastaveni (see the header comment). AllowExit is false while it
// runs and true again on every way out. With the service down only SvcStatus changes and the
// service error box is shown. A setup file that exists but cannot be read raises
// std::system_error, which ends discovery at that point.
void SearchSystemSettings(TFirebird& Firebird, TNastaveni& Nastaveni, DiscoveryView& view,
                          bool& AllowExit);

// Host, Port, UserName, Password, Charset, Protocol, Adresar and Soubor to their defaults;
// the password is the build's default database password. Nothing else changes.
void SetDefaultDatabaseSettings(TDatabazeSetup& Databaze);

}  // namespace ruv::app
