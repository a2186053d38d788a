#pragma once

#include <mutex>

#include "common/thread_annotations.h"

// A critical section: a thin wrapper over std::mutex so that the
// thread-safety annotations can be attached.
class CAPABILITY("mutex") TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() ACQUIRE() { Mutex.lock(); }
  void Leave() RELEASE() { Mutex.unlock(); }

 private:
  std::mutex Mutex;
};

// Holds a critical section for the lifetime of the object.
class SCOPED_CAPABILITY TLock {
 public:
  explicit TLock(TCriticalSection& section) ACQUIRE(section) : Section(section) {
    Section.Enter();
  }
  ~TLock() RELEASE() { Section.Leave(); }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

 private:
  TCriticalSection& Section;
};
