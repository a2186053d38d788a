/*
 * Publishes files by renaming them into place, and takes files away as the kernel reports them.
 * TFolderEvents waits in one thread on an inotify descriptor and a stop descriptor and hands each
 * name to a callback. TCollector filters those names, reads and removes the files and appends
 * their records to Taken, which wakes the waiters to test their condition again. Its mutex guards
 * Taken and Held. When the kernel drops news, a scan of the folder takes its place.
 */
#include "bench/road_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/text.h"

namespace {

// The action is text in bytes 40 to 49 of the header, and the payload starts at byte 100.
constexpr size_t kHeaderSize = 100;
constexpr size_t kActionColumn = 40;
constexpr size_t kColumnWidth = 10;

bool IsOutputName(std::string_view name) {
  // "in" and ".txt" make six characters, so at least one must stand between them, as in in1.txt.
  return name.size() > 6 && name.substr(0, 2) == "in" && name.substr(name.size() - 4) == ".txt";
}

}  // namespace

bool WriteNewFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A partial write counts as a failure.
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // close comes first in the condition, so the descriptor is released even when the write failed.
  return ::close(fd) == 0 && ok;
}

BenchTime PublishFile(const std::string& staging, const std::string& folder,
                      const std::string& name, std::string_view data) {
  std::string temp = staging + name;
  // The file is written in full under staging, so a watcher of the folder never sees a
  // half-written one. Both folders must be on the same file system, as rename does not cross from
  // one to another.
  WriteNewFile(temp, data);
  BenchTime appeared = BenchClock::now();
  ::rename(temp.c_str(), (folder + name).c_str());
  return appeared;
}

void RemoveFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG) ::unlink((folder + entry->d_name).c_str());
  }
  ::closedir(dir);
}

TFolderEvents::TFolderEvents(const std::string& folder, TFileEvent onFile, TOverflow onOverflow)
    : OnFile(std::move(onFile)),
      OnOverflow(std::move(onOverflow)),
      Notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      StopFd(::eventfd(0, EFD_CLOEXEC)) {
  ::inotify_add_watch(Notify, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
  // Started last, when the watch and both descriptors that Run polls are in place.
  Thread = std::thread([this] { Run(); });
}

TFolderEvents::~TFolderEvents() {
  // An eventfd takes an eight-byte number; any value above zero makes it readable and ends the
  // poll in Run.
  uint64_t one = 1;
  ssize_t ignored = ::write(StopFd, &one, sizeof one);
  (void)ignored;
  // The descriptors are closed only after the join, as the thread polls them until it ends.
  Thread.join();
  ::close(Notify);
  ::close(StopFd);
}

void TFolderEvents::Run() {
  // Aligned because the bytes are read in place as inotify_event structures.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{StopFd, POLLIN, 0}, {Notify, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    ssize_t n;
    // The descriptor does not block, so this empties the queue and then returns to poll. All
    // events of one read share one time.
    while ((n = ::read(Notify, buffer, sizeof buffer)) > 0) {
      BenchTime seen = BenchClock::now();
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // An overflow event carries no name, so it is told apart by its mask before the length is
        // looked at.
        if (event->mask & IN_Q_OVERFLOW) {
          if (OnOverflow) OnOverflow(seen);
        } else if (event->len > 0) {
          OnFile(event->name, seen);
        }
        // Events vary in size: len counts the name with its padding and is 0 when there is none.
        p += sizeof(inotify_event) + event->len;
      }
    }
  }
}

TCollector::TCollector(std::string folder, std::string leave)
    : Folder(std::move(folder)), Leave(std::move(leave)) {
  Events = std::make_unique<TFolderEvents>(
      Folder,
      [this](const std::string& name, BenchTime seen) {
        if (Wanted(name)) Take(name, seen);
      },
      [this](BenchTime seen) { TakeAll(seen); });
  // Takes the files that were there before the watch. Scanning after the watch has begun leaves no
  // gap in which a new file could go unnoticed.
  TakeAll(BenchClock::now());
}

// Joins the event thread, so no callback is running when the other members are destroyed.
TCollector::~TCollector() { Events.reset(); }

bool TCollector::WaitUntil(const std::function<bool(const std::vector<TTaken>&)>& done,
                           std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(Mutex);
  // The lock is released while waiting and held again whenever done runs, so done must not call
  // back into the collector's locking methods.
  return Changed.wait_for(lock, limit, [&] { return done(Taken); });
}

bool TCollector::WaitCount(size_t from, size_t count, const std::string& action,
                           const std::string& payload, std::chrono::milliseconds limit) {
  // Counted incrementally: the predicate runs after every record taken.
  size_t checked = from, found = 0;
  // checked and found keep their values between calls. With from 10 and 13 records taken, the
  // first call looks at 10, 11 and 12, and the next starts at 13.
  return WaitUntil(
      [&](const std::vector<TTaken>& taken) {
        for (; checked < taken.size(); ++checked) {
          const TTaken& t = taken[checked];
          if (t.Action == action && (payload.empty() || t.Payload == payload)) ++found;
        }
        return found >= count;
      },
      limit);
}

bool TCollector::Wanted(const std::string& name) {
  if (!IsOutputName(name) || (!Leave.empty() && name.compare(0, Leave.size(), Leave) == 0))
    return false;
  // Take locks the same mutex, so this lock must end before the caller goes on to it.
  std::lock_guard<std::mutex> lock(Mutex);
  return Held.count(name) == 0;
}

void TCollector::Hold(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(Mutex);
  Held.insert(names.begin(), names.end());
}

void TCollector::Release(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Held.erase(name);
  }
  ::unlink((Folder + name).c_str());
}

size_t TCollector::Count() {
  std::lock_guard<std::mutex> lock(Mutex);
  return Taken.size();
}

std::vector<TTaken> TCollector::Since(size_t from) {
  std::lock_guard<std::mutex> lock(Mutex);
  // A start beyond the end would make an invalid iterator range.
  if (from >= Taken.size()) return {};
  return std::vector<TTaken>(Taken.begin() + static_cast<long>(from), Taken.end());
}

void TCollector::Take(const std::string& name, BenchTime seen) {
  std::string path = Folder + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // taken already (a rescan after an overflow)
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  ::unlink(path.c_str());
  TTaken taken{seen, name, {}, {}};
  // The 2 is the closing CR LF: a file of 107 bytes has a payload of 5. A shorter file still adds
  // a record, with action and payload empty.
  if (data.size() >= kHeaderSize + 2) {
    taken.Action = Trim(data.substr(kActionColumn, kColumnWidth));
    taken.Payload = data.substr(kHeaderSize, data.size() - kHeaderSize - 2);
  }
  // Locked only for the append, so that waiters are not held up by the file work above.
  std::lock_guard<std::mutex> lock(Mutex);
  Taken.push_back(std::move(taken));
  Changed.notify_all();
}

void TCollector::TakeAll(BenchTime seen) {
  // Names are gathered first, so files are removed only after the directory has been read and
  // closed.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(Folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_type == DT_REG && Wanted(entry->d_name)) names.push_back(entry->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) Take(name, seen);
}
