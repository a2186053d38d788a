/*
 * Offers the driver the untaken tail of the buffer, try after try, summing what each took.
 */
#include "channels/serial/comm_write.h"

#include "channels/serial/comm.h"

int WriteInTries(const char* buffer, int size,
                 const std::function<TWriteTry(const char* bytes, int count)>& tryWrite,
                 const std::function<bool()>& giveUp) {
  int total = 0;
  while (total < size) {
    TWriteTry result = tryWrite(buffer + total, size - total);
    // Bytes taken so far go unreported: 5 taken, then a failure, still answers only
    // kCommWriteFailed.
    if (result.End == TWriteTry::TEnd::kFailed) return kCommWriteFailed;
    total += static_cast<int>(result.Taken);
    if (total < size && giveUp && giveUp()) break;
  }
  return total;
}
