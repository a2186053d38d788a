/*
 * Holds what lines have in common: Send notes how each write ended and Failed why the line failed,
 * both kept until TakeWriteEnds and TakeFailure move them out, while Wait passes to the waiter
 * given to Bind.
 */
#include "channels/core/channel_line.h"

#include <utility>

namespace {

const char kUnableToConnect[] = "Unable to connect";

}  // namespace

std::string TChannelLine::GetConnectFailure(TActionKind& action) {
  action = akError;
  return kUnableToConnect;
}

void TChannelLine::Send(const std::string& bytes, TTicket ticket) {
  // Ok starts false, so a Write that throws leaves an end marked as not written.
  TWriteEnd end{std::move(ticket), bytes.size(), false};
  try {
    end.Ok = Write(bytes);
  } catch (...) {
    // Ended as not written; the thrown error is the channel's to report.
    Ended.push_back(std::move(end));
    throw;
  }
  Ended.push_back(std::move(end));
}

void TChannelLine::TakeWriteEnds(std::vector<TWriteEnd>& ends) {
  for (TWriteEnd& end : Ended) ends.push_back(std::move(end));
  Ended.clear();
}

void TChannelLine::Wait(unsigned ms, bool /*reading*/) { IdleWait(ms); }

void TChannelLine::Bind(std::function<bool()> cancelled, std::function<void(unsigned)> idleWait) {
  CancelledTest = std::move(cancelled);
  IdleWaiter = std::move(idleWait);
}

// Clears the failure as it is read, so each is told once.
TLineFailure TChannelLine::TakeFailure() { return std::exchange(Failure, TLineFailure()); }

void TChannelLine::Failed(TLineFailure::TKind kind, std::string reason) {
  Failure.Kind = kind;
  Failure.Reason = std::move(reason);
}

void TChannelLine::IdleWait(unsigned ms) const {
  // With no waiter bound, this returns at once.
  if (IdleWaiter) IdleWaiter(ms);
}
