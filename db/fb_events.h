// Waiting for database events (POST_EVENT) on one attachment.
//
// The names are queued in blocks of up to 15 (the client library's limit per event block).
// The client library reports a change on a thread of its own; the callback only copies the
// counts and wakes this wait's worker thread, which computes what changed, reports it and
// queues the block again. The first report of each block only gives the current counts and
// is not passed on. The callback finds its block through a process-wide table by a number
// that is never reused, so a report that arrives after the wait ended touches nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/fb_attachment.h"

namespace ruv::db {

class EventWait : public AttachmentObserver {
 public:
  // Called on the worker thread with an event's name and its posts since the last report;
  // setting `cancel` ends the wait.
  using Deliver = std::function<void(const std::string& name, long count, bool& cancel)>;

  // Queues every name; raises EZSQLException when the server refuses (nothing stays queued).
  EventWait(Attachment& attachment, const std::vector<std::string>& names, Deliver deliver);
  ~EventWait() override;  // Stop()
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  // Cancels every queued block and ends the worker; never raises. Called from the worker
  // (from Deliver) it only asks the worker to end.
  void Stop() noexcept;
  bool Running() const;

  void AttachmentClosing() noexcept override;

 private:
  struct Block;
  struct Shared;
  // The client library's callback: copies the new counts and wakes the worker.
  static void OnReport(void* token, ISC_USHORT length, const ISC_UCHAR* updated);
  void Queue(Block& block);  // raises
  void FreeBuffers() noexcept;
  void Run();
  void CancelAll() noexcept;

  Attachment* attachment_;  // null once the attachment has gone
  const FbClient* client_;  // loaded libraries stay loaded, so this outlives the attachment
  Deliver deliver_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
  std::mutex stopMutex_;
  bool stopped_ = false;
};

}  // namespace ruv::db
