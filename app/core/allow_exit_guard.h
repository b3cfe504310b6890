// The close guard of a page operation: lowered when the operation starts and raised again
// however it ends, an error included.
#pragma once

namespace ruv::app {

class AllowExitGuard {
 public:
  explicit AllowExitGuard(bool& AllowExit) : AllowExit_(AllowExit) { AllowExit_ = false; }
  ~AllowExitGuard() { AllowExit_ = true; }
  AllowExitGuard(const AllowExitGuard&) = delete;
  AllowExitGuard& operator=(const AllowExitGuard&) = delete;

 private:
  bool& AllowExit_;
};

}  // namespace ruv::app
