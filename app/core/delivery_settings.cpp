#include "app/core/send_email_thread.h"
#include "ruv_build_config.h"

namespace ruv::app {

// The delivery account and the maker's address are settings of the build (configure time),
// so no address or password is written into the sources.
DeliverySettings DeliverySettings::FromBuild() {
  DeliverySettings s;
  s.senderEmail = ruv::build::kMailSender;
  s.senderPassword = ruv::build::kMailPassword;
  s.recipientEmail = ruv::build::kMailRecipient;
  s.smtpServer = ruv::build::kMailSmtpHost;
  s.smtpPort = 465;
  return s;
}

}  // namespace ruv::app
