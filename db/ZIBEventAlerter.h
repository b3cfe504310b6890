// TZIBEventAlerter: waits on a connection's server for database events (POST_EVENT).
//
// Events holds the names waited for (adding a name that is already there does nothing).
// RegisterEvents starts waiting (restarting with the current set when it already waits);
// OnEventAlert is called from the client library's thread for every posted event, with the
// number of posts since the last report.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/ZConnection.h"

namespace ruv::db {
class EventWait;  // implementation detail
}

class TZIBEventAlerter;
using TZEventAlert = std::function<void(TZIBEventAlerter* sender, const std::string& eventName,
                                        long eventCount, bool& cancelAlerts)>;

class TZIBEventAlerter {
 public:
  explicit TZIBEventAlerter(TZConnection* connection = nullptr);
  ~TZIBEventAlerter();  // unregisters
  TZIBEventAlerter(const TZIBEventAlerter&) = delete;
  TZIBEventAlerter& operator=(const TZIBEventAlerter&) = delete;

  TZConnection* Connection = nullptr;
  bool AutoRegister = false;
  int Tag = 0;
  TZEventAlert OnEventAlert;

  const std::vector<std::string>& Events() const { return events_; }
  void AddEvent(const std::string& name);  // no duplicates
  void ClearEvents();

  // Raises EZSQLException when the connection is not connected or the server refuses.
  void RegisterEvents();
  void UnRegisterEvents();  // never raises
  bool Registered() const;

 private:
  std::vector<std::string> events_;
  std::unique_ptr<ruv::db::EventWait> wait_;
};
