/*
 * Runs the cycle of an event wait: Queue hands a block to the client library, OnReport stores the
 * new counts and marks the block pending, and Run works out the differences, delivers them and
 * queues the block again. The flags live in Shared under its mutex, which is released around
 * library calls and deliveries. Stop must keep its order: set the flag, join the worker, cancel
 * what is queued, forget the tokens, then free the buffers.
 */
#include "db/fb_events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>

#include "db/ZDbcError.h"
#include "db/fb_error.h"

namespace ruv::db {

struct EventWait::Block {
  // Goes to the client library as the callback argument in place of a pointer.
  std::uint64_t token = 0;
  std::vector<std::string> names;  // as the caller gave them
  ISC_UCHAR* eventBuffer = nullptr;
  ISC_UCHAR* resultBuffer = nullptr;
  // The size of each of the two buffers, which also bounds the copy in OnReport.
  ISC_LONG length = 0;
  ISC_LONG eventId = 0;
  bool queued = false;   // guarded by Shared::mutex
  bool pending = false;  // guarded by Shared::mutex: a report waits for the worker
  bool first = true;     // worker only
  bool primed = false;   // guarded by Shared::mutex: the server's first report has been read
};

// Owned through a shared_ptr so that a callback already under way keeps the mutex and the blocks
// alive, even if the wait is destroyed meanwhile.
struct EventWait::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::vector<std::unique_ptr<Block>> blocks;
};

namespace {

constexpr size_t kNamesPerBlock = 15;
// How long registering waits for the server's first report of the current counts.
constexpr std::chrono::seconds kPrimeLimit{10};

// The pointers are untyped because Block and Shared are private to EventWait. The block may be
// used only while the weak pointer has been locked.
struct Registered {
  std::weak_ptr<void> shared;
  void* block;
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint64_t, Registered>& Registry() {
  static std::map<std::uint64_t, Registered> r;
  return r;
}

}  // namespace

EventWait::EventWait(Attachment& attachment, const std::vector<std::string>& names,
                     Deliver deliver)
    : attachment_(&attachment), client_(&attachment.Client()), deliver_(std::move(deliver)), shared_(std::make_shared<Shared>()) {
  static std::atomic<std::uint64_t> nextToken{1};
  const FbClient& c = attachment.Client();
  // Twenty names make two blocks, of 15 and 5.
  for (size_t at = 0; at < names.size(); at += kNamesPerBlock) {
    auto block = std::make_unique<Block>();
    block->token = nextToken++;
    block->names.assign(names.begin() + static_cast<long>(at),
                        names.begin() + static_cast<long>(std::min(names.size(), at + kNamesPerBlock)));
    std::vector<std::string> serverNames;
    for (const auto& n : block->names) serverNames.push_back(attachment.Codec().ToServer(n));
    const char* p[kNamesPerBlock] = {};
    for (size_t i = 0; i < serverNames.size(); ++i) p[i] = serverNames[i].c_str();
    block->length = c.event_block(&block->eventBuffer, &block->resultBuffer,
                                  static_cast<unsigned short>(serverNames.size()), p[0], p[1],
                                  p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11],
                                  p[12], p[13], p[14]);
    {
      // The token must be in the table before Queue runs, because a report can arrive before
      // que_events has returned.
      std::lock_guard lock(RegistryMutex());
      Registry()[block->token] = Registered{shared_, block.get()};
    }
    shared_->blocks.push_back(std::move(block));
  }
  attachment.AddObserver(this);
  try {
    for (auto& block : shared_->blocks) Queue(*block);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the blocks already queued are
    // cancelled here.
    Stop();
    throw;
  }
  // A report that came before the worker started is not lost: the worker tests the pending flags
  // before it sleeps.
  worker_ = std::thread([this] { Run(); });
  // The server's first report carries the counts the new wait starts from. A post that
  // reached the server before that report would be counted into the start and never
  // reported, so registering returns only once every block has its start.
  std::unique_lock lock(shared_->mutex);
  // When the limit passes, construction still succeeds and the wait goes on.
  shared_->wake.wait_for(lock, kPrimeLimit, [&] {
    return shared_->stop || std::all_of(shared_->blocks.begin(), shared_->blocks.end(),
                                        [](const auto& b) { return b->primed; });
  });
}

EventWait::~EventWait() {
  Stop();
  // The thread is still joinable here only if Stop ran on the worker itself; otherwise Stop has
  // joined it.
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();  // destroyed from its own report: a misuse that must not deadlock
    else
      worker_.join();
  }
  FreeBuffers();
}

void EventWait::FreeBuffers() noexcept {
  std::lock_guard lock(shared_->mutex);
  for (auto& b : shared_->blocks) {
    if (b->eventBuffer) client_->free(reinterpret_cast<ISC_SCHAR*>(b->eventBuffer));
    if (b->resultBuffer) client_->free(reinterpret_cast<ISC_SCHAR*>(b->resultBuffer));
    // Null pointers make a second call harmless and make OnReport turn away a late report.
    b->eventBuffer = b->resultBuffer = nullptr;
  }
}

bool EventWait::Running() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->stop;
}

void EventWait::Queue(Block& block) {
  const FbClient& c = attachment_->Client();
  {
    std::lock_guard lock(shared_->mutex);
    // Set before the call, since OnReport may clear it before que_events returns; setting it
    // afterwards would overwrite that.
    block.queued = true;
  }
  ISC_STATUS_ARRAY status{};
  c.que_events(status, attachment_->Db(), &block.eventId, static_cast<short>(block.length),
               block.eventBuffer, OnReport, reinterpret_cast<void*>(block.token));
  if (Failed(status)) {
    {
      std::lock_guard lock(shared_->mutex);
      block.queued = false;
    }
    ThrowStatus(c, status, "cannot wait for database events");
  }
}

void EventWait::Run() {
  const FbClient& c = *client_;
  std::unique_lock lock(shared_->mutex);
  auto anyPending = [&] {
    return std::any_of(shared_->blocks.begin(), shared_->blocks.end(),
                       [](const auto& b) { return b->pending; });
  };
  for (;;) {
    shared_->wake.wait(lock, [&] { return shared_->stop || anyPending(); });
    if (shared_->stop) return;
    for (auto& owned : shared_->blocks) {
      Block& b = *owned;
      if (!b.pending) continue;
      b.pending = false;
      lock.unlock();
      ISC_ULONG counts[ISC_STATUS_LENGTH] = {};
      // Writes the difference between the two buffers to counts, in the order of the names, and
      // moves the new counts into eventBuffer, so the next Queue starts from them.
      c.event_counts(counts, static_cast<short>(b.length), b.eventBuffer, b.resultBuffer);
      bool cancel = false;
      if (!b.first) {
        // Two posts of one name and one of another since the last report give two calls, with
        // counts 2 and 1. Setting cancel skips the names that remain.
        for (size_t i = 0; i < b.names.size() && !cancel; ++i) {
          if (counts[i] == 0) continue;
          try {
            deliver_(b.names[i], static_cast<long>(counts[i]), cancel);
          } catch (...) {
            // a handler's failure must not end the client library's event delivery
          }
        }
      }
      b.first = false;
      lock.lock();
      b.primed = true;
      shared_->wake.notify_all();
      // Stop may have been called while the mutex was free, and a block must not be queued again
      // after that.
      if (shared_->stop) return;
      if (cancel) {
        // Only ends the worker; cancelling the other blocks and freeing the buffers is left to
        // Stop.
        shared_->stop = true;
        return;
      }
      lock.unlock();
      try {
        Queue(b);
      } catch (...) {
        lock.lock();
        shared_->stop = true;  // the attachment is lost; nothing more will arrive
        return;
      }
      lock.lock();
      if (shared_->stop) return;
    }
  }
}

void EventWait::CancelAll() noexcept {
  if (!attachment_) return;
  const FbClient& c = attachment_->Client();
  for (auto& b : shared_->blocks) {
    bool queued;
    {
      // The flag is taken and cleared under the mutex, but the cancel call is made outside it,
      // because OnReport takes the same mutex.
      std::lock_guard lock(shared_->mutex);
      queued = b->queued;
      b->queued = false;
    }
    if (queued) {
      ISC_STATUS_ARRAY status{};
      c.cancel_events(status, attachment_->Db(), &b->eventId);
    }
  }
}

void EventWait::Stop() noexcept {
  std::lock_guard stopLock(stopMutex_);
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  const bool onWorker = worker_.joinable() && worker_.get_id() == std::this_thread::get_id();
  // Joining comes before CancelAll, or the worker could queue a block again after it had been
  // cancelled.
  if (worker_.joinable() && !onWorker) worker_.join();
  CancelAll();
  {
    std::lock_guard lock(RegistryMutex());
    for (auto& b : shared_->blocks) Registry().erase(b->token);
  }
  // No report can reach the buffers now: the table no longer knows their blocks. On the
  // worker thread the buffers stay until the worker has returned (freed with the wait).
  if (!onWorker) FreeBuffers();
  if (attachment_) attachment_->RemoveObserver(this);
}

void EventWait::AttachmentClosing() noexcept {
  // Stop needs the attachment's handle to cancel, so the pointer is cleared only afterwards.
  Stop();
  attachment_ = nullptr;
}

void EventWait::OnReport(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) {
  std::shared_ptr<void> keep;
  void* blockPtr = nullptr;
  {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(reinterpret_cast<std::uint64_t>(arg));
    if (it == Registry().end()) return;
    // The registry lock is released before the shared mutex is taken, so the two are never held
    // together.
    keep = it->second.shared.lock();
    blockPtr = it->second.block;
  }
  if (!keep) return;
  auto* shared = static_cast<Shared*>(keep.get());
  std::lock_guard lock(shared->mutex);
  auto* block = static_cast<Block*>(blockPtr);
  if (shared->stop || !updated || length == 0 || !block->resultBuffer) return;
  std::memcpy(block->resultBuffer, updated,
              std::min<size_t>(length, static_cast<size_t>(block->length)));
  // One request yields one report, so the block is out of the library's queue until Run queues it
  // again.
  block->queued = false;
  block->pending = true;
  shared->wake.notify_all();
}

}  // namespace ruv::db
