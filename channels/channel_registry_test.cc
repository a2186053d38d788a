#include "channels/channel_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/fake_channel.h"
#include "common/escape.h"
#include "common/text.h"
#include "platform/files.h"
#include "settings/logger.h"
#include "settings/settings.h"
#include "settings/profile.h"
#include "tests/test_support.h"

namespace {

std::string Record(int number, const std::string& channel, const std::string& action,
                   const std::string& payload) {
  return Format("%-10d%-10s%-10s%-10s%-10s%-10d%-10s%-30s", number, "", "", channel.c_str(),
                action.c_str(), static_cast<int>(payload.size()), "", "") +
         payload;
}

std::string Config(int number, const std::string& channel, const std::string& type) {
  return Record(number, channel, "config", "type=" + type + "|address=127.0.0.1|port=1");
}

class TChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { Output = std::make_unique<TRecordingOutput>(Trace); }
  void TearDown() override { Output.reset(); }
  // A registry whose channels are fakes; "serial" has no kind here.
  std::unique_ptr<TChannels> Registry(TJournal* journal = nullptr) {
    return std::make_unique<TChannels>(Output.get(), [this](const TCommand& config) -> std::unique_ptr<TChannel> {
      if (config.ChannelType == ctSerial) return nullptr;
      LineTraces.emplace_back();
      auto line = std::make_unique<TFakeLine>(LineTraces.back());
      Lines.push_back(line.get());
      // Read apart from the settings object, which is the test thread's.
      line->BeforeConnect = [this, file = TSettings::Instance()->ChannelsFileName] {
        size_t saved = static_cast<size_t>(TIniFile(file).ReadInteger("GLOBAL", "NumberOfChannels", 0));
        std::lock_guard<std::mutex> lock(SavedMutex);
        SavedAtConnect.push_back(saved);
      };
      auto channel = std::make_unique<TChannel>(std::move(line));
      // The log lines of the channels' lines are not the registry's.
      channel->SetEventWriter([](short, const std::string&) {});
      Created.push_back(channel.get());
      return channel;
    }, journal);
  }
  TStringList Saved() {
    TStringList lines;
    TSettings::Instance()->ReadChannels(&lines);
    return lines;
  }
  std::string SavedFile() { return ReadFileText(TSettings::Instance()->ChannelsFileName); }

  TLoadedSettings Settings;
  TTrace Trace;
  std::deque<TTrace> LineTraces;  // one per channel created
  std::unique_ptr<TRecordingOutput> Output;
  std::vector<TChannel*> Created;
  std::vector<TFakeLine*> Lines;  // the line of each channel created
  std::mutex SavedMutex;
  std::vector<size_t> SavedAtConnect;  // channels saved when a line connected
};

TEST_F(TChannelsTest, ConfigCreatesSavesAndReplaces) {
  auto registry = Registry();
  registry->Route({Config(1, "Peer", "tcp client")});
  EXPECT_EQ(1u, registry->Count());
  EXPECT_EQ((TStringList{Config(1, "Peer", "tcp client")}), Saved());
  ASSERT_TRUE(PollUntil([&] { return Trace.Count("report:Connected") == 1; }));

  // The same name in another case replaces the channel.
  registry->Route({Config(2, "PEER", "tcp server")});
  EXPECT_EQ(1u, registry->Count());
  EXPECT_EQ((TStringList{Config(2, "PEER", "tcp server")}), Saved());
  ASSERT_EQ(2u, Created.size());
  EXPECT_TRUE(PollUntil([&] { return Created[0]->Finished(); }));

  // Closing removes it and saves the shorter list, keeping a blank key.
  registry->Route({Config(3, "peer", "closed")});
  EXPECT_EQ(0u, registry->Count());
  EXPECT_EQ(TStringList{}, Saved());
  TIniFile ini(TSettings::Instance()->ChannelsFileName);
  EXPECT_EQ("", ini.ReadString("GLOBAL", "Channel0", "?"));
}

TEST_F(TChannelsTest, ABatchIsSavedOnceBeforeItsChannelsStart) {
  auto registry = Registry();
  TStringList batch;
  for (int i = 0; i < 20; ++i) batch.push_back(Config(i + 1, "c" + std::to_string(i), "tcp client"));
  // A transmit routed with its channel's config goes out once it connects.
  batch.push_back(Record(21, "c0", "transmit", "hello"));
  registry->Route(batch);
  ASSERT_TRUE(PollUntil([&] { return Trace.Count("report:Connected") == 20; }));
  std::lock_guard<std::mutex> lock(SavedMutex);
  EXPECT_EQ(std::vector<size_t>(20, 20), SavedAtConnect);
  EXPECT_TRUE(PollUntil([&] { return LineTraces[0].Count("write:hello") == 1; }));
}

TEST_F(TChannelsTest, ClosingAnUnknownChannelDoesNothing) {
  auto registry = Registry();
  registry->Route({Config(1, "a", "closed")});
  EXPECT_EQ(0u, registry->Count());
  EXPECT_EQ("", SavedFile());
  EXPECT_EQ((std::vector<std::string>{"[000] Channels to restore: 0"}), LogLines());
}

TEST_F(TChannelsTest, BadRecordsAreOnlyLogged) {
  auto registry = Registry();
  std::string shortRecord = "12 too short";
  registry->Route({shortRecord, Record(7, "nobody", "transmit", "x"), Config(8, "com", "serial")});
  EXPECT_EQ((std::vector<std::string>{"[000] Channels to restore: 0",
                                      "[202] Unable to decode command (Too short command): [12 too short]",
                                      "[204] Unknown channel [CMD#7]", "[203] Unknown channel type [CMD#8]"}),
            LogLines());
  EXPECT_EQ(0u, registry->Count());
  EXPECT_EQ(0u, Trace.Size());
}

TEST_F(TChannelsTest, StatusWithoutChannelCountsChannels) {
  auto registry = Registry();
  registry->Route({Record(1, "", "status", "")});
  registry->Route({Config(2, "a", "tcp client"), Config(3, "b", "tcp client"),
                   Config(4, "c", "tcp server"), Record(5, "", "STATUS", "")});
  EXPECT_EQ(1, Trace.Count("status:Channels=0"));
  EXPECT_EQ(1, Trace.Count("status:Channels=3"));
  EXPECT_EQ(2, Output->Channels.Count(""));
}

TEST_F(TChannelsTest, CommandsGoToTheNamedChannel) {
  auto registry = Registry();
  registry->Route({Config(1, "a", "tcp client"), Config(2, "b", "tcp client")});
  ASSERT_TRUE(PollUntil([&] { return Trace.Count("report:Connected") == 2; }));
  registry->Route({Record(3, "B", "transmit", "hello")});
  EXPECT_TRUE(PollUntil([&] { return LineTraces[1].Count("write:hello") == 1; }));
  EXPECT_EQ(0, LineTraces[0].Count("write:hello"));
}

TEST_F(TChannelsTest, RestoreBringsChannelsBackInOrder) {
  {
    auto registry = Registry();
    registry->Route({Config(1, "one", "tcp client"), Config(2, "two", "tcp server"),
                     Config(3, "three", "tcp client")});
  }
  Created.clear();
  LineTraces.clear();
  TLogger::DestroyInstance();
  platform::RemoveFile(TSettings::Instance()->LogFileName);
  auto registry = Registry();
  EXPECT_EQ(3u, registry->Count());
  ASSERT_EQ(3u, Created.size());
  EXPECT_EQ("one", Created[0]->GetName());
  EXPECT_EQ("three", Created[2]->GetName());
  EXPECT_EQ((std::vector<std::string>{"[000] Channels to restore: 3"}), LogLines());
  // Restoring does not rewrite the saved list.
  EXPECT_EQ(3u, Saved().size());
}

TEST_F(TChannelsTest, RestoreSkipsBadLinesAndKeepsDuplicates) {
  TStringList lines{Config(1, "dup", "tcp client"), "garbage", Record(2, "x", "transmit", "t"),
                    Config(3, "DUP", "tcp client"), ""};
  TSettings::Instance()->WriteChannels(&lines);
  auto registry = Registry();
  EXPECT_EQ(2u, registry->Count());
  // The blank entry holds no channel and passes without a word.
  EXPECT_EQ((std::vector<std::string>{
                "[000] Channels to restore: 4",
                "[202] Unable to decode command (Too short command): [garbage]",
                "[202] Unable to decode command (Not a config command): [" + lines[2] + "]"}),
            LogLines());
  ASSERT_TRUE(PollUntil([&] { return Trace.Count("report:Connected") == 2; }));
  registry->Route({Record(4, "dup", "transmit", "to the first")});
  ASSERT_TRUE(PollUntil([&] { return LineTraces[0].Count("write:to the first") == 1; }));
  EXPECT_EQ(0, LineTraces[1].Count("write:to the first"));
}

TEST_F(TChannelsTest, ADamagedListIsLoggedOnceAndWhatReadsComesBack) {
  const std::string file = TSettings::Instance()->ChannelsFileName;
  WriteFileText(file, "[GLOBAL]\r\nNumberOfChannels=2147483647\r\nChannel3=" +
                          Config(1, "a", "tcp client") + "\r\n");
  EXPECT_EQ(1u, Registry()->Count());
  // (The log escapes the name: a backslash before "r", as in C:\users\root,
  // is doubled.)
  EXPECT_EQ((std::vector<std::string>{"[214] Channel list damaged [" + EscapeControls(file) + "]",
                                      "[000] Channels to restore: 1"}),
            LogLines());
}

TEST_F(TChannelsTest, SavedConfigsSurviveARestart) {
  const std::string params = "type=tcp client|address=127.0.0.1|port=1";
  const TStringList configs = {
      // The number column padded on the left, as some hosts write it.
      "       123" + Config(123, "pad", "tcp client").substr(10),
      // A declared length that counts the line end, and line ends inside.
      Record(1, "crlf", "config", params + "\r\n"),
      Record(2, "lf", "config", params + "|x=a\nb\rc\r\nd"),
      Record(3, "quoted", "config", params + "|q=\" \\\" "),
      // Longer than any profile value of old.
      Record(4, "long", "config", params + "|x=" + std::string(10000, 'x')),
  };
  {
    auto registry = Registry();
    registry->Route(configs);
    ASSERT_EQ(configs.size(), registry->Count());
  }
  EXPECT_EQ(configs, Saved());
  Created.clear();
  TLogger::DestroyInstance();
  platform::RemoveFile(TSettings::Instance()->LogFileName);
  auto registry = Registry();
  EXPECT_EQ(configs.size(), registry->Count());
  EXPECT_EQ((std::vector<std::string>{"[000] Channels to restore: 5"}), LogLines());
}

TEST_F(TChannelsTest, ShutdownWorksOffQueuedCommands) {
  auto registry = Registry();
  registry->Route({Config(1, "a", "tcp client")});
  ASSERT_TRUE(PollUntil([&] { return Trace.Count("report:Connected") == 1; }));
  TStringList batch;
  for (int i = 0; i < 20; ++i) batch.push_back(Record(10 + i, "a", "transmit", "m" + std::to_string(i)));
  registry->Route(batch);
  registry.reset();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(1, LineTraces[0].Count("write:m" + std::to_string(i))) << i;
}

TEST_F(TChannelsTest, ShutdownGivesUpAWriteTheLineNeverTakes) {
  auto registry = Registry();
  registry->Route({Config(1, "a", "tcp client")});
  ASSERT_TRUE(PollUntil([&] { return Trace.Count("report:Connected") == 1; }));
  Lines[0]->HoldWrites = true;  // a peer that never reads
  registry->Route({Record(10, "a", "transmit", "stuck"), Record(11, "a", "transmit", "queued")});
  ASSERT_TRUE(PollUntil([&] { return Lines[0]->WritesStarted == 1; }));
  std::atomic<bool> closed{false};
  std::thread stopper([&] {
    registry.reset();
    closed = true;
  });
  bool ended = PollUntil([&] { return closed.load(); }, std::chrono::milliseconds(10000));
  if (!ended) Lines[0]->HoldWrites = false;  // let the thread end, to fail cleanly
  stopper.join();
  ASSERT_TRUE(ended);
  // Every transmit was written or answered; none behind the stuck one went
  // out after the time was up.
  EXPECT_EQ(0, LineTraces[0].Count("write:queued"));
  EXPECT_EQ(2, LineTraces[0].Count("write:stuck") + Trace.Count("error:Transmit"));
}

// A channel list that cannot be saved: the channels run as configured, but
// their configs stay open in the journal (a crash replays them) until a
// later save succeeds.  Said once as it fails and once as it is saved.
TEST_F(TChannelsTest, AConfigIsFinishedOnlyOnceItsChannelListIsSaved) {
  TJournalRecovery found;
  TJournal journal(Settings.Folder() + "test.journal", found);
  journal.Start();
  auto registry = Registry(&journal);
  const std::string blocker = TSettings::Instance()->ChannelsFileName + ".new";
  ASSERT_TRUE(platform::MakeDirectory(blocker));
  for (TStringList batch : {TStringList{Config(1, "a", "tcp client")},
                            TStringList{Config(2, "b", "tcp client")}})
    registry->Route(batch, journal.Accept({}, batch));
  EXPECT_EQ(2u, registry->Count());
  EXPECT_EQ(2u, journal.OpenCount());
  registry->Retry();
  EXPECT_TRUE(Saved().empty());
  std::filesystem::remove(blocker);
  ASSERT_TRUE(PollUntil([&] {
    registry->Retry();
    return journal.OpenCount() == 0;
  }));
  EXPECT_EQ((TStringList{Config(1, "a", "tcp client"), Config(2, "b", "tcp client")}), Saved());
  // As the log shows it (a Windows path's backslashes escaped where they
  // look like a control).
  const std::string file = EscapeControls(TSettings::Instance()->ChannelsFileName);
  EXPECT_EQ((std::vector<std::string>{"[000] Channels to restore: 0",
                                      "[230] Unable to save channel list [" + file + "]",
                                      "[231] Channel list saved again [" + file + "]"}),
            LogLines());
}

// Every command the registry takes is finished once, whoever finishes it:
// the registry (undecodable, unknown channel or type, a config once saved,
// the status of all channels) or the channel (run, written, answered when
// replaced or closed, even before it ever ran).
TEST_F(TChannelsTest, EveryJournaledCommandIsFinishedAndACrashLeftoverIsAnsweredOrRunAgain) {
  const std::string path = Settings.Folder() + "test.journal";
  {
    TJournalRecovery found;
    TJournal journal(path, found);
    journal.Start();
    auto registry = Registry(&journal);
    TStringList batch = {Config(1, "a", "tcp client"), Record(2, "a", "transmit", "sent"),
                         Record(3, "a", "status", ""), Record(4, "", "status", ""), "bad",
                         Record(5, "nobody", "transmit", "x"), Config(6, "b", "closed"),
                         Config(7, "com", "serial"), Config(8, "r", "tcp client"),
                         Record(9, "r", "transmit", "never"), Config(10, "r", "tcp server"),
                         Record(11, "r", "status", "")};
    registry->Route(batch, journal.Accept({}, batch));
    EXPECT_EQ(1, Trace.Count("error:Transmit"));  // "never", as its channel was replaced
    ASSERT_TRUE(PollUntil([&] { return journal.OpenCount() == 0; }));
    EXPECT_EQ(1, LineTraces[0].Count("write:sent"));
    // Closed with commands queued behind a write its peer never takes.
    Lines[0]->HoldWrites = true;
    batch = {Record(12, "a", "transmit", "held"), Record(13, "a", "transmit", "queued"),
             Record(14, "a", "status", "")};
    registry->Route(batch, journal.Accept({}, batch));
    ASSERT_TRUE(PollUntil([&] { return Lines[0]->WritesStarted == 2; }));
    batch = {Config(15, "A", "closed")};
    registry->Route(batch, journal.Accept({}, batch));
    ASSERT_TRUE(PollUntil([&] { return journal.OpenCount() == 0; }));
    EXPECT_EQ(3, Trace.Count("error:Transmit"));
    // A batch the process accepted and died on before routing it.
    journal.Accept({}, {Config(16, "c", "tcp client"), Record(17, "c", "transmit", "lost"),
                        Record(18, "r", "status", ""), Record(19, "gone", "transmit", "lost")});
  }
  TJournalRecovery found;
  TJournal journal(path, found);
  journal.Start();
  ASSERT_EQ(4u, found.Unfinished.size());
  auto registry = Registry(&journal);
  auto statuses = [&] {
    int n = 0;
    for (const std::string& event : Trace.Since(0)) n += event.rfind("status:Connected=", 0) == 0;
    return n;
  };
  int before = statuses();
  TChannels::TRecovered recovered = registry->Recover(found.Unfinished);
  EXPECT_EQ(2u, recovered.Answered);
  EXPECT_EQ(2u, recovered.Routed);
  // The config comes back, the transmits are answered and never sent (the
  // one whose channel is gone in its name, with the command named), the
  // status is answered; all of them are finished.
  ASSERT_TRUE(PollUntil([&] { return journal.OpenCount() == 0; }));
  EXPECT_EQ(2u, registry->Count());
  EXPECT_EQ(4, Trace.Count("error:Transmit"));
  EXPECT_EQ(1, Trace.Count("error:Transmit [CMD#19]"));
  EXPECT_EQ(1, Output->Channels.Count("gone"));
  for (const TTrace& line : LineTraces) EXPECT_EQ(0, line.Count("write:lost"));
  EXPECT_TRUE(PollUntil([&] { return statuses() == before + 1; }));
}

TEST_F(TChannelsTest, ReplacedChannelsLeaveNoThreadBehind) {
  int before = TThread::LiveCount();
  {
    auto registry = Registry();
    for (int i = 0; i < 30; ++i) registry->Route({Config(i, "a", "tcp client")});
    EXPECT_EQ(1u, registry->Count());
    registry->Route({});
    EXPECT_LE(registry->RetiredCount(), 29u);
  }
  EXPECT_TRUE(PollUntil([&] { return TThread::LiveCount() == before; }))
      << TThread::LiveCount() << " vs " << before;
}

TEST_F(TChannelsTest, BoardShowsTheChannelsHeldAndUndecodableRecordsAreCounted) {
  auto registry = Registry();
  auto names = [&] {
    std::vector<std::string> list;
    for (const auto& figures : registry->Board().List())
      list.push_back(figures->Name() + "/" + figures->Snapshot().Kind);
    return list;
  };
  registry->Route({Config(1, "A", "tcp client"), "bad", Config(2, "B", "tcp server")});
  EXPECT_EQ((std::vector<std::string>{"A/tcp client", "B/tcp server"}), names());
  EXPECT_EQ(1u, registry->UndecodableCount());

  // A replaced channel starts with figures of its own; a closed one leaves.
  auto before = registry->Board().List();
  registry->Route({Config(3, "a", "tcp server"), Config(4, "B", "closed")});
  EXPECT_EQ((std::vector<std::string>{"a/tcp server"}), names());
  EXPECT_NE(before[0], registry->Board().List()[0]);
  registry.reset();
}

}  // namespace
