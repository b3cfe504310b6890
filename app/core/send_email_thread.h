// TSendEmailThread: mails the report from a worker thread of its own. It is created
// suspended, receives everything it needs before Start, shares nothing with the window while
// it runs, frees itself when its work has ended and is never joined.
#pragma once

#include <functional>
#include <string>

#include "platform/string_list.h"

namespace ruv::app {

// The four delivery settings plus the port; FromBuild() gives the build's values.
struct DeliverySettings {
  std::string senderEmail;     // also the SMTP user name
  std::string senderPassword;
  std::string recipientEmail;  // the maker's address
  std::string smtpServer;
  int smtpPort = 465;
  static DeliverySettings FromBuild();
};

inline constexpr const char* kSendingText = "Odesílám mail se strukturou dat...";
inline constexpr const char* kSentText = "Mail úspěšně odeslán. Můžete ukončit aplikaci.";
inline constexpr const char* kNotSentText =
    "E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání mailu.\r"
    "Uložte data jako soubor a odešlete prosím jako přílohu z vaší adresy.";

}  // namespace ruv::app

class TSendEmailThread {
 public:
  // Called once on the worker thread when Execute has ended, with fUspech; the receiver
  // passes it on to its own thread. The worker object has already freed itself by then.
  // Should the system refuse a new thread, Start calls it at once with false.
  using Finished = std::function<void(bool uspech)>;

  // Created suspended, on the heap; it deletes itself after its work.
  static TSendEmailThread* Create(const ruv::app::DeliverySettings& settings =
                                      ruv::app::DeliverySettings::FromBuild());

  // Write-only properties.
  void AddMail(const std::string& line);
  void OdesilatelJmeno(const std::string& v);
  void OdesilatelEmail(const std::string& v);
  void OdesilatelHeslo(const std::string& v);
  void PrijemceEmail(const std::string& v);
  void PrijemceKopie(const std::string& v);
  void SMTPServer(const std::string& v);
  void SMTPPort(int v);
  void Predmet(const std::string& v);
  void OnFinished(Finished callback);

  // Runs Execute on a new detached thread; the object must not be touched afterwards.
  void Start();

  // Workers created and not yet freed, in this process (e.g. to let a closing program know
  // that a send is still under way).
  static int Running();

  virtual ~TSendEmailThread();

 protected:
  explicit TSendEmailThread(const ruv::app::DeliverySettings& settings);
  virtual void Execute();

 private:
  bool fUspech = false;
  ruv::TStringList fRadekMailu;
  std::string fOdesilatelJmeno;
  std::string fOdesilatelEmail;
  std::string fOdesilatelHeslo;
  std::string fPrijemceEmail;
  std::string fPrijemceKopie;
  std::string fPrijemceSkrytaKopie;
  std::string fSMTPServer;
  int fSMTPPort = 465;
  std::string fPredmetEmailu;
  Finished finished_;
};
