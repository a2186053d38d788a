#pragma once

#include "common/string_list.h"

// Takes the record texts that the input file reader found in one pass.
// The channel registry is the router of the service; tests use their own.
class TRouter {
 public:
  virtual ~TRouter() = default;
  // Routes every record text of the batch, in order, on the calling thread.
  virtual void Route(const TStringList& batch) = 0;
};
