// Being written: saving and the mail worker. Until then both raise.
#include <stdexcept>

#include "app/core/report_saver.h"
#include "app/core/send_email_thread.h"

namespace ruv::app {
// Raises before looking at its arguments, so no file is created or changed.
void SaveReport(const std::string&, const std::vector<std::string>&, const std::string&) {
  throw std::logic_error("saving not built yet");
}
// Strings stay empty; the port keeps the 465 of the struct's initializer.
DeliverySettings DeliverySettings::FromBuild() { return {}; }
}  // namespace ruv::app

TSendEmailThread* TSendEmailThread::Create(const ruv::app::DeliverySettings& s) {
  return new TSendEmailThread(s);
}
TSendEmailThread::TSendEmailThread(const ruv::app::DeliverySettings&) {}
TSendEmailThread::~TSendEmailThread() = default;
// Drops its argument, as the setters below do up to Predmet; only OnFinished stores what it is
// given.
void TSendEmailThread::AddMail(const std::string&) {}
void TSendEmailThread::OdesilatelJmeno(const std::string&) {}
void TSendEmailThread::OdesilatelEmail(const std::string&) {}
void TSendEmailThread::OdesilatelHeslo(const std::string&) {}
void TSendEmailThread::PrijemceEmail(const std::string&) {}
void TSendEmailThread::PrijemceKopie(const std::string&) {}
void TSendEmailThread::SMTPServer(const std::string&) {}
void TSendEmailThread::SMTPPort(int) {}
void TSendEmailThread::Predmet(const std::string&) {}
void TSendEmailThread::OnFinished(Finished f) { finished_ = std::move(f); }
// Works on the caller's thread: the receiver gets false before Start returns. The object then
// deletes itself, so it must come from new, as in Create, and must not be used afterwards.
void TSendEmailThread::Start() {
  if (finished_) finished_(false);
  delete this;
}
void TSendEmailThread::Execute() {}
