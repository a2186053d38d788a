/*
 * Tests the channel engine by feeding it events and comparing the steps it asks for, written out
 * as short strings. A rig holds one engine, a fake clock and a flag for how writes end, and turns
 * each event into the engine call a runner would make. It then carries the steps out itself, so a
 * write's result goes back to the engine and the steps that follow from it join the same list.
 * Most cases are table rows: parameters, events that lead up to a state, one last event and what
 * is expected of it. The rows of a table share nothing, since a new rig is built for each.
 */
#include "channels/core/channel_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/protocol.h"
#include "protocols/protocol_test_support.h"

namespace {

using Events = std::vector<std::string>;

// What happens to the engine, as a row of a table says it.
struct TEvent {
  enum TKind {
    kPass,       // a pass of the runner (time as it stands)
    kAdvance,    // Ms pass, then a pass
    kConnected,  // the connect asked for succeeded
    kFailed,     // the connect asked for failed
    kRead,       // one read gave Text
    kLost,       // the line was lost
    kStatus,     // a queued "status"
    kTransmit,   // a queued "transmit" of Text, record number Number
    kOther,      // a queued command of Action, record number Number
    kThrow,      // the pass threw Text
    kFinish,     // the service stops
    kEnd,        // the channel ends
    kWriteFails, // writes fail from now on
  };
  // The helpers below fill these fields by position, so their order is part of every braced list:
  // {kAdvance, "", ms} reaches Ms only because Text stands before it. A new field belongs at the
  // end, with a default.
  TKind Kind;
  std::string Text = "";
  uint32_t Ms = 0;
  int Number = 0;
  TActionKind Action = akNone;
};

// A step that finishes a command shows it, "(#n done)" after a report and
// "#n done" alone; a transmit's write carries its ticket on to its end.
std::string Describe(const TChannelStep& step) {
  std::string number = std::to_string(step.Ticket.Number());
  // Stays empty for a step without a ticket, so "report:Connected" and an answer such as
  // "report:Transmitted [CMD#9] (#9 done)" differ in the tables and a lost or stray ticket fails a
  // row.
  std::string done = step.Ticket ? " (#" + number + " done)" : "";
  switch (step.Kind) {
    case TChannelStep::kConnect:
      return "connect";
    case TChannelStep::kDisconnect:
      return "disconnect";
    case TChannelStep::kDropQueue:
      return "drop queue";
    case TChannelStep::kWrite:
      // The parentheses matter: + binds tighter than ?:, so without them a transmit would show its
      // number but not its bytes.
      return (step.Ticket ? "transmit#" + number + ":" : "reply:") + step.Text;
    case TChannelStep::kReport:
      return std::string(ActionWord(step.Action)) + ":" + step.Text + done;
    case TChannelStep::kDone:
      return "#" + number + " done";
  }
  // Reached only by a kind the switch doesn't list; the mark matches no expected step, so the row
  // fails.
  return "?";
}

TEvent Pass() { return {TEvent::kPass}; }
TEvent Advance(uint32_t ms) { return {TEvent::kAdvance, "", ms}; }
TEvent Connected() { return {TEvent::kConnected}; }
// Leads to the engine's ConnectFailed. The engine's own Failed, for a pass that threw, is reached
// through Throw.
TEvent Failed() { return {TEvent::kFailed}; }
TEvent Read(const std::string& bytes) { return {TEvent::kRead, bytes}; }
TEvent Lost() { return {TEvent::kLost}; }
// Record number 1 is what the "(#1 done)" in kDownStatus and kUpStatus refers to.
TEvent Status() { return {TEvent::kStatus, "", 0, 1}; }
// Rows that give no number expect "#7" in their steps.
TEvent Transmit(const std::string& text, int number = 7) {
  return {TEvent::kTransmit, text, 0, number};
}
TEvent Other(TActionKind action, int number) { return {TEvent::kOther, "", 0, number, action}; }
TEvent Throw(const std::string& message) { return {TEvent::kThrow, message}; }
TEvent Finish() { return {TEvent::kFinish}; }
TEvent End() { return {TEvent::kEnd}; }
TEvent WriteFails() { return {TEvent::kWriteFails}; }

// Drives one engine as its runner would, on a fake clock, and describes the
// steps it asks for.  Writes are answered as done unless WriteFails.
class TEngineRig {
 public:
  // Configure's answer is dropped on purpose: rows with a refused configuration go on to run
  // events, and a test that cares asks IsConfigured.
  explicit TEngineRig(const std::string& params) {
    TCommand config;
    config.Number = 1;
    config.Action = akConfig;
    config.Payload = params;
    Engine.Configure(config);
  }

  // Makes the one engine call the event stands for, then carries out the steps as a runner would
  // and returns their descriptions in the order they were carried out.
  Events Apply(const TEvent& event) {
    TChannelSteps steps;
    uint32_t now = Ticks.Get();
    switch (event.Kind) {
      case TEvent::kAdvance:
        Ticks.Advance(event.Ms);
        // `now` was read before the clock moved; without reading it again the pass would run at
        // the old time and no wait would ever end in it.
        now = Ticks.Get();
        [[fallthrough]];
      case TEvent::kPass:
        Engine.Pass(now, steps);
        break;
      case TEvent::kConnected:
        Engine.Connected(now, steps);
        break;
      case TEvent::kFailed:
        // The text and action are fixed here, so a reported failure shows as "error:Unable to
        // connect" in the tables.
        Engine.ConnectFailed(now, "Unable to connect", akError, steps);
        break;
      case TEvent::kRead:
        // The engine checks the drop timeout only when a read is fed to it, not in a pass. A row
        // that expects a drop therefore needs a read after its advance.
        Engine.BytesRead(now, event.Text.data(), static_cast<int>(event.Text.size()), steps);
        break;
      case TEvent::kLost:
        Engine.LineLost(now, steps);
        break;
      case TEvent::kStatus:
      case TEvent::kTransmit:
      case TEvent::kOther: {
        TCommand command;
        command.Number = event.Number;
        command.Action = event.Kind == TEvent::kStatus     ? akStatus
                         : event.Kind == TEvent::kTransmit ? akTransmit
                                                           : event.Action;
        command.Payload = event.Text;
        // Suffix and Lrc0 come from the rig, not from the event, so a test sets them before it
        // applies the transmit.
        command.Suffix = Suffix;
        command.Lrc0 = Lrc0;
        // The command is given up here, not queued: no ticket is made and the engine's Command
        // isn't called. A row that wants it sent later applies a new transmit after an advance.
        if (Engine.CommandDelay(command) != 0) return {"waits"};
        // "Fake=1" stands in for the kind's part of the status reply; it is passed with every
        // command, but the engine uses it only for a status.
        Engine.Command(command, TTicket::Unjournaled(event.Number), "Fake=1", steps);
        break;
      }
      case TEvent::kThrow:
        Engine.Failed(now, event.Text, steps);
        break;
      case TEvent::kFinish:
        Engine.Finish();
        break;
      case TEvent::kEnd:
        Engine.End(now, steps);
        break;
      case TEvent::kWriteFails:
        // The engine isn't told. The flag stays down for the rest of the rig's life and shows only
        // when a later write ends.
        WriteOk = false;
        break;
    }
    Events events;
    // Goes by index and asks for the size each time because Written appends to this same vector.
    // An unconfirmed transmit starts with one kWrite at index 0; its end adds kDone at index 1,
    // which the loop then reaches.
    for (size_t i = 0; i < steps.size(); ++i) {
      // Moved out first: an append during Written may reallocate the vector, which would leave a
      // reference into it dangling.
      TChannelStep step = std::move(steps[i]);
      // Described before the ticket is moved on below, since the description needs its number.
      events.push_back(Describe(step));
      if (step.Kind == TChannelStep::kWrite) {
        // The ticket goes back even when it is empty, as for a protocol reply; Written then
        // returns without adding a step, whether the write went well or not.
        Engine.Written(std::move(step.Ticket), WriteOk, steps);
      } else if (step.Ticket) {
        // A report or kDone that carries a ticket ends its command, and finishing the ticket is
        // the runner's part.
        std::move(step.Ticket).Done();
      }
    }
    return events;
  }
  // The tests call this for its effect on the engine and the clock and ignore the joined list.
  Events ApplyAll(const std::vector<TEvent>& events) {
    Events all;
    for (const TEvent& event : events) {
      Events some = Apply(event);
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }

  TFakeTicks Ticks;
  TChannelEngine Engine;
  bool WriteOk = true;
  std::string Suffix;
  bool Lrc0 = false;
};

// Status=2 because both rows that use it are waiting: a failed connect waits 1000 ms, a refused
// configuration 5000 ms, and state 2 covers either.
const char kDownStatus[] = "status:Connected=NO, Status=2, Fake=1 (#1 done)";
const char kUpStatus[] = "status:Connected=YES, Status=3, Fake=1 (#1 done)";
// The pass asks for the connect and Connected moves the engine to state 3, where reads and a lost
// line have an effect.
const std::vector<TEvent> kUp = {Pass(), Connected()};

// A row of a table: a config, events that bring the engine into a state,
// one event, and the steps that event asks for.
struct TRow {
  const char* name;
  const char* params;
  std::vector<TEvent> before;
  TEvent event;
  Events steps;
};

// N is deduced from the table, so rows can be added without keeping a count.
template <size_t N>
void CheckRows(const TRow (&rows)[N]) {
  for (const TRow& row : rows) {
    TEngineRig rig(row.params);
    // Steps asked for on the way are not checked; only those of the row's last event are.
    rig.ApplyAll(row.before);
    EXPECT_EQ(row.steps, rig.Apply(row.event)) << row.name;
  }
}

// Refusal keeps what was set before it: "drop=5|reconnect=0" leaves 5 * 60000 = 300000 as the drop
// timeout. With drop=0 the reconnect value isn't read, so 999 passes, and the protocol is looked
// at only once drop and reconnect are taken.
TEST(TChannelEngine, ConfigureReadsDropReconnectAndProtocol) {
  const struct {
    const char* params;
    bool configured;
    int32_t drop;
    int32_t reconnect;
    const char* refusal;
  } cases[] = {
      {"", true, 0, 0, ""},
      {"drop=0|reconnect=999", true, 0, 0, ""},
      {"drop=x", true, 0, 0, ""},
      {"drop=120", true, 7200000, 30000, ""},
      {"drop = 1 | reconnect = 300", true, 60000, 300000, ""},
      {"drop=+2|reconnect=1", true, 120000, 1000, ""},
      {"drop=5|reconnect=x", true, 300000, 30000, ""},
      {"drop=121", false, 0, 0, "drop=121 (0 to 120)"},
      {"drop=-1", false, 0, 0, "drop=-1 (0 to 120)"},
      {"drop=5|reconnect=0", false, 300000, 0, "reconnect=0 (1 to 300)"},
      {"drop=5|reconnect=301", false, 300000, 0, "reconnect=301 (1 to 300)"},
      {"protocol=basic", true, 0, 0, ""},
      {"protocol=xmodem", false, 0, 0, "protocol=xmodem (plain or basic)"},
      {"drop=121|protocol=basic", false, 0, 0, "drop=121 (0 to 120)"},
  };
  for (const auto& c : cases) {
    TEngineRig rig(c.params);
    EXPECT_EQ(c.configured, rig.Engine.IsConfigured()) << c.params;
    EXPECT_EQ(c.drop, rig.Engine.GetDropTimeout()) << c.params;
    EXPECT_EQ(c.reconnect, rig.Engine.GetReconnectDelay()) << c.params;
    EXPECT_EQ(c.refusal, rig.Engine.Refusal()) << c.params;
  }
}

// What the runner's log learns: the last change since it last asked.
TEST(TChannelEngine, TellsWhatChangedTheLine) {
  using TChange = TChannelEngine::TChange;
  const struct {
    const char* name;
    const char* params;
    std::vector<TEvent> events;
    TChange::TKind change;
    const char* text;
  } rows[] = {
      {"nothing yet", "", {}, TChange::kNone, ""},
      {"connected", "", {Pass(), Connected()}, TChange::kConnected, ""},
      {"connect failed", "", {Pass(), Failed()}, TChange::kConnectFailed, ""},
      {"lost", "", {Pass(), Connected(), Lost()}, TChange::kLost, ""},
      {"dropped", "drop=1", {Pass(), Connected(), Advance(60000), Read("")}, TChange::kDropped, ""},
      {"thrown", "", {Pass(), Connected(), Throw("boom")}, TChange::kFailed, "boom"},
      {"ended", "", {Pass(), Connected(), End()}, TChange::kEnded, ""},
      // A read that keeps the line up changes nothing.
      {"read", "", {Pass(), Connected(), Read("x")}, TChange::kConnected, ""},
  };
  for (const auto& row : rows) {
    TEngineRig rig(row.params);
    rig.ApplyAll(row.events);
    TChange change = rig.Engine.TakeChange();
    EXPECT_EQ(row.change, change.Kind) << row.name;
    EXPECT_EQ(row.text, change.Text) << row.name;
    // TakeChange leaves a fresh TChange behind, so a second call must find kNone.
    EXPECT_EQ(TChange::kNone, rig.Engine.TakeChange().Kind) << row.name << ": told twice";
  }
}

// Each row: a config, events that bring the engine into a state, one event;
// then the steps that event asks for, the state after it, and how long until
// a pass has something to do.
TEST(TChannelEngine, StateTable) {
  // Expected while connected with no drop timeout and no partial frame: then only an event from
  // outside gives a pass something to do.
  const uint32_t never = TChannelEngine::kNever;
  const struct {
    const char* name;
    const char* params;
    std::vector<TEvent> before;
    TEvent event;
    Events steps;
    int state;
    // What is left of the running wait: 999 of 1000 ms gone leaves 1. It is 0 in state 1, where a
    // connect is under way.
    uint32_t due;
  } rows[] = {
      {"first pass connects, keeping what was routed with the config", "", {}, Pass(),
       {"connect"}, 1, 0},
      {"connect succeeds", "", {Pass()}, Connected(), {"report:Connected"}, 3, never},
      {"with a drop timeout the line is watched", "drop=1", {Pass()}, Connected(),
       {"report:Connected"}, 3, 60000},
      {"first failure is reported", "", {Pass()}, Failed(), {"error:Unable to connect"}, 2, 1000},
      {"later failures are not", "", {Pass(), Failed(), Advance(1000)}, Failed(), {}, 2, 1000},
      {"the wait ends after 1000 ms", "", {Pass(), Failed()}, Advance(1000),
       {"drop queue", "connect"}, 1, 0},
      {"not before", "", {Pass(), Failed()}, Advance(999), {}, 2, 1},
      {"a lost line starts a new series", "",
       {Pass(), Failed(), Advance(1000), Connected(), Lost(), Advance(1000)}, Failed(),
       {"error:Unable to connect"}, 2, 1000},
      {"lost line", "", kUp, Lost(), {"report:Disconnected", "disconnect"}, 2, 1000},
      {"refused configuration waits 5000 ms and never connects", "drop=121", {}, Pass(), {}, 2,
       5000},
      {"and again", "drop=121", {Pass()}, Advance(5000), {}, 2, 5000},
      {"a finishing channel does not connect", "", {Finish()}, Pass(), {}, 2, 1000},
      {"an ending channel closes its line", "", kUp, End(), {"disconnect"}, 2, 1000},
      {"and opens no other", "", {Pass(), Connected(), End(), Advance(1000)}, Pass(), {}, 2,
       1000},
      {"a pass that threw", "", kUp, Throw("boom"),
       {"error:TChannel exception [boom]", "disconnect"}, 2, 1000},
      {"drop timeout", "drop=1", {Pass(), Connected(), Advance(60000)}, Read(""),
       {"report:Dropped for timeout", "disconnect"}, 2, 30000},
      {"not before it", "drop=1", {Pass(), Connected(), Advance(59999)}, Read(""), {}, 3, 1},
      {"a partial frame is due to be abandoned", "protocol=basic", kUp,
       Read(Bytes({0x02, 0x31})), {}, 3, 3000},
      {"and is, 3000 ms later", "protocol=basic",
       {Pass(), Connected(), Read(Bytes({0x02, 0x31})), Advance(3000), Read("")},
       Read(Bytes({0x03, 0x00})), {}, 3, never},
      {"bytes without a whole message do not hold the drop off", "drop=1",
       {Pass(), Connected(), Advance(30000), Read("no end yet"), Advance(30000)}, Read(""),
       {"report:Dropped for timeout", "disconnect"}, 2, 30000},
      {"a whole message does", "drop=1|reconnect=2",
       {Pass(), Connected(), Advance(30000), Read("line\r"), Advance(59999)}, Read(""), {}, 3, 1},
      {"reconnect delay after a drop", "drop=1|reconnect=2",
       {Pass(), Connected(), Advance(60000), Read(""), Advance(1999)}, Pass(), {}, 2, 1},
      {"then a new series", "drop=1|reconnect=2",
       {Pass(), Failed(), Advance(1000), Connected(), Advance(60000), Read(""), Advance(2000)},
       Failed(), {"error:Unable to connect"}, 2, 1000},
  };
  for (const auto& row : rows) {
    TEngineRig rig(row.params);
    rig.ApplyAll(row.before);
    EXPECT_EQ(row.steps, rig.Apply(row.event)) << row.name;
    EXPECT_EQ(row.state, rig.Engine.GetState()) << row.name;
    // Asked at the clock's time after the event, so an event that advances the clock is counted
    // in.
    EXPECT_EQ(row.due, rig.Engine.NextDue(rig.Ticks.Get())) << row.name;
  }
}

TEST(TChannelEngine, CommandTable) {
  // One read yields at most one reply write, however much it acknowledges, so the row with two
  // messages expects this three times in a single step, after both reports.
  const std::string ack = Bytes({0x06});
  const TRow rows[] = {
      {"status while down", "", {Pass(), Failed()}, Status(), {kDownStatus}},
      {"status while up", "", kUp, Status(), {kUpStatus}},
      {"status of a refused configuration", "drop=-1", {Pass()}, Status(), {kDownStatus}},
      {"transmit", "", kUp, Transmit("AB", 9), {"transmit#9:AB", "#9 done"}},
      {"transmit framed by the protocol", "protocol=basic", kUp, Transmit("AB"),
       {"transmit#7:" + LrcFrame("AB"), "#7 done"}},
      {"a failed write is answered", "", {Pass(), Connected(), WriteFails()}, Transmit("AB"),
       {"transmit#7:AB", "error:Transmit (#7 done)"}},
      {"transmit of a refused configuration", "drop=-1", {Pass()}, Transmit("AB"),
       {"error:Transmit (#7 done)"}},
      {"invalid action", "", kUp, Other(akReceived, 11),
       {"error:Invalid Action [CMD#11] (#11 done)"}},
      {"invalid action", "", kUp, Other(akFileTx, 12),
       {"error:Invalid Action [CMD#12] (#12 done)"}},
      {"invalid action", "", kUp, Other(akFileRx, 13),
       {"error:Invalid Action [CMD#13] (#13 done)"}},
      {"invalid action", "", kUp, Other(akReport, 14),
       {"error:Invalid Action [CMD#14] (#14 done)"}},
      {"invalid action", "", kUp, Other(akError, 15),
       {"error:Invalid Action [CMD#15] (#15 done)"}},
      {"invalid action", "", kUp, Other(akConfig, 16),
       {"error:Invalid Action [CMD#16] (#16 done)"}},
      {"BASIC paces transmissions 50 ms apart", "protocol=basic", {Pass(), Connected(),
       Transmit("A")}, Transmit("B"), {"waits"}},
      {"and sends once they have passed", "protocol=basic", {Pass(), Connected(),
       Transmit("A"), Advance(50)}, Transmit("B"),
       {"transmit#7:" + LrcFrame("B"), "#7 done"}},
      {"received lines", "", kUp, Read("one\r\ntwo\r\n"), {"received:one", "received:two"}},
      {"the messages are reported before the reply that acknowledges them", "protocol=basic",
       kUp, Read(Bytes({0x05, 0x02, 0x31, 0x03, 0x00, 0x02, 0x32, 0x03, 0x00})),
       {"received:1", "received:2", "reply:" + ack + ack + ack}},
      {"a failed reply is not reported", "protocol=basic", {Pass(), Connected(), WriteFails()},
       Read(Bytes({0x05})), {"reply:" + ack}},
  };
  CheckRows(rows);
}

// Pins the order of the wrapping: the suffix joins the payload first, the Lrc0 option frames the
// two together, and the protocol frames that result.
TEST(TChannelEngine, TransmitAddsTheSuffixAndFrames) {
  const struct {
    const char* params;
    const char* suffix;
    bool lrc0;
    std::string bytes;
  } cases[] = {
      {"", "\r\n", false, "AB\r\n"},
      {"", "\n\r", true, LrcFrame("AB\n\r")},
      // Wrapped twice: once for the option, once by the protocol.
      {"protocol=basic", "\r", true, LrcFrame(LrcFrame("AB\r"))},
  };
  for (const auto& c : cases) {
    TEngineRig rig(c.params);
    rig.ApplyAll(kUp);
    rig.Suffix = c.suffix;
    rig.Lrc0 = c.lrc0;
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((Events{"transmit#7:" + c.bytes, "#7 done"}), rig.Apply(Transmit("AB"))) << c.params;
  }
}

// Every transmit ends written or answered: with confirmation, each is
// answered either way and named by its record number.
TEST(TChannelEngine, TransmitAnswers) {
  // The refused "confirm=yes|drop=-1" still names the command, because Configure reads confirm
  // before it judges drop.
  const TRow rows[] = {
      {"written, confirmed", "confirm=yes", kUp, Transmit("AB", 9),
       {"transmit#9:AB", "report:Transmitted [CMD#9] (#9 done)"}},
      {"written, not confirmed", "confirm=no", kUp, Transmit("AB", 9), {"transmit#9:AB", "#9 done"}},
      {"failed, confirmed", "confirm=YES", {Pass(), Connected(), WriteFails()},
       Transmit("AB", 9), {"transmit#9:AB", "error:Transmit [CMD#9] (#9 done)"}},
      {"refused configuration, confirmed", "confirm=yes|drop=-1", {Pass()}, Transmit("AB", 9),
       {"error:Transmit [CMD#9] (#9 done)"}},
  };
  CheckRows(rows);

  // One that never reaches the line is answered as failed.
  for (const char* params : {"", "confirm=yes"}) {
    TEngineRig rig(params);
    TChannelSteps steps;
    rig.Engine.Unrun(TTicket::Unjournaled(4), steps);
    // An assertion that stops the test, since the lines below read steps[0].
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(*params ? "error:Transmit [CMD#4] (#4 done)" : "error:Transmit (#4 done)",
              Describe(steps[0]));
    // No rig carries this step out, so the test finishes the ticket itself.
    std::move(steps[0].Ticket).Done();
  }
}

}  // namespace
