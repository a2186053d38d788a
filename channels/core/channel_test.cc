#include "channels/core/channel.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "exchange/journal.h"
#include "protocols/protocol_test_support.h"
#include "tests/support/fake_channel.h"
#include "tests/test_support.h"

namespace {

using Events = std::vector<std::string>;

const char kDownStatus[] = "status:Connected=NO, Status=2, Fake=1";
const char kUpStatus[] = "status:Connected=YES, Status=3, Fake=1";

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
// test moves them, and Advance wakes the channel to look at them.  The rules
// of the engine have tables of their own; these tests are about the thread:
// its waits, its end, and what it does with what the line and the engine say.
class ChannelTest : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // Ends the channel so far, forgets what it did, and creates and configures
  // a new one from the config parameters; Resume starts it.
  TFakeLine& Create(const std::string& params) {
    Fresh();
    Fake = std::make_unique<TFakeChannel>(Trace);
    Channel = Fake->Channel.get();
    Fake->Line->AdvanceTicks = [this](uint32_t ms) { Ticks.Advance(ms); };
    TCommand config;
    config.Number = 3;
    config.ChannelName = "LINE1";
    config.Action = akConfig;
    config.Payload = params;
    config.Line = "the config record";
    Channel->Configure(config, &Output, Journal.get());
    return *Fake->Line;
  }
  TFakeLine& Start(const std::string& params) {
    TFakeLine& line = Create(params);
    Channel->Resume();
    return line;
  }
  // Starts a channel and waits until its line is up.
  TFakeLine& StartConnected(const std::string& params) {
    TFakeLine& line = Start(params);
    EXPECT_TRUE(Wait("report:Connected"));
    return line;
  }
  void Fresh() {
    Stop();
    Trace.Clear();
  }
  void Stop() {
    if (!Fake) return;
    Channel->Terminate();
    Channel->WaitFor();
    Fake.reset();
    Channel = nullptr;
  }

  // Queues a command with a ticket of the test's journal (OpenJournal), or
  // one that is not journaled.
  void Queue(TActionKind action, const std::string& payload = "", int number = 1) {
    TTicket ticket = Journal ? TTicket(Journal.get(), NextId++, number)
                             : TTicket::Unjournaled(number);
    Channel->AddAction(Command(action, payload, number), std::move(ticket));
  }
  // A journal that has taken kJournaled commands, whose tickets Queue hands
  // out from now on; channels created afterwards flush it.
  static constexpr size_t kJournaled = 16;
  void OpenJournal() {
    Fresh();
    Journal.reset();
    TJournalRecovery found;
    Journal = std::make_unique<TJournal>(Scratch.Path() + std::to_string(++Journals), found);
    Journal->Start();
    NextId = Journal->Accept({}, TStringList(kJournaled, "a command"));
    FirstId = NextId;
  }
  // Commands given a ticket of the journal and not finished.
  size_t Unfinished() const { return Journal->OpenCount() - (kJournaled - (NextId - FirstId)); }

  bool Wait(const std::string& event, int count = 1) {
    return PollUntil([&] { return Trace.Count(event) >= count; });
  }
  void Advance(uint32_t ms) {
    Ticks.Advance(ms);
    Channel->Wake();
  }
  void Feed(const std::string& bytes) {
    Fake->Line->Feed(bytes);
    Channel->Wake();
  }
  void Lose() {
    Fake->Line->Lose();
    Channel->Wake();
  }
  // Asks for the status and answers the reply.  The reply comes in a pass
  // after everything queued or fed before, so it also marks that the channel
  // has looked at those.
  std::string Status() {
    size_t from = Trace.Size();
    Queue(akStatus);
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
    int before = Fake->Line->DisconnectCalls;
    Channel->Terminate();
    EXPECT_TRUE(WaitEnded());
    return Fake->Line->DisconnectCalls - before;
  }
  // Waits (a bounded while) for the thread to end, and joins it.
  bool WaitEnded() {
    if (!PollUntil([&] { return Channel->Finished(); }, std::chrono::seconds(3))) return false;
    Channel->WaitFor();
    return true;
  }
  // Queues the transmit "a" and holds the channel inside its write, so that
  // the test can queue more behind it.
  bool HoldFirstWrite(TFakeLine& line) {
    line.HoldWrites = true;
    Queue(akTransmit, "a");
    return PollUntil([&] { return line.WritesStarted.load() == 1; });
  }

  TScratchFolder Scratch;
  std::unique_ptr<TJournal> Journal;
  int Journals = 0;
  uint64_t FirstId = 0;
  uint64_t NextId = 0;
  TFakeTicks Ticks;
  TTrace Trace;
  TRecordingOutput Output{Trace};
  std::unique_ptr<TFakeChannel> Fake;
  TChannel* Channel = nullptr;
};

TEST_F(ChannelTest, ConfigureNamesTheChannelAndKeepsItsRecord) {
  Create("");
  EXPECT_TRUE(Channel->IsConfigured());
  EXPECT_EQ("LINE1", Channel->GetName());
  TCommand other;
  other.ChannelName = "line1";
  EXPECT_TRUE(Channel->HasName(other));
  other.ChannelName = "line2";
  EXPECT_FALSE(Channel->HasName(other));
  TStringList saved{"earlier"};
  Channel->StoreConfig(&saved);
  EXPECT_EQ((TStringList{"earlier", "the config record"}), saved);
  EXPECT_EQ(Events{}, Trace.Since(0));  // configuring reports nothing

  // A kind that refuses its own parameters is reported; a refused base
  // configuration is not (the kind is then not asked).
  Create("refuse=yes");
  EXPECT_FALSE(Channel->IsConfigured());
  EXPECT_EQ(Events{"error:Configuration parameters error [CMD#3]"}, Trace.Since(0));
  Create("drop=121|refuse=yes");
  EXPECT_FALSE(Channel->IsConfigured());
  EXPECT_EQ(Events{}, Trace.Since(0));
}

TEST_F(ChannelTest, RunsTheEngineOverTheLine) {
  TFakeLine& line = Create("drop=1|reconnect=2");
  line.ConnectOk = false;
  Channel->Resume();
  ASSERT_TRUE(Wait("error:Unable to connect"));
  EXPECT_EQ(kDownStatus, Status());
  line.ConnectOk = true;
  Advance(1000);
  ASSERT_TRUE(Wait("report:Connected"));
  Feed("one\r\n");
  ASSERT_TRUE(Wait("received:one"));
  Queue(akTransmit, "AB");
  ASSERT_TRUE(Wait("write:AB"));
  EXPECT_EQ(kUpStatus, Status());
  Lose();
  ASSERT_TRUE(Wait("report:Disconnected"));
  Advance(1000);
  ASSERT_TRUE(Wait("report:Connected", 2));
  Advance(60000);
  ASSERT_TRUE(Wait("report:Dropped for timeout"));
  EXPECT_EQ((Events{"connect failed", "error:Unable to connect", kDownStatus, "connect",
                    "report:Connected", "received:one", "write:AB", kUpStatus,
                    "report:Disconnected", "disconnect", "connect", "report:Connected",
                    "report:Dropped for timeout", "disconnect"}),
            Trace.Since(0));
  for (const std::string& name : Output.Channels.Since(0)) EXPECT_EQ("LINE1", name);
}

TEST_F(ChannelTest, FirstConnectKeepsWhatWasRoutedWithTheConfig) {
  Create("");
  Queue(akTransmit, "first");
  Queue(akStatus);
  Channel->Resume();
  ASSERT_TRUE(Wait(kUpStatus));
  EXPECT_EQ((Events{"connect", "report:Connected", "write:first", kUpStatus}), Trace.Since(0));
}

TEST_F(ChannelTest, RefusedConfigurationNeverConnectsButAnswers) {
  TFakeLine& line = Create("drop=-1");
  Queue(akStatus);  // kept: no connect clears it
  Channel->Resume();
  ASSERT_TRUE(Wait(kDownStatus));
  for (int i = 0; i < 3; ++i) {
    Advance(5000);
    EXPECT_EQ(kDownStatus, Status());
  }
  EXPECT_EQ(0, line.ConnectCalls.load());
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
    TFakeLine& line = Create(c.params);
    line.ConnectOk = c.connect;
    line.WriteOk = c.writeOk;
    Channel->Resume();
    if (c.first) {
      ASSERT_TRUE(Wait(c.first)) << c.name;
    }
    Queue(akTransmit, "AB");
    ASSERT_TRUE(Wait("error:Transmit")) << c.name;
    // The state is unchanged and the channel goes on.
    EXPECT_EQ(c.status, Status()) << c.name;
    EXPECT_EQ(1, Trace.Count("error:Transmit")) << c.name;
    EXPECT_EQ(0, Trace.Count("write:AB")) << c.name;
  }
}

TEST_F(ChannelTest, EndsPromptlyInEveryStateAndClosesTheLineOnce) {
  const struct {
    const char* name;
    const char* params;
    std::function<void(TFakeLine&)> bringAbout;
  } cases[] = {
      {"connecting", "",
       [&]([[maybe_unused]] TFakeLine& c) {
         c.BlockConnect = true;
         Channel->Resume();
         ASSERT_TRUE(PollUntil([&] { return c.ConnectCalls.load() == 1; }));
       }},
      {"waiting after a failed connect", "",
       [&]([[maybe_unused]] TFakeLine& c) {
         c.ConnectOk = false;
         Channel->Resume();
         ASSERT_TRUE(Wait("error:Unable to connect"));
       }},
      {"connected", "drop=120",
       [&]([[maybe_unused]] TFakeLine& c) {
         Channel->Resume();
         ASSERT_TRUE(Wait("report:Connected"));
       }},
      {"waiting after a lost line", "",
       [&]([[maybe_unused]] TFakeLine& c) {
         Channel->Resume();
         ASSERT_TRUE(Wait("report:Connected"));
         Lose();
         ASSERT_TRUE(Wait("report:Disconnected"));
       }},
      {"configuration refused", "drop=121",
       [&]([[maybe_unused]] TFakeLine& c) {
         Channel->Resume();
         EXPECT_EQ(kDownStatus, Status());
       }},
  };
  for (const auto& c : cases) {
    c.bringAbout(Create(c.params));
    int failures = Trace.Count("error:Unable to connect");
    EXPECT_EQ(1, EndAndCountDisconnects()) << c.name;
    // A connect given up because the channel ends is not reported.
    EXPECT_EQ(failures, Trace.Count("error:Unable to connect")) << c.name;
  }
}

TEST_F(ChannelTest, ExceptionInAPassIsReportedAndTheLoopGoesOn) {
  const struct {
    int kind;
    const char* report;
  } cases[] = {
      {TFakeLine::kThrowStd, "error:TChannel exception [boom]"},
      {TFakeLine::kThrowOther, "error:TChannel exception [unknown exception]"},
  };
  for (const auto& c : cases) {
    TFakeLine& line = StartConnected("");
    line.ThrowOnRead = c.kind;
    Feed("");
    ASSERT_TRUE(Wait(c.report));
    EXPECT_EQ(kDownStatus, Status());
    Advance(1000);
    ASSERT_TRUE(Wait("report:Connected", 2));
    EXPECT_EQ((Events{"connect", "report:Connected", c.report, "disconnect", kDownStatus,
                      "connect", "report:Connected"}),
              Trace.Since(0));
  }
}

TEST_F(ChannelTest, CommandThatThrowsIsNotTriedAgain) {
  TFakeLine& line = StartConnected("");
  line.ThrowOnWrite = true;
  Queue(akTransmit, "AB");
  ASSERT_TRUE(Wait("error:TChannel exception [write boom]"));
  line.ThrowOnWrite = false;
  EXPECT_EQ(kDownStatus, Status());
  EXPECT_EQ(1, line.WritesStarted.load());
}

TEST_F(ChannelTest, QueuedTransmitEndsTheWaitAtOnce) {
  TFakeLine& line = StartConnected("");
  // Idle on an open line, the channel looks at it about once a second, not
  // every few milliseconds.
  int reads = line.ReadCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(line.ReadCalls - reads, 1);
  // A transmit does not wait for the end of that second.
  Queue(akTransmit, "now");
  EXPECT_TRUE(PollUntil([&] { return Trace.Count("write:now") == 1; },
                        std::chrono::milliseconds(900)));
}

TEST_F(ChannelTest, FinishWorksOffTheQueueWithinTheLimit) {
  const struct {
    unsigned limit;
    uint32_t writeCost;
    Events events;
  } cases[] = {
      // No pause between passes: the fake clock stands still and the queue is
      // still worked off.
      {2000, 0, {"write:a", "write:b", kUpStatus, "write:c", "disconnect"}},
      // Two writes of 60 ms use up 100 ms; what is left is answered once the
      // line is closed: the status as it stands then, the transmit as failed.
      {100, 60, {"write:a", "write:b", "disconnect", kDownStatus, "error:Transmit"}},
  };
  for (const auto& c : cases) {
    TFakeLine& line = StartConnected("");
    line.WriteCostMs = c.writeCost;
    ASSERT_TRUE(HoldFirstWrite(line));
    Queue(akTransmit, "b");
    Queue(akStatus);
    Queue(akTransmit, "c");
    Channel->Finish(c.limit);
    line.HoldWrites = false;
    ASSERT_TRUE(WaitEnded());
    Events expected{"connect", "report:Connected"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(expected, Trace.Since(0)) << c.limit;
  }
}

TEST_F(ChannelTest, FinishDoesNotReconnect) {
  TFakeLine& line = Create("");
  line.ConnectOk = false;
  Channel->Resume();
  ASSERT_TRUE(Wait("error:Unable to connect"));
  line.ConnectOk = true;
  ASSERT_TRUE(HoldFirstWrite(line));  // the line is down: it fails once let go
  Queue(akTransmit, "b");
  Queue(akStatus);
  Channel->Finish(60000);
  Ticks.Advance(5000);  // past the reconnect wait
  line.HoldWrites = false;
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(1, line.ConnectCalls.load());
  EXPECT_EQ(2, Trace.Count("error:Transmit"));
  EXPECT_EQ(1, Trace.Count("disconnect"));
  EXPECT_EQ(0, Trace.Count("report:Connected"));
}

TEST_F(ChannelTest, EveryCommandIsAnsweredWhenTheChannelEnds) {
  // Replaced or closed: the write the line never takes fails, the line is
  // closed, and what is queued behind is answered, with confirmation naming
  // each transmit.
  TFakeLine& line = Start("confirm=yes");
  ASSERT_TRUE(Wait("report:Connected"));
  ASSERT_TRUE(HoldFirstWrite(line));
  Queue(akTransmit, "b", 8);
  Queue(akStatus);
  EXPECT_TRUE(Channel->Close());
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ((Events{"connect", "report:Connected", "error:Transmit [CMD#1]", "disconnect",
                    "error:Transmit [CMD#8]", kDownStatus}),
            Trace.Since(0));
}

TEST_F(ChannelTest, ClosedBeforeItStartedAnswersItsQueueAtOnce) {
  // Replaced by a config of the same batch that made it, a channel never
  // runs: Close answers its queue on the caller's thread, and leaves no
  // thread to wait for.
  Create("confirm=yes");
  Queue(akTransmit, "a", 5);
  Queue(akStatus);
  EXPECT_FALSE(Channel->Close());
  EXPECT_FALSE(Channel->Started());
  EXPECT_EQ((Events{"disconnect", "error:Transmit [CMD#5]", kDownStatus}), Trace.Since(0));
}

// A transmit taken into the line's outgoing buffer is finished by its
// write's end: written once the peer takes it, answered when the line is
// lost first.
TEST_F(ChannelTest, BufferedWritesEndWithTheirBytes) {
  TFakeLine& line = Create("confirm=yes");
  line.Buffering = true;
  Channel->Resume();
  ASSERT_TRUE(Wait("report:Connected"));
  Queue(akTransmit, "a", 1);
  Queue(akTransmit, "b", 2);
  ASSERT_TRUE(Wait("buffered:b"));
  EXPECT_EQ(0, Trace.Count("report:Transmitted [CMD#1]"));
  line.Deliver();
  Channel->Wake();
  ASSERT_TRUE(Wait("report:Transmitted [CMD#2]"));
  Queue(akTransmit, "c", 3);
  ASSERT_TRUE(Wait("buffered:c"));
  Lose();
  ASSERT_TRUE(Wait("error:Transmit [CMD#3]"));
  EXPECT_EQ((Events{"connect", "report:Connected", "buffered:a", "buffered:b", "write:a",
                    "write:b", "report:Transmitted [CMD#1]", "report:Transmitted [CMD#2]",
                    "buffered:c", "report:Disconnected", "disconnect", "error:Transmit [CMD#3]"}),
            Trace.Since(0));
}

// Every way a command can end finishes it exactly once.  Each row queues
// commands with tickets of a journal and brings one way about; once the
// channel has ended, none of them is open in the journal.  (A ticket
// dropped unfinished or finished twice fails the test by itself.)
TEST_F(ChannelTest, EveryCommandIsFinishedExactlyOnce) {
  const struct {
    const char* name;
    const char* params;
    std::function<void(TFakeLine&)> run;
  } rows[] = {
      {"written", "",
       [&](TFakeLine&) {
         Queue(akTransmit, "a");
         ASSERT_TRUE(Wait("write:a"));
       }},
      {"written, confirmed", "confirm=yes",
       [&](TFakeLine&) {
         Queue(akTransmit, "a", 4);
         ASSERT_TRUE(Wait("report:Transmitted [CMD#4]"));
       }},
      {"write failed", "",
       [&](TFakeLine& line) {
         line.WriteOk = false;
         Queue(akTransmit, "a");
         ASSERT_TRUE(Wait("error:Transmit"));
       }},
      {"write threw", "",
       [&](TFakeLine& line) {
         line.ThrowOnWrite = true;
         Queue(akTransmit, "a");
         Queue(akStatus);
         ASSERT_TRUE(Wait(kDownStatus));
       }},
      {"status and an invalid action run", "",
       [&](TFakeLine&) {
         Queue(akStatus);
         Queue(akFileTx, "", 7);
         ASSERT_TRUE(Wait("error:Invalid Action [CMD#7]"));
       }},
      {"dropped at a connect retry", "",
       [&](TFakeLine& line) {
         Lose();
         ASSERT_TRUE(Wait("report:Disconnected"));
         // Queued once the wait before the retry is over: the retry's pass
         // drops it before the command runs.
         Ticks.Advance(1000);
         Queue(akTransmit, "a");
         ASSERT_TRUE(Wait("error:Transmit"));
         EXPECT_EQ(0, line.WritesStarted.load());
       }},
      {"queue full", "",
       [&](TFakeLine& line) {
         ASSERT_TRUE(HoldFirstWrite(line));
         Queue(akTransmit, std::string(65, 'x'));
         line.HoldWrites = false;
         ASSERT_TRUE(Wait("write:a"));
       }},
      {"closed while queued behind a write", "",
       [&](TFakeLine& line) {
         ASSERT_TRUE(HoldFirstWrite(line));
         Queue(akTransmit, "b");
         Queue(akStatus);
         Channel->Close();
       }},
      {"buffered, written", "",
       [&](TFakeLine& line) {
         line.Buffering = true;
         Queue(akTransmit, "a");
         ASSERT_TRUE(Wait("buffered:a"));
         line.Deliver();
         Channel->Wake();
         ASSERT_TRUE(Wait("write:a"));
       }},
      {"buffered, lost when the channel ends", "",
       [&](TFakeLine& line) {
         line.Buffering = true;
         Queue(akTransmit, "a");
         Queue(akTransmit, "b");
         ASSERT_TRUE(Wait("buffered:b"));
       }},
      {"stopped with the time up", "",
       [&](TFakeLine& line) {
         line.WriteCostMs = 60;
         ASSERT_TRUE(HoldFirstWrite(line));
         Queue(akTransmit, "b");
         Queue(akStatus);
         Queue(akTransmit, "c");
         Channel->Finish(100);
         line.HoldWrites = false;
         ASSERT_TRUE(WaitEnded());
       }},
  };
  for (const auto& row : rows) {
    OpenJournal();
    TFakeLine& line = Create(row.params);
    Channel->SetQueueLimits(3, 64);
    Channel->Resume();
    ASSERT_TRUE(Wait("report:Connected")) << row.name;
    row.run(line);
    Stop();
    EXPECT_LT(FirstId, NextId) << row.name;
    EXPECT_EQ(0u, Unfinished()) << row.name;
  }
  // And a channel that never ran.
  OpenJournal();
  Create("");
  Queue(akTransmit, "a");
  Queue(akStatus);
  Channel->Close();
  EXPECT_EQ(0u, Unfinished());
}

TEST_F(ChannelTest, TheQueueIsBoundedAndWhatOverflowsIsAnsweredAtOnce) {
  TFakeLine& line = Create("confirm=yes");
  Channel->SetQueueLimits(6, 64);  // the service's are 100000 and 64 MiB
  Channel->Resume();
  ASSERT_TRUE(Wait("report:Connected"));
  ASSERT_TRUE(HoldFirstWrite(line));  // a peer that takes nothing
  // The held "a" has left the queue for the line; the queue holds 8 bytes
  // less than its bound.
  const std::string eighth(64 / 8 - 1, 'x');
  for (int i = 0; i < 4; ++i) Queue(akTransmit, eighth, 10 + i);
  Queue(akTransmit, eighth + eighth + eighth + eighth, 14);
  // One byte more than the bound: answered at once, before anything queued.
  Queue(akTransmit, "yyyyyyyyy", 30);
  EXPECT_EQ(1, Trace.Count("error:Transmit [CMD#30]"));
  // A status still finds room (the sixth command); a transmit beyond the
  // count bound does not, and everything queued goes out once the line takes
  // it again.
  Queue(akStatus);
  Queue(akTransmit, "z", 31);
  EXPECT_EQ(1, Trace.Count("error:Transmit [CMD#31]"));
  line.HoldWrites = false;
  ASSERT_TRUE(Wait("report:Transmitted [CMD#14]"));
  EXPECT_EQ(4, Trace.Count("write:" + eighth));
  EXPECT_TRUE(Wait(kUpStatus));
}

TEST_F(ChannelTest, FinishWithNothingQueuedEndsAtOnce) {
  StartConnected("");
  Channel->Finish(60000);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ((Events{"connect", "report:Connected", "disconnect"}), Trace.Since(0));
}

TEST_F(ChannelTest, FiguresFollowTheLineAndTheQueue) {
  TFakeLine& line = StartConnected("");
  auto figures = [&] { return Channel->GetFigures()->Snapshot(); };
  EXPECT_EQ("LINE1", figures().Name);
  EXPECT_TRUE(figures().Up);
  EXPECT_EQ(1u, figures().Connects);
  EXPECT_EQ(1u, figures().Reports["Connected"]);

  // Commands held behind a write show as queued; the one being written has
  // left the queue.
  ASSERT_TRUE(HoldFirstWrite(line));
  Queue(akTransmit, "b");
  Queue(akTransmit, "c");
  EXPECT_EQ(2u, figures().Queued);
  line.HoldWrites = false;
  ASSERT_TRUE(Wait("write:c"));
  EXPECT_TRUE(PollUntil([&] { return figures().Queued == 0; }));

  Queue(akTransmit, "AB");
  ASSERT_TRUE(Wait("write:AB"));
  Feed("one\r\ntwo\r\n");
  ASSERT_TRUE(Wait("received:two"));
  line.WriteOk = false;
  Queue(akTransmit, "lost");
  ASSERT_TRUE(Wait("error:Transmit"));
  Queue(akFileTx, "", 7);
  ASSERT_TRUE(Wait("error:Invalid Action [CMD#7]"));
  TChannelFigures::TSnapshot s = figures();
  EXPECT_EQ(4u, s.Transmits);
  EXPECT_EQ(5u, s.BytesOut);
  EXPECT_GT(s.LastTransmitMs, 0);
  EXPECT_EQ(2u, s.MessagesReceived);
  EXPECT_EQ(10u, s.BytesIn);
  EXPECT_GT(s.LastReceivedMs, 0);
  EXPECT_EQ(1u, s.TransmitErrors);
  EXPECT_EQ((std::map<std::string, uint64_t>{{"Invalid Action", 1}, {"Transmit", 1}}), s.Errors);
  EXPECT_EQ("Invalid Action [CMD#7]", s.LastError);

  Lose();
  ASSERT_TRUE(Wait("report:Disconnected"));
  s = figures();
  EXPECT_FALSE(s.Up);
  EXPECT_EQ(1u, s.Disconnects);
  EXPECT_EQ(1u, s.Reports["Disconnected"]);
}

// While the sink has no room the channel holds back: a line that holds its
// peer back by itself is not read at all; another is read into a bounded
// buffer, whose overflow is dropped, counted and logged once.  Once there is
// room, what was held is received first, in order.
TEST_F(ChannelTest, HoldsBackReadingWhileTheSinkHasNoRoom) {
  TLoadedSettings settings;  // for the log
  for (bool pushesBack : {true, false}) {
    TFakeLine& line = StartConnected("drop=1");
    line.PushBack = pushesBack;
    auto figures = [&] { return Channel->GetFigures()->Snapshot(); };
    Output.Hold();
    Feed("one\r\n");
    ASSERT_TRUE(PollUntil([&] { return figures().HeldBack; })) << pushesBack;
    // Time passes without a message: the pause is the channel's own, so no
    // drop for timeout.
    Advance(120000);
    Status();
    int reads = line.ReadCalls;
    Feed("two\r\n");
    Status();
    if (pushesBack) {
      EXPECT_EQ(reads, line.ReadCalls.load());
    } else {
      // Up to what it keeps, then a line that is dropped.
      Feed(std::string(TChannel::kHeldLimit - 12, 'x') + "\r\n");
      Feed("lost\r\n");
      ASSERT_TRUE(PollUntil([&] { return figures().DroppedBytes == 6; })) << figures().DroppedBytes;
    }
    EXPECT_EQ(0, Trace.Count("received:one")) << pushesBack;
    Output.Release();
    ASSERT_TRUE(Wait("received:two")) << pushesBack;
    EXPECT_TRUE(PollUntil([&] { return !figures().HeldBack; }));
    Events received;
    for (const std::string& event : Trace.Since(0))
      if (event.rfind("received:", 0) == 0) received.push_back(event.substr(0, 12));
    if (!pushesBack) {
      // The long line comes in pieces.
      ASSERT_TRUE(received.size() > 2);
      EXPECT_EQ(Events(received.size() - 2, "received:xxx"), Events(received.begin() + 2, received.end()));
      received.resize(2);
    }
    EXPECT_EQ((Events{"received:one", "received:two"}), received) << pushesBack;
    EXPECT_EQ(0, Trace.Count("report:Dropped for timeout")) << pushesBack;
  }
  // Dropped bytes are logged once, by the line that cannot hold its peer
  // back.
  size_t dropped = 0;
  for (const std::string& line : LogLines())
    dropped += line == "[219] Received bytes dropped while output waits [LINE1]";
  EXPECT_EQ(1u, dropped);
}

// A protocol's acknowledgement goes out only once the records of the
// messages it acknowledges are written, and a command is finished only once
// its answer is.
TEST_F(ChannelTest, AcknowledgesOnlyWhatIsWritten) {
  OpenJournal();
  StartConnected("protocol=basic|confirm=yes");
  const std::string ack = Bytes({0x06});
  Output.Hold(/*room=*/true);
  Feed(LrcFrame("1"));
  ASSERT_TRUE(Wait("received:1"));
  Queue(akTransmit, "a", 4);
  ASSERT_TRUE(Wait("report:Transmitted [CMD#4]"));
  Feed(Bytes({0x05}));  // an enquiry: its ACK follows the first
  Status();
  EXPECT_EQ(0, Trace.Count("write:" + ack));
  EXPECT_EQ(2u, Unfinished());  // the transmit and the status
  Output.Release();
  ASSERT_TRUE(Wait("write:" + ack, 2));
  EXPECT_EQ(0u, Unfinished());
  Feed(LrcFrame("2"));
  ASSERT_TRUE(Wait("write:" + ack, 3));
  Events order;
  for (const std::string& event : Trace.Since(0))
    if (event.rfind("received:", 0) == 0 || event == "write:" + ack) order.push_back(event);
  EXPECT_EQ((Events{"received:1", "write:" + ack, "write:" + ack, "received:2", "write:" + ack}),
            order);
}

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
