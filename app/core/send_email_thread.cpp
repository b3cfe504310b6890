#include "app/core/send_email_thread.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "mail/IndySecureMailClient.h"

namespace {
std::atomic<int> running{0};
}  // namespace

TSendEmailThread* TSendEmailThread::Create(const ruv::app::DeliverySettings& settings) {
  return new TSendEmailThread(settings);
}

TSendEmailThread::TSendEmailThread(const ruv::app::DeliverySettings& settings)
    : fOdesilatelJmeno("RUV-Orbena Server"),
      fOdesilatelEmail(settings.senderEmail),
      fOdesilatelHeslo(settings.senderPassword),
      fPrijemceEmail(settings.recipientEmail),
      fSMTPServer(settings.smtpServer),
      fSMTPPort(settings.smtpPort),
      fPredmetEmailu("Struktura dat RUV-Orbena") {
  ++running;
}

TSendEmailThread::~TSendEmailThread() { --running; }

int TSendEmailThread::Running() { return running.load(); }

void TSendEmailThread::AddMail(const std::string& line) { fRadekMailu.Add(line); }
void TSendEmailThread::OdesilatelJmeno(const std::string& v) { fOdesilatelJmeno = v; }
void TSendEmailThread::OdesilatelEmail(const std::string& v) { fOdesilatelEmail = v; }
void TSendEmailThread::OdesilatelHeslo(const std::string& v) { fOdesilatelHeslo = v; }
void TSendEmailThread::PrijemceEmail(const std::string& v) { fPrijemceEmail = v; }
void TSendEmailThread::PrijemceKopie(const std::string& v) { fPrijemceKopie = v; }
void TSendEmailThread::SMTPServer(const std::string& v) { fSMTPServer = v; }
void TSendEmailThread::SMTPPort(int v) { fSMTPPort = v; }
void TSendEmailThread::Predmet(const std::string& v) { fPredmetEmailu = v; }
void TSendEmailThread::OnFinished(Finished callback) { finished_ = std::move(callback); }

void TSendEmailThread::Execute() {
  try {
    auto email = std::make_unique<TSSLEmail>(fSMTPServer, fSMTPPort, fOdesilatelEmail,
                                             fOdesilatelHeslo);
    email->edSenderName(fOdesilatelJmeno);
    email->edSenderEmail(fOdesilatelEmail);
    email->edToEmail(fPrijemceEmail);
    email->edCCEmail(fPrijemceKopie);
    email->edBCCEmail(fPrijemceSkrytaKopie);
    email->edSubject(fPredmetEmailu);
    email->edBody(fRadekMailu);
    email->edPriority(TIdMessagePriority::mpNormal);
    email->SendEmail();
    fUspech = true;
  } catch (...) {
    // The user is told one fixed text whatever the cause, so the cause is not kept.
    fUspech = false;
  }
  fRadekMailu.Clear();
}

void TSendEmailThread::Start() {
  // The outcome is taken out before the object frees itself and handed over after, so the
  // receiver never meets a half-destroyed worker. Nothing escapes: an exception leaving a
  // thread would end the program.
  auto finish = [this]() noexcept {
    bool uspech = fUspech;
    Finished finished = std::move(finished_);
    delete this;
    if (finished) {
      try {
        finished(uspech);
      } catch (...) {
      }
    }
  };
  auto work = [this, finish]() noexcept {
    try {
      Execute();
    } catch (...) {
      fUspech = false;
    }
    finish();
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the send fails before it begins, and is told the same way.
    fUspech = false;
    finish();
  }
}
