#include "channels/core/channel_line.h"

#include <utility>

namespace {

const char kUnableToConnect[] = "Unable to connect";

}  // namespace

std::string TChannelLine::GetConnectFailure(TActionKind& action) {
  action = akError;
  return kUnableToConnect;
}

void TChannelLine::Wait(unsigned ms, bool /*reading*/) { IdleWait(ms); }

void TChannelLine::Bind(std::function<bool()> cancelled, std::function<void(unsigned)> idleWait) {
  CancelledTest = std::move(cancelled);
  IdleWaiter = std::move(idleWait);
}

void TChannelLine::IdleWait(unsigned ms) const {
  if (IdleWaiter) IdleWaiter(ms);
}
