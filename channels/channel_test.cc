/*
 * Runs the channel loop on its own thread against a fake line and a fake clock, and checks what it
 * reports, writes and hands over. The fake line and the recording output put their events into one
 * trace, so a test can compare the exact order of connects, reports, replies and closes. The
 * fixture creates and configures a channel and starts it with Resume; a test then feeds bytes,
 * queues commands or moves the clock, and waits for the resulting event before its next step. A
 * status request serves as the barrier between steps. The last test checks the error counting of
 * the figures without a thread.
 */
#include "channels/channel.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "channels/fake_channel_test_support.h"
#include "protocols/protocol_test_support.h"
#include "tests/test_support.h"

namespace {

using Events = std::vector<std::string>;

// Status replies expected while the line is down (Status=2) and up (Status=3). They are compared
// as whole strings, so a change to the wording or order of the status text breaks the tests that
// use them.
const char kDownStatus[] = "status:Connected=NO, Status=2, Fake=1";
const char kUpStatus[] = "status:Connected=YES, Status=3, Fake=1";

// Builds a command as it would reach the channel's queue. The number matters where an error text
// quotes it, as in "Invalid Action [CMD#11]"; elsewhere the default will do.
std::unique_ptr<TCommand> Command(TActionKind action, const std::string& payload = "",
                                  int number = 1) {
  auto command = std::make_unique<TCommand>();
  command->Number = number;
  command->ChannelName = "line1";
  command->Action = action;
  command->Payload = payload;
  return command;
}

// Every channel runs against the fake tick source: timers move only when the
// test moves them, and Advance wakes the channel to look at them.
class ChannelTest : public ::testing::Test {
 protected:
  // The channel's thread must be joined while the trace, the output and the ticks it uses still
  // exist.
  void TearDown() override { Stop(); }

  // Ends the channel so far, forgets what it did, and creates and configures
  // a new one from the config parameters; Resume starts it.
  TFakeChannel& Create(const std::string& params) {
    // The old thread is joined before the trace is cleared; otherwise its closing "disconnect"
    // could turn up among the events of the new channel.
    Fresh();
    Channel = std::make_unique<TFakeChannel>(Trace);
    // The fixture owns the channel through a unique_ptr. Left at its default the channel would
    // free itself when it ends, and reset would delete it a second time.
    Channel->SetFreeOnTerminate(false);
    // Lets the fake move the clock from inside a call. Unlike Advance, this does not wake the
    // channel.
    Channel->AdvanceTicks = [this](uint32_t ms) { Ticks.Advance(ms); };
    TCommand config;
    config.ChannelName = "LINE1";
    config.Action = akConfig;
    config.Payload = params;
    // The text that StoreConfig is later expected to append to a list.
    config.Line = "the config record";
    Channel->Configure(config, &Output);
    return *Channel;
  }
  TFakeChannel& Start(const std::string& params) {
    Create(params).Resume();
    return *Channel;
  }
  // Starts a channel and waits until its line is up.
  TFakeChannel& StartConnected(const std::string& params) {
    // EXPECT rather than ASSERT, because the ASSERT macros cannot be used in a function that
    // returns a value. A channel that fails to connect is still returned and the test goes on.
    Start(params);
    EXPECT_TRUE(Wait("report:Connected"));
    return *Channel;
  }
  void Fresh() {
    Stop();
    Trace.Clear();
  }
  // Does nothing without a channel, so it may follow an earlier Stop. Terminate has to come before
  // WaitFor, which would otherwise wait for a thread nobody told to end.
  void Stop() {
    if (!Channel) return;
    Channel->Terminate();
    Channel->WaitFor();
    Channel.reset();
  }

  // The count runs from the last Fresh, not from the previous Wait: to wait for a second
  // "report:Connected" a test must pass 2, or the first one satisfies it at once.
  bool Wait(const std::string& event, int count = 1) {
    return PollUntil([&] { return Trace.Count(event) >= count; });
  }
  // The clock moves first, so that the pass started by the wake already sees the new time.
  void Advance(uint32_t ms) {
    Ticks.Advance(ms);
    Channel->Wake();
  }
  // Asks for the status and answers the reply.  The reply comes in a pass
  // after everything queued or fed before, so it also marks that the channel
  // has looked at those.
  std::string Status() {
    // Noted before the request is queued, so that an older status reply is not taken for the
    // answer and a quick one is not missed. If no reply comes in time the result is empty, which
    // fails the caller's comparison.
    size_t from = Trace.Size();
    Channel->AddAction(Command(akStatus));
    std::string reply;
    PollUntil([&] {
      for (const std::string& event : Trace.Since(from))
        if (event.rfind("status:", 0) == 0) reply = event;
      return !reply.empty();
    });
    return reply;
  }
  // Ends the channel and answers how often it closed its line meanwhile.
  int EndAndCountDisconnects() {
    int before = Channel->DisconnectCalls;
    Channel->Terminate();
    EXPECT_TRUE(WaitEnded());
    // Read after the join, when the thread can no longer change the count.
    return Channel->DisconnectCalls - before;
  }
  // Waits (a bounded while) for the thread to end, and joins it.
  bool WaitEnded() {
    // Polled first because WaitFor has no time limit here: a channel that does not end fails the
    // test instead of blocking it at this point.
    if (!PollUntil([&] { return Channel->Finished(); }, std::chrono::seconds(3))) return false;
    Channel->WaitFor();
    return true;
  }
  // Queues the transmit "a" and holds the channel inside its write, so that
  // the test can queue more behind it.
  bool HoldFirstWrite(TFakeChannel& channel) {
    // Set before the command is queued, or the channel could get through the write unheld. The
    // wait for exactly one started write means that this must be the channel's first.
    channel.HoldWrites = true;
    channel.AddAction(Command(akTransmit, "a"));
    return PollUntil([&] { return channel.WritesStarted.load() == 1; });
  }

  // Members are destroyed in reverse order, so the channel goes before the output, the trace and
  // the ticks it refers to.
  TFakeTicks Ticks;
  TTrace Trace;
  TRecordingOutput Output{Trace};
  std::unique_ptr<TFakeChannel> Channel;
};

// "drop" is given in minutes from 0 to 120 and "reconnect" in seconds from 1 to 300; both are kept
// in milliseconds, so drop=120 gives 120 * 60000 = 7200000. Without a drop time "reconnect" is not
// looked at, which is why reconnect=999 passes beside drop=0. Text that is no number counts as the
// default: 0 for drop, 30 seconds for reconnect. A refused reconnect leaves the drop time already
// stored, as drop=5 with reconnect=0 shows.
TEST_F(ChannelTest, ConfigureReadsDropReconnectAndProtocol) {
  const struct {
    const char* params;
    bool configured;
    int32_t drop;
    int32_t reconnect;
  } cases[] = {
      {"", true, 0, 0},
      {"drop=0|reconnect=999", true, 0, 0},
      {"drop=x", true, 0, 0},
      {"drop=120", true, 7200000, 30000},
      {"drop = 1 | reconnect = 300", true, 60000, 300000},
      {"drop=+2|reconnect=1", true, 120000, 1000},
      {"drop=5|reconnect=x", true, 300000, 30000},
      {"drop=121", false, 0, 0},
      {"drop=-1", false, 0, 0},
      {"drop=5|reconnect=0", false, 300000, 0},
      {"drop=5|reconnect=301", false, 300000, 0},
      {"protocol=basic", true, 0, 0},
      {"protocol=xmodem", false, 0, 0},
      {"drop=121|protocol=basic", false, 0, 0},
  };
  for (const auto& c : cases) {
    TFakeChannel& channel = Create(c.params);
    EXPECT_EQ(c.configured, channel.IsConfigured()) << c.params;
    // A refused configuration leaves no protocol to touch.
    EXPECT_EQ(c.configured, channel.HasProtocol()) << c.params;
    EXPECT_EQ(c.drop, channel.GetDropTimeout()) << c.params;
    EXPECT_EQ(c.reconnect, channel.GetReconnectDelay()) << c.params;
    EXPECT_EQ(Events{}, Trace.Since(0)) << c.params;  // configuring reports nothing
  }

  // The channel here is the one from the last case, whose configuration was refused: it still has
  // its name and its config record. Names match regardless of case.
  EXPECT_EQ("LINE1", Channel->GetName());
  TCommand other;
  other.ChannelName = "line1";
  EXPECT_TRUE(Channel->HasName(other));
  other.ChannelName = "line2";
  EXPECT_FALSE(Channel->HasName(other));
  TStringList saved{"earlier"};
  Channel->StoreConfig(&saved);
  EXPECT_EQ((TStringList{"earlier", "the config record"}), saved);
}

// With drop=1 and reconnect=2 the two delays can be told apart: a failed connect or a lost line is
// tried again after 1 second, a drop after 2. Only the first failure of a series gives an error;
// the later ones show in the trace as "connect failed" alone.
TEST_F(ChannelTest, FailureIsReportedOncePerSeries) {
  TFakeChannel& channel = Create("drop=1|reconnect=2");
  channel.ConnectOk = false;
  channel.Resume();
  ASSERT_TRUE(Wait("error:Unable to connect"));
  EXPECT_EQ(kDownStatus, Status());
  for (int attempt = 2; attempt <= 3; ++attempt) {
    Advance(1000);
    ASSERT_TRUE(Wait("connect failed", attempt));
  }
  channel.ConnectOk = true;
  Advance(1000);
  ASSERT_TRUE(Wait("report:Connected"));
  EXPECT_EQ(kUpStatus, Status());

  // A lost line starts a new series.
  channel.Lose();
  ASSERT_TRUE(Wait("report:Disconnected"));
  channel.ConnectOk = false;
  Advance(1000);
  ASSERT_TRUE(Wait("error:Unable to connect", 2));
  channel.ConnectOk = true;
  Advance(1000);
  ASSERT_TRUE(Wait("report:Connected", 2));

  // So does a drop; the reconnect delay is 2 seconds.
  Advance(60000);
  ASSERT_TRUE(Wait("report:Dropped for timeout"));
  channel.ConnectOk = false;
  // One millisecond short of the 2 seconds. The status reply proves that the channel looked at the
  // clock and stayed down, so the next millisecond is what sets off the connect.
  Advance(1999);
  EXPECT_EQ(kDownStatus, Status());
  Advance(1);
  ASSERT_TRUE(Wait("error:Unable to connect", 3));

  // The order matters as well as the counts: a lost or dropped line is reported before it is
  // closed, and the second and third failed attempts have no error after them.
  EXPECT_EQ((Events{"connect failed", "error:Unable to connect", kDownStatus,
                    "connect failed", "connect failed", "connect", "report:Connected", kUpStatus,
                    "report:Disconnected", "disconnect", "connect failed",
                    "error:Unable to connect", "connect", "report:Connected",
                    "report:Dropped for timeout", "disconnect", kDownStatus, "connect failed",
                    "error:Unable to connect"}),
            Trace.Since(0));
  // Output carries the name as configured, not the lower-case spelling used in the commands.
  for (const std::string& name : Output.Channels.Since(0)) EXPECT_EQ("LINE1", name);
}

TEST_F(ChannelTest, DropTimeoutCountsOnlyCompleteMessages) {
  TFakeChannel& channel = StartConnected("drop=1");
  // Bytes that never complete a line do not hold the drop off.
  Advance(30000);
  channel.Feed("no end yet");
  // Makes sure the bytes were read at 30 seconds, before the clock moves on. The drop at 60
  // seconds then shows that they did not restart the timer.
  EXPECT_EQ(kUpStatus, Status());
  Advance(30000);
  ASSERT_TRUE(Wait("report:Dropped for timeout"));

  // A complete message does; the reconnect delay defaults to 30 seconds.
  Advance(29999);
  EXPECT_EQ(kDownStatus, Status());
  Advance(1);
  ASSERT_TRUE(Wait("report:Connected", 2));
  Advance(30000);
  channel.Feed("line\r");
  ASSERT_TRUE(Wait("received:line"));
  // The message came 30 seconds after the connect, so this reaches 89999 ms on the line without a
  // drop. The timer therefore runs from the message, and one more millisecond completes its 60000.
  Advance(59999);
  EXPECT_EQ(kUpStatus, Status());
  Advance(1);
  ASSERT_TRUE(Wait("report:Dropped for timeout", 2));
}

// The protocol's reply is written before the messages are handed on, and the replies for one read
// go out in a single write: the 0x05 and the two frames give three 0x06 together. Without a
// protocol, a line end of two characters yields no empty message, and 700 characters without a
// line end come as pieces of 200, 200, 200 and 100.
TEST_F(ChannelTest, ReceivedMessagesFollowTheProtocolReply) {
  const std::string ack = Bytes({0x06});
  const struct {
    const char* params;
    std::string bytes;
    Events events;
  } cases[] = {
      {"", "one\r\ntwo\r\n", {"received:one", "received:two"}},
      {"protocol=basic",
       Bytes({0x05, 0x02, 0x31, 0x03, 0x00, 0x02, 0x32, 0x03, 0x00}),
       {"write:" + ack + ack + ack, "received:1", "received:2"}},
      {"protocol=basic", Bytes({0x05}), {"write:" + ack}},
      // More than one read's worth arrives whole and in order.
      {"", std::string(700, 'a') + "\r" + std::string(10, 'b') + "\r",
       {"received:" + std::string(200, 'a'), "received:" + std::string(200, 'a'),
        "received:" + std::string(200, 'a'), "received:" + std::string(100, 'a'),
        "received:" + std::string(10, 'b')}},
  };
  for (const auto& c : cases) {
    TFakeChannel& channel = StartConnected(c.params);
    size_t from = Trace.Size();
    channel.Feed(c.bytes);
    ASSERT_TRUE(PollUntil([&] { return Trace.Size() >= from + c.events.size(); })) << c.params;
    // Any surplus event from the fed bytes would stand before this reply, so the exact comparison
    // below also catches messages too many.
    EXPECT_EQ(kUpStatus, Status());
    Events events = Trace.Since(from);
    events.pop_back();  // the status reply
    EXPECT_EQ(c.events, events) << c.params;
  }
}

// The suffix is added before the frame is built, so the check covers it: "AB" with "\n\r" is
// framed as "AB\n\r".
TEST_F(ChannelTest, TransmitFramesThePayload) {
  const struct {
    const char* params;
    const char* suffix;
    bool lrc0;
    std::string bytes;
  } cases[] = {
      {"", "", false, "AB"},
      {"", "\r\n", false, "AB\r\n"},
      {"", "\n\r", true, LrcFrame("AB\n\r")},
      {"protocol=basic", "", false, LrcFrame("AB")},
      // Wrapped twice: once for the option, once by the protocol.
      {"protocol=basic", "\r", true, LrcFrame(LrcFrame("AB\r"))},
  };
  for (const auto& c : cases) {
    TFakeChannel& channel = StartConnected(c.params);
    auto command = Command(akTransmit, "AB");
    command->Suffix = c.suffix;
    command->Lrc0 = c.lrc0;
    channel.AddAction(std::move(command));
    EXPECT_TRUE(Wait("write:" + c.bytes)) << c.params << " " << c.lrc0;
  }
  EXPECT_EQ(0, Trace.Count("error:Transmit"));
}

TEST_F(ChannelTest, TransmitErrorWhenTheLineCannotTakeIt) {
  const struct {
    const char* name;
    const char* params;
    bool connect;
    bool writeOk;
    const char* first;  // what to wait for before transmitting: connecting drops the queue
    const char* status;
  } cases[] = {
      {"line down", "", false, true, "error:Unable to connect", kDownStatus},
      {"write fails", "", true, false, "report:Connected", kUpStatus},
      {"configuration refused", "drop=121", true, true, nullptr, kDownStatus},
  };
  for (const auto& c : cases) {
    TFakeChannel& channel = Create(c.params);
    channel.ConnectOk = c.connect;
    channel.WriteOk = c.writeOk;
    channel.Resume();
    // A refused configuration makes no connect attempt, so there is no event to wait for and no
    // connect that could clear the queue.
    if (c.first) {
      ASSERT_TRUE(Wait(c.first)) << c.name;
    }
    channel.AddAction(Command(akTransmit, "AB"));
    ASSERT_TRUE(Wait("error:Transmit")) << c.name;
    // The state is unchanged and the channel goes on.
    EXPECT_EQ(c.status, Status()) << c.name;
    // The status request was queued behind the transmit and has been answered, so a second try of
    // the transmit would have shown by now.
    EXPECT_EQ(1, Trace.Count("error:Transmit")) << c.name;
    EXPECT_EQ(0, Trace.Count("write:AB")) << c.name;
  }
}

// A running channel accepts transmit and status alone; even akConfig is refused, since configuring
// goes through Configure before the start. The numbers 11 to 16 show that each command is answered
// once and in queue order.
TEST_F(ChannelTest, OtherActionsAreInvalid) {
  TFakeChannel& channel = StartConnected("");
  const TActionKind actions[] = {akReceived, akFileTx, akFileRx, akReport, akError, akConfig};
  int number = 11;
  for (TActionKind action : actions) channel.AddAction(Command(action, "x", number++));
  ASSERT_TRUE(Wait("error:Invalid Action [CMD#16]"));
  EXPECT_EQ((Events{"connect", "report:Connected", "error:Invalid Action [CMD#11]",
                    "error:Invalid Action [CMD#12]", "error:Invalid Action [CMD#13]",
                    "error:Invalid Action [CMD#14]", "error:Invalid Action [CMD#15]",
                    "error:Invalid Action [CMD#16]"}),
            Trace.Since(0));
}

// Commands queued before the line comes up vanish without an answer: neither an "error:Transmit"
// for the stale transmit nor a reply to the first status request. The one status in the trace was
// asked for after the connect.
TEST_F(ChannelTest, ConnectingDropsTheQueue) {
  TFakeChannel& channel = Create("");
  channel.AddAction(Command(akTransmit, "stale"));
  channel.AddAction(Command(akStatus));
  channel.Resume();
  ASSERT_TRUE(Wait("report:Connected"));
  EXPECT_EQ(kUpStatus, Status());
  EXPECT_EQ((Events{"connect", "report:Connected", kUpStatus}), Trace.Since(0));
}

TEST_F(ChannelTest, RefusedConfigurationNeverConnectsButAnswers) {
  TFakeChannel& channel = Create("drop=-1");
  channel.AddAction(Command(akStatus));  // kept: no connect clears it
  channel.Resume();
  ASSERT_TRUE(Wait(kDownStatus));
  // Moves the clock 15 seconds in all, far beyond the 1 second after which a failed connect would
  // be tried again.
  for (int i = 0; i < 3; ++i) {
    Advance(5000);
    EXPECT_EQ(kDownStatus, Status());
  }
  EXPECT_EQ(0, channel.ConnectCalls.load());
}

// The thread closes its line once on the way out whatever the state, even if no connect succeeded.
// The clock stands still while it ends, so no pending timer can be what lets it go.
TEST_F(ChannelTest, EndsPromptlyInEveryStateAndClosesTheLineOnce) {
  const struct {
    const char* name;
    const char* params;
    std::function<void(TFakeChannel&)> bringAbout;
  } cases[] = {
      {"connecting", "",
       [&](TFakeChannel& c) {
         // Keeps the channel inside Connect, so the end has to reach it there and not at the top
         // of the loop.
         c.BlockConnect = true;
         c.Resume();
         ASSERT_TRUE(PollUntil([&] { return c.ConnectCalls.load() == 1; }));
       }},
      {"waiting after a failed connect", "",
       [&](TFakeChannel& c) {
         c.ConnectOk = false;
         c.Resume();
         ASSERT_TRUE(Wait("error:Unable to connect"));
       }},
      {"connected", "drop=120",
       [&](TFakeChannel& c) {
         c.Resume();
         ASSERT_TRUE(Wait("report:Connected"));
       }},
      {"waiting after a lost line", "",
       [&](TFakeChannel& c) {
         c.Resume();
         ASSERT_TRUE(Wait("report:Connected"));
         c.Lose();
         ASSERT_TRUE(Wait("report:Disconnected"));
       }},
      {"configuration refused", "drop=121",
       [&](TFakeChannel& c) {
         c.Resume();
         EXPECT_EQ(kDownStatus, Status());
       }},
  };
  for (const auto& c : cases) {
    c.bringAbout(Create(c.params));
    EXPECT_EQ(1, EndAndCountDisconnects()) << c.name;
  }
}

// An exception while reading is treated like a lost line, except that the exception text takes the
// place of "Disconnected": the line is closed, the status is down, and a connect follows after 1
// second.
TEST_F(ChannelTest, ExceptionInAPassIsReportedAndTheLoopGoesOn) {
  const struct {
    int kind;
    const char* report;
  } cases[] = {
      {TFakeChannel::kThrowStd, "error:TChannel exception [boom]"},
      {TFakeChannel::kThrowOther, "error:TChannel exception [unknown exception]"},
  };
  for (const auto& c : cases) {
    TFakeChannel& channel = StartConnected("");
    channel.ThrowOnRead = c.kind;
    channel.Feed("");
    ASSERT_TRUE(Wait(c.report));
    EXPECT_EQ(kDownStatus, Status());
    Advance(1000);
    ASSERT_TRUE(Wait("report:Connected", 2));
    EXPECT_EQ((Events{"connect", "report:Connected", c.report, "disconnect", kDownStatus,
                      "connect", "report:Connected"}),
              Trace.Since(0));
  }
}

// The command has left the queue for good before it is carried out. Were it kept, a write that
// throws would be repeated in pass after pass; the count of started writes staying at 1 rules that
// out.
TEST_F(ChannelTest, CommandThatThrowsIsNotTriedAgain) {
  TFakeChannel& channel = StartConnected("");
  channel.ThrowOnWrite = true;
  channel.AddAction(Command(akTransmit, "AB"));
  ASSERT_TRUE(Wait("error:TChannel exception [write boom]"));
  channel.ThrowOnWrite = false;
  EXPECT_EQ(kDownStatus, Status());
  EXPECT_EQ(1, channel.WritesStarted.load());
}

TEST_F(ChannelTest, QueuedTransmitEndsTheWaitAtOnce) {
  TFakeChannel& channel = StartConnected("");
  // Idle on an open line, the channel looks at it about once a second, not
  // every few milliseconds.
  int reads = channel.ReadCalls;
  // Real time, because the idle wait does not run on the fake clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One read may fall into these 200 ms if the idle second happens to end there. A loop looking
  // every 10 ms would make about 20.
  EXPECT_LE(channel.ReadCalls - reads, 1);
  // A transmit does not wait for the end of that second.
  channel.AddAction(Command(akTransmit, "now"));
  EXPECT_TRUE(PollUntil([&] { return Trace.Count("write:now") == 1; },
                        std::chrono::milliseconds(900)));
}

// Finish lets queued commands run until the queue is empty or the limit on the fake clock is used
// up. With a cost of 60 and a limit of 100, "a" ends at 60 and "b" may still start; it ends at
// 120, so "c" is answered with an error instead of being written.
TEST_F(ChannelTest, FinishWorksOffTheQueueWithinTheLimit) {
  const struct {
    unsigned limit;
    uint32_t writeCost;
    Events events;
  } cases[] = {
      // No pause between passes: the fake clock stands still and the queue is
      // still worked off.
      {2000, 0, {"write:a", "write:b", kUpStatus, "write:c", "disconnect"}},
      // Two writes of 60 ms use up 100 ms; the status left is dropped, the
      // transmit left is answered.
      {100, 60, {"write:a", "write:b", "error:Transmit", "disconnect"}},
  };
  for (const auto& c : cases) {
    TFakeChannel& channel = StartConnected("");
    channel.WriteCostMs = c.writeCost;
    ASSERT_TRUE(HoldFirstWrite(channel));
    channel.AddAction(Command(akTransmit, "b"));
    channel.AddAction(Command(akStatus));
    channel.AddAction(Command(akTransmit, "c"));
    // Called while "a" is still held, so that the limit covers the whole queue and the thread
    // cannot run ahead of it.
    channel.Finish(c.limit);
    channel.HoldWrites = false;
    ASSERT_TRUE(WaitEnded());
    Events expected{"connect", "report:Connected"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(expected, Trace.Since(0)) << c.limit;
  }
}

TEST_F(ChannelTest, FinishDoesNotReconnect) {
  TFakeChannel& channel = Create("");
  channel.ConnectOk = false;
  channel.Resume();
  ASSERT_TRUE(Wait("error:Unable to connect"));
  // A connect would succeed from here on, so a reconnect during Finish could not go unnoticed.
  // Until the clock moves none is due, and the commands queued next are not cleared by one.
  channel.ConnectOk = true;
  ASSERT_TRUE(HoldFirstWrite(channel));  // the line is down: it fails once let go
  channel.AddAction(Command(akTransmit, "b"));
  channel.AddAction(Command(akStatus));
  channel.Finish(60000);
  // No wake is needed, since the channel is held in its write. The 5 seconds pass the 1 second
  // retry but stay well below the limit of 60.
  Ticks.Advance(5000);  // past the reconnect wait
  channel.HoldWrites = false;
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(1, channel.ConnectCalls.load());
  // One for the held "a" and one for "b", both tried on the line that is down.
  EXPECT_EQ(2, Trace.Count("error:Transmit"));
  EXPECT_EQ(1, Trace.Count("disconnect"));
  EXPECT_EQ(0, Trace.Count("report:Connected"));
}

TEST_F(ChannelTest, FinishWithNothingQueuedEndsAtOnce) {
  TFakeChannel& channel = StartConnected("");
  // The clock does not move in this test, so the limit cannot run out: the end has to come from
  // the empty queue.
  channel.Finish(60000);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ((Events{"connect", "report:Connected", "disconnect"}), Trace.Since(0));
}

// The channel is not given to the fixture, because it deletes itself at the end of its thread.
// After Terminate the pointer must not be used; the flag lives outside the channel so that it can
// still be read.
TEST_F(ChannelTest, FreesItselfWhenEndedByDefault) {
  std::atomic<bool> destroyed{false};
  auto* channel = new TFakeChannel(Trace);
  channel->Destroyed = &destroyed;
  TCommand config;
  config.ChannelName = "LINE1";
  channel->Configure(config, &Output);
  channel->Resume();
  ASSERT_TRUE(Wait("report:Connected"));
  channel->Terminate();
  ASSERT_TRUE(PollUntil([&] { return destroyed.load(); }));
  EXPECT_EQ(1, Trace.Count("disconnect"));
}

TEST_F(ChannelTest, FiguresFollowTheLineAndTheQueue) {
  TFakeChannel& channel = StartConnected("");
  auto figures = [&] { return channel.GetFigures()->Snapshot(); };
  EXPECT_EQ("LINE1", figures().Name);
  EXPECT_TRUE(figures().Up);
  EXPECT_EQ(1u, figures().Connects);
  EXPECT_EQ(1u, figures().Reports["Connected"]);

  // Commands held behind a write show as queued.
  ASSERT_TRUE(HoldFirstWrite(channel));
  channel.AddAction(Command(akTransmit, "b"));
  channel.AddAction(Command(akTransmit, "c"));
  // The command being written counts as queued until it is done: "a" in the write plus "b" and "c"
  // behind it.
  EXPECT_EQ(3u, figures().Queued);
  channel.HoldWrites = false;
  ASSERT_TRUE(Wait("write:c"));
  // Polled, because the write shows in the trace before the command is taken off the count.
  EXPECT_TRUE(PollUntil([&] { return figures().Queued == 0; }));

  channel.AddAction(Command(akTransmit, "AB"));
  ASSERT_TRUE(Wait("write:AB"));
  channel.Feed("one\r\ntwo\r\n");
  ASSERT_TRUE(Wait("received:two"));
  channel.WriteOk = false;
  channel.AddAction(Command(akTransmit, "lost"));
  ASSERT_TRUE(Wait("error:Transmit"));
  channel.AddAction(Command(akFileTx, "", 7));
  ASSERT_TRUE(Wait("error:Invalid Action [CMD#7]"));
  TChannelFigures::TSnapshot s = figures();
  // Successful transmits are "a", "b", "c" and "AB", which make 1 + 1 + 1 + 2 = 5 bytes; the
  // failed "lost" adds to neither figure. Bytes received include the line ends, so the two
  // messages come to 10.
  EXPECT_EQ(4u, s.Transmits);
  EXPECT_EQ(5u, s.BytesOut);
  EXPECT_GT(s.LastTransmitMs, 0);
  EXPECT_EQ(2u, s.MessagesReceived);
  EXPECT_EQ(10u, s.BytesIn);
  EXPECT_GT(s.LastReceivedMs, 0);
  EXPECT_EQ(1u, s.TransmitErrors);
  // Errors are counted by kind, without the command number; the last error keeps its full text.
  EXPECT_EQ((std::map<std::string, uint64_t>{{"Invalid Action", 1}, {"Transmit", 1}}), s.Errors);
  EXPECT_EQ("Invalid Action [CMD#7]", s.LastError);

  channel.Lose();
  ASSERT_TRUE(Wait("report:Disconnected"));
  // A snapshot does not follow later changes, so a new one is taken after the loss.
  s = figures();
  EXPECT_FALSE(s.Up);
  EXPECT_EQ(1u, s.Disconnects);
  EXPECT_EQ(1u, s.Reports["Disconnected"]);
}

// The kinds are limited so that varying error texts cannot make the map grow without end. With a
// limit of 16 the loop reports kinds 0 to 18: the first 16 get entries of their own, and 16, 17
// and 18 are counted together as "other", which makes 17 entries. The last error is still kept
// word for word.
TEST(ChannelFigures, ErrorKindsAreTheTextBeforeTheObjectAndLimited) {
  EXPECT_EQ("Invalid Action", TChannelFigures::ErrorKind("Invalid Action [CMD#4]"));
  EXPECT_EQ("Unable to connect", TChannelFigures::ErrorKind("Unable to connect"));
  TChannelFigures figures("A", "serial");
  for (size_t i = 0; i < TChannelFigures::kErrorKindLimit + 3; ++i)
    figures.Reported(akError, "kind " + std::to_string(i) + " [x]");
  TChannelFigures::TSnapshot s = figures.Snapshot();
  EXPECT_EQ(TChannelFigures::kErrorKindLimit + 1, s.Errors.size());
  EXPECT_EQ(3u, s.Errors["other"]);
  EXPECT_EQ("kind 18 [x]", s.LastError);
}

}  // namespace
