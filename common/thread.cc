#include "common/thread.h"

#include <cstdio>
#include <exception>

namespace {
std::atomic<int> live_threads{0};
}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  // A self-freeing thread detaches before it deletes itself; any other
  // thread must have been joined by its owner.  Joining here as a last
  // resort keeps the process from aborting on a joinable std::thread.
  if (Worker.joinable()) {
    if (Worker.get_id() == std::this_thread::get_id()) {
      Worker.detach();
    } else {
      Terminate();
      Worker.join();
    }
  }
}

void TThread::Resume() {
  std::lock_guard<std::mutex> lock(StateMutex);
  if (Started) return;
  Started = true;
  live_threads.fetch_add(1);
  Worker = std::thread([this] { Run(); });
}

void TThread::Terminate() {
  // A thread that frees itself may end as soon as it sees the flag.  Run
  // takes StateMutex before it deletes the object, so holding it here keeps
  // the object alive until the wake is done.
  std::lock_guard<std::mutex> lock(StateMutex);
  TerminateRequested.store(true, std::memory_order_release);
  Wake();
}

void TThread::Wake() {
  WakeEvent.Set();
  OnWake();
}

void TThread::WaitFor() {
  {
    std::lock_guard<std::mutex> lock(StateMutex);
    if (!Started) return;
  }
  if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id()) Worker.join();
}

void TThread::SetFreeOnTerminate(bool free) {
  std::lock_guard<std::mutex> lock(StateMutex);
  FreeOnTerminate = free;
}

int TThread::LiveCount() { return live_threads.load(); }

void TThread::OnUncaught(const std::string& message) {
  std::fprintf(stderr, "thread ended by an exception: %s\n", message.c_str());
}

bool TThread::WaitForWork(unsigned ms) {
  if (Terminated()) return true;
  return WakeEvent.Wait(ms);
}

void TThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    OnUncaught(e.what());
  } catch (...) {
    OnUncaught("unknown exception");
  }
  bool free;
  {
    std::lock_guard<std::mutex> lock(StateMutex);
    free = FreeOnTerminate;
    Done.store(true, std::memory_order_release);
  }
  if (free) {
    Worker.detach();
    delete this;
  }
  live_threads.fetch_sub(1);
}
