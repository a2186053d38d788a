#include "platform/folder_watch.h"

#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <string_view>

#include "platform/files.h"

namespace platform {

namespace {

// IN_CREATE also covers files linked into the folder (a rename that never
// replaces is a link and an unlink).
constexpr uint32_t kArrivals = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;
constexpr uint32_t kDepartures = IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// After the folder's news woke the thread, the watch rests this long
// before it listens to the folder again.  News comes in bursts (the service
// publishing its output files, a host taking hundreds of them), and the
// kernel wakes a waiting thread for each change: resting, the thread is
// woken once for what a millisecond brought instead.  A Wake ends a wait
// during a rest as at any other time.
constexpr auto kRest = std::chrono::milliseconds(1);

class InotifyWatch : public TFolderWatch {
 public:
  InotifyWatch(std::string folder, std::string prefix, std::string suffix, uint32_t events)
      : folder_(std::move(folder)),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)),
        events_(events),
        inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    AddWatch();
  }

  ~InotifyWatch() override {
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool Wait(unsigned ms) override {
    if (watch_ < 0) AddWatch();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      Clock::time_point now = Clock::now();
      // While the watch rests, only a Wake ends the wait; the folder's news
      // is queued meanwhile.
      bool resting = now < rest_until_;
      Clock::time_point until = resting ? std::min(deadline, rest_until_) : deadline;
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
      if (left.count() < 0) left = std::chrono::nanoseconds(0);
      struct timespec timeout = {static_cast<time_t>(left.count() / 1000000000),
                                 static_cast<long>(left.count() % 1000000000)};
      struct pollfd fds[2] = {{wake_, POLLIN, 0},
                              {!resting && watch_ >= 0 ? inotify_ : -1, POLLIN, 0}};
      int n = ::ppoll(fds, 2, &timeout, nullptr);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      bool woken = false;
      if (fds[0].revents & POLLIN) {
        uint64_t value;
        while (::read(wake_, &value, sizeof value) > 0) {
        }
        woken = true;
      }
      if (fds[1].revents & POLLIN) {
        rest_until_ = Clock::now() + kRest;
        woken = DrainEvents() || woken;
      }
      if (woken) return true;
      if (Clock::now() >= deadline) return false;
    }
  }

  bool TakeNames(std::vector<std::string>& names) override {
    if (watch_ < 0) AddWatch();
    DrainEvents();
    names.insert(names.end(), std::make_move_iterator(names_.begin()),
                 std::make_move_iterator(names_.end()));
    names_.clear();
    bool complete = !lost_;
    // From here on the queue holds everything, as long as the watch stands.
    lost_ = watch_ < 0;
    return complete;
  }

  void Wake() override {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
  }

 private:
  void AddWatch() {
    if (inotify_ >= 0) watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), events_);
  }

  // Reads every queued event and keeps the watched names; answers whether
  // one named a file of the watched names.  A watch that the kernel dropped
  // (the folder was removed) is added again at the next Wait.
  bool DrainEvents() {
    alignas(struct inotify_event) char buffer[65536];
    bool changed = false;
    for (;;) {
      ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + event->len;
        if (event->mask & (IN_IGNORED | IN_Q_OVERFLOW)) {
          // After an overflow nobody knows what arrived: the caller looks.
          if (event->mask & IN_IGNORED) watch_ = -1;
          lost_ = true;
          changed = true;
        } else if (event->len > 0 && !(event->mask & IN_ISDIR)) {
          std::string_view name(event->name);  // padded with NULs to len
          if (!NameMatches(name, prefix_, suffix_)) continue;
          names_.emplace_back(name);
          changed = true;
        }
      }
    }
    return changed;
  }

  std::string folder_;
  std::string prefix_;
  std::string suffix_;
  uint32_t events_;
  int inotify_;
  int wake_;
  int watch_ = -1;
  std::chrono::steady_clock::time_point rest_until_;
  std::vector<std::string> names_;  // watched names not yet taken
  bool lost_ = true;                // names_ may miss some
};

}  // namespace

std::unique_ptr<TFolderWatch> TFolderWatch::Create(const std::string& folder,
                                                   const std::string& prefix,
                                                   const std::string& suffix,
                                                   TEvents events) {
  return std::make_unique<InotifyWatch>(folder, prefix, suffix,
                                        events == TEvents::kArrivals ? kArrivals : kDepartures);
}

}  // namespace platform
