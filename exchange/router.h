#pragma once

#include <cstdint>

#include "common/string_list.h"

// Takes the record texts that the input file reader found in one pass.
// The channel registry is the router of the service; tests use their own.
class TRouter {
 public:
  virtual ~TRouter() = default;
  // Routes every record text of the batch, in order, on the calling thread.
  // The journal keeps the texts under the ids firstId, firstId + 1, ...;
  // firstId 0: the batch is not journaled.
  virtual void Route(const TStringList& batch, uint64_t firstId) = 0;
  // Called by the input reader at every pass, files or not (also while it
  // takes none): for work that waits to be tried again.
  virtual void Retry() {}
};
