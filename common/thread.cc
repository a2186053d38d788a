/*
 * Runs Execute on a std::thread that Resume starts and WaitFor joins. Ending is cooperative:
 * Terminate only raises a flag and wakes the thread, and Execute must look at Terminated and
 * return.
 */
#include "common/thread.h"

#include <cstdio>
#include <exception>

namespace {
std::atomic<int> live_threads{0};
}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  // The owner joins the thread before destroying it.  Joining here as a last
  // resort keeps the process from aborting on a joinable std::thread.
  if (Worker.joinable()) {
    Terminate();
    Worker.join();
  }
}

void TThread::Resume() {
  std::lock_guard<std::mutex> lock(StateMutex);
  if (Running) return;
  Running = true;
  // Counted before the thread starts, so that the decrement in Run cannot come first.
  live_threads.fetch_add(1);
  Worker = std::thread([this] { Run(); });
}

void TThread::Terminate() {
  // The flag goes up before the wake; in the other order the thread could wake, find no request
  // and wait again.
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
    if (!Running) return;
  }
  // Joined without StateMutex, so Started does not block meanwhile. A thread that calls this on
  // itself skips the join, which could never end.
  if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id()) Worker.join();
}

bool TThread::Started() const {
  std::lock_guard<std::mutex> lock(StateMutex);
  return Running;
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
  Done.store(true, std::memory_order_release);
  live_threads.fetch_sub(1);
}
