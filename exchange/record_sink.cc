/*
 * Raises the written mark, then wakes the producer under the lock that Detach takes.
 */
#include "exchange/record_sink.h"

void TSinkNotice::MarkWritten(uint64_t seq) {
  uint64_t old = WrittenSeq.load(std::memory_order_relaxed);
  // A lower seq leaves the mark as it is.
  while (old < seq && !WrittenSeq.compare_exchange_weak(old, seq, std::memory_order_acq_rel)) {
  }
  Notify();
}

void TSinkNotice::Notify() {
  TLock lock(Lock);
  if (WakeProducer) WakeProducer();
}

void TSinkNotice::Detach() {
  TLock lock(Lock);
  WakeProducer = nullptr;
}
