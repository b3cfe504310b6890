/*
 * Keeps a list of event names and runs at most one background wait for them. Registering hands the
 * wait the connection's attachment, the names and a callback that passes reports on to the
 * handler.
 */
#include "db/ZIBEventAlerter.h"

#include <algorithm>

#include "db/fb_events.h"

TZIBEventAlerter::TZIBEventAlerter(TZConnection* connection) : Connection(connection) {}

TZIBEventAlerter::~TZIBEventAlerter() { wait_.reset(); }

void TZIBEventAlerter::AddEvent(const std::string& name) {
  if (std::find(events_.begin(), events_.end(), name) == events_.end()) events_.push_back(name);
}

void TZIBEventAlerter::ClearEvents() { events_.clear(); }

void TZIBEventAlerter::RegisterEvents() {
  // The old wait ends before the checks, so a call that raises below leaves nothing waiting.
  wait_.reset();
  if (!Connection || !Connection->AttachmentHandle())
    throw EZSQLException("cannot wait for events: the connection is not connected");
  if (events_.empty()) throw EZSQLException("cannot wait for events: no event names given");
  // A copy, so assigning OnEventAlert later neither changes nor races with the running wait.
  TZEventAlert alert = OnEventAlert;
  wait_ = std::make_unique<ruv::db::EventWait>(
      *Connection->AttachmentHandle(), events_,
      [this, alert](const std::string& name, long count, bool& cancel) {
        if (alert) alert(this, name, count, cancel);
      });
}

void TZIBEventAlerter::UnRegisterEvents() {
  // Stopped, not freed: this may run inside OnEventAlert on the wait's own thread.
  if (wait_) wait_->Stop();
}

bool TZIBEventAlerter::Registered() const { return wait_ && wait_->Running(); }
