/*
 * Hands out a new ProcessServiceManager on the default /proc per call.
 */
#include "platform/process_service_manager.h"

namespace ruv::platform {

std::shared_ptr<ServiceManager> SystemServiceManager() {
  return std::make_shared<ProcessServiceManager>();
}

}  // namespace ruv::platform
