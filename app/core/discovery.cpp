/*
 * Fills TNastaveni in one pass and reports progress through the DiscoveryView: service state,
 * installed products, SSL folder, then database settings. The later steps all walk kProducts, so
 * its order decides which SSL folder and which setup file win. The flags written by the product
 * step are read by the two steps after it, and the database defaults go in before the setup file,
 * which then overrides only what it supplies.
 */
#include "app/core/discovery.h"

#include "app/core/allow_exit_guard.h"
#include "app/core/setup_xml.h"
#include "mail/openssl_folder.h"
#include "platform/files.h"
#include "ruv_build_config.h"

namespace ruv::app {
namespace {

constexpr size_t kStatusLabelWidth = 30;

constexpr const char* kServiceLabel = "Stav spuštění služby Firebird";
constexpr const char* kSslLabel = "Soubory pro SSL komunikaci";
constexpr const char* kOk = "- OK";
constexpr const char* kNotFound = "- nenalezeno";
constexpr const char* kServiceError = "- CHYBA !";

constexpr const char* kStepService = "Firebird Service";
constexpr const char* kStepProducts = "Aplikace Valtemo...";
constexpr const char* kStepSsl = "SSL knihovny...";
constexpr const char* kStepDatabase = "Připojení k DB...";

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, so "ů", two bytes long,
// counts once and accented labels line up with plain ones.
size_t CodePoints(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

const Product kProducts[4] = {
    {&TNastaveni::ROServer, "C:\\Programy\\RUV-Orbena Server\\RUVOrbenaServerLib.dll",
     "Aplikace RUV-Orbena Server", "C:\\Programy\\RUV-Orbena Server\\",
     "C:\\Programy\\RUV-Orbena Server\\SetupApp.xml"},
    {&TNastaveni::RUVDravel, "C:\\Programy\\RUV-Dravel\\RUV-Dravel.exe", "Aplikace RUV-Dravel",
     "C:\\Programy\\RUV-Dravel\\", "C:\\Programy\\RUV-Dravel\\RUV-Dravel Setup.xml"},
    {&TNastaveni::RUVSulmo, "C:\\Programy\\RUV-Sůlmo\\RUV-Sulmo.exe", "Aplikace RUV-Sůlmo",
     "C:\\Programy\\RUV-Sůlmo\\", "C:\\Programy\\RUV-Sůlmo\\RUV-Sulmo Setup.xml"},
    {&TNastaveni::RUVKestra, "C:\\Programy\\RUV-Kestra\\RUV-Kestra.exe", "Aplikace RUV-Kestra",
     "C:\\Programy\\RUV-Kestra\\", "C:\\Programy\\RUV-Kestra\\RUV-Kestra Setup.xml"},
};

std::string StatusLine(const std::string& label, const std::string& outcome) {
  std::string line = label;
  size_t width = CodePoints(label);
  // "Aplikace RUV-Dravel" has 19 code points and gets 11 blanks. The test also keeps the unsigned
  // subtraction from wrapping for a label longer than 30.
  if (width < kStatusLabelWidth) line.append(kStatusLabelWidth - width, ' ');
  return line + outcome;
}

void SetDefaultDatabaseSettings(TDatabazeSetup& Databaze) {
  Databaze.Host = "localhost";
  Databaze.Port = 3050;
  Databaze.UserName = "SYSDBA";
  Databaze.Password = ruv::build::kDbDefaultPassword;
  Databaze.Charset = "WIN1250";
  Databaze.Protocol = "firebird-2.5";
  Databaze.Adresar = "C:\\Databaze\\";
  Databaze.Soubor = "RUV-ORBENA.FDB";
}

void SearchSystemSettings(TFirebird& Firebird, TNastaveni& Nastaveni, DiscoveryView& view,
                          bool& AllowExit) {
  AllowExitGuard guard(AllowExit);
  view.ClearStatusLines();

  view.SetStepText(kStepService);
  Nastaveni.Databaze.SvcStatus = Firebird.IsServiceRunning();
  view.AddStatusLine(StatusLine(kServiceLabel, Nastaveni.Databaze.SvcStatus ? kOk : kServiceError));
  // Leaving here skips EnableSearchNext, which a headless run takes as a search that did not
  // complete.
  if (!Nastaveni.Databaze.SvcStatus) {
    view.SetStepText("");
    view.ShowMessage(kServiceDownText, kServiceDownTitle, MessageIcon::Error);
    return;
  }

  view.SetStepText(kStepProducts);
  for (const Product& product : kProducts) {
    bool installed = platform::FileExists(product.Marker);
    Nastaveni.*product.Flag = installed;
    view.AddStatusLine(StatusLine(product.Label, installed ? kOk : kNotFound));
  }

  view.SetStepText(kStepSsl);
  // Cleared first so that a folder found by an earlier search does not survive one that finds
  // nothing.
  Nastaveni.SSLPath.clear();
  for (const Product& product : kProducts) {
    if (!(Nastaveni.*product.Flag)) continue;
    std::string folder = product.Folder;
    // Both libraries must lie in the same folder; one of them alone does not count.
    if (platform::FileExists(folder + kLibEay) && platform::FileExists(folder + kSslEay)) {
      Nastaveni.SSLPath = folder;
      break;
    }
  }
  view.AddStatusLine(StatusLine(kSslLabel, Nastaveni.SSLPath.empty() ? kNotFound : kOk));
  IdOpenSSLSetLibPath(Nastaveni.SSLPath);

  SetDefaultDatabaseSettings(Nastaveni.Databaze);
  view.SetStepText(kStepDatabase);
  for (const Product& product : kProducts) {
    // The existence test belongs to the condition so that an installed product without a setup
    // file passes the turn to the next one instead of ending the loop.
    if ((Nastaveni.*product.Flag) && platform::FileExists(product.SetupFile)) {
      LoadSetupXml(product.SetupFile, Nastaveni.Databaze);
      break;
    }
  }

  view.SetStepText("");
  view.EnableSearchNext();
}

}  // namespace ruv::app
