// TZIBEventAlerter: waits on a connection's server for database events (POST_EVENT).
//
// Events holds the names waited for (adding a name that is already there does nothing; names
// are case-sensitive, as the server compares them). RegisterEvents starts waiting with the
// current set (restarting with it when it already waits); a change of the set takes effect
// at the next RegisterEvents. OnEventAlert, as it stands at RegisterEvents, is called on a
// thread of the alerter's own for every name posted since the last report (once per
// committed transaction that posted it; a burst may be reported once with its count). It
// must not free the alerter; it may call UnRegisterEvents or set cancelAlerts to stop.
// AutoRegister is kept for the caller's information and registers nothing by itself.
// Disconnecting the connection ends the wait (Registered() turns false).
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

  // Raises EZSQLException when the connection is not connected, the set is empty or the
  // server refuses; nothing waits then.
  void RegisterEvents();
  void UnRegisterEvents();  // never raises
  bool Registered() const;

 private:
  std::vector<std::string> events_;
  std::unique_ptr<ruv::db::EventWait> wait_;
};
