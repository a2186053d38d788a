#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "common/event.h"

// A thread object in the manner the service is written against: created
// suspended, started by Resume, asked to end by Terminate and joined by
// WaitFor.  Its owner destroys it, after WaitFor; a thread never frees
// itself.
//
// Execute runs on the new thread.  Whatever escapes it is caught at the
// thread's entry and handed to OnUncaught, so no thread dies silently.
//
// Thread safety: Resume, WaitFor and the destructor are called by the owner;
// Terminate, Terminated and Wake may be called from any thread.
class TThread {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread.  Calling it again does nothing.
  void Resume();
  // Asks the thread to end: sets the flag that Terminated answers and wakes
  // the thread's waits (Wake).
  void Terminate();
  bool Terminated() const { return TerminateRequested.load(std::memory_order_acquire); }
  // Waits until Execute has returned.  Returns at once for a thread that was
  // never started.
  void WaitFor();
  // True once Resume has started the thread.
  bool Started() const;
  // True once Execute has returned.
  bool Finished() const { return Done.load(std::memory_order_acquire); }

  // Ends an early wait of the thread (see WaitForWork).  Any thread.
  void Wake();

  // Number of threads started by Resume that have not yet ended, in the
  // whole process.
  static int LiveCount();

 protected:
  virtual void Execute() = 0;
  // Called on the thread with the message of anything that escaped Execute.
  // The default writes it to standard error.
  virtual void OnUncaught(const std::string& message);
  // Called by Wake after the thread's own event is set; kinds that wait on
  // something else (a socket) end that wait here.  Any thread.
  virtual void OnWake() {}
  // Waits up to ms milliseconds, or until Wake or Terminate.  Answers true
  // when woken early.
  bool WaitForWork(unsigned ms);

  TEvent WakeEvent;

 private:
  void Run();

  std::thread Worker;
  mutable std::mutex StateMutex;
  bool Running = false;
  std::atomic<bool> TerminateRequested{false};
  std::atomic<bool> Done{false};
};
