#include "channels/channel_registry.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "channels/serial/channel_serial.h"
#include "channels/tcp/channel_tcp_client.h"
#include "channels/tcp/channel_tcp_server.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

// A saved line that decodes but is no "config" cannot be restored either.
constexpr char kNotConfigText[] = "Not a config command";
// How often the stop looks whether every channel has finished.
constexpr auto kFinishPoll = std::chrono::milliseconds(10);

void LogUndecodable(const std::string& error, const std::string& text) {
  TLogger::Instance()->WriteLine(kUnableToDecode + error + "): [" + text + "]",
                                 kDecodeErrorCode);
}

}  // namespace

std::unique_ptr<TChannelLine> TChannels::NewLine(TChannelType type) {
  switch (type) {
    case ctSerial:
      return std::make_unique<TChannelSerial>();
    case ctTCPClient:
      return std::make_unique<TChannelTCPClient>();
    case ctTCPServer:
      return std::make_unique<TChannelTCPServer>();
    default:
      return nullptr;
  }
}

std::unique_ptr<TChannel> TChannels::NewChannel(const TCommand& config) {
  std::unique_ptr<TChannelLine> line = NewLine(config.ChannelType);
  if (!line) return nullptr;
  return std::make_unique<TChannel>(std::move(line));
}

TChannels::TChannels(TRecordSink* sink, TChannelFactory factory, TJournal* journal)
    : Sink(sink),
      Factory(factory ? std::move(factory) : TChannelFactory(&TChannels::NewChannel)),
      Journal(journal) {
  Restore();
}

TChannels::~TChannels() { CloseAll(); }

void TChannels::Route(const TStringList& batch, uint64_t firstId) {
  ReapRetired();
  for (size_t i = 0; i < batch.size(); ++i) RouteRecord(batch[i], firstId == 0 ? 0 : firstId + i);
  EndBatch();
}

void TChannels::Recover(const std::vector<TJournalEntry>& unfinished) {
  for (const TJournalEntry& entry : unfinished) {
    TCommand command;
    std::string error;
    if (command.Decode(entry.Text, error) && command.Action == akTransmit && !command.AllChannels) {
      command.JournalId = entry.Id;
      size_t index = FindChannel(command);
      // A transmit for a channel that is gone was logged when it came.
      if (index == List.size()) {
        Settled.push_back(entry.Id);
      } else {
        List[index]->AnswerUnrun(command);
      }
    } else {
      RouteRecord(entry.Text, entry.Id);
    }
  }
  EndBatch();
}

void TChannels::RouteRecord(const std::string& text, uint64_t id) {
  auto command = std::make_unique<TCommand>();
  command->JournalId = id;
  std::string error;
  if (!command->Decode(text, error)) {
    Undecodable.fetch_add(1, std::memory_order_relaxed);
    LogUndecodable(error, text);
    Settled.push_back(id);
    return;
  }
  if (command->AllChannels) {
    Sink->WriteRecord(std::string(), akStatus, "Channels=" + std::to_string(List.size()));
    Settled.push_back(id);
    return;
  }
  size_t index = FindChannel(*command);
  if (index == List.size()) {
    Settled.push_back(id);
    AddChannel(std::move(command));
  } else if (command->Action == akConfig) {
    Settled.push_back(id);
    UpdateChannel(std::move(command), index);
  } else {
    // The channel settles what is queued on it.
    List[index]->AddAction(std::move(command));
  }
}

size_t TChannels::FindChannel(const TCommand& command) const {
  size_t index = 0;
  while (index < List.size() && !List[index]->HasName(command)) ++index;
  return index;
}

void TChannels::EndBatch() {
  // The channel list is saved once for the whole batch, and the channels it
  // made start only then.  So no channel reports or sends anything before it
  // is saved; and a crash before the save leaves the batch's configs
  // unfinished in the journal, to be routed again at the next start.
  if (Changed) Save();
  Changed = false;
  if (Journal && !Settled.empty()) Journal->Done(Settled);
  Settled.clear();
  StartNew();
}

void TChannels::StartNew() {
  for (TChannel* channel : Starting) channel->Resume();
  Starting.clear();
  PublishFigures();
}

void TChannels::AddChannel(std::unique_ptr<TCommand> command) {
  if (command->Action != akConfig) {
    TLogger::Instance()->WriteLine(kUnknownChannel + std::string("CMD#") + std::to_string(command->Number) + "]",
                                   kUnknownChannelCode);
    return;
  }
  if (command->ChannelType == ctClosed) return;
  std::unique_ptr<TChannel> channel = Factory(*command);
  if (!channel) {
    TLogger::Instance()->WriteLine(
        kUnknownChannelTypeLog + std::string("CMD#") + std::to_string(command->Number) + "]", kUnknownTypeCode);
    return;
  }
  // The registry owns its channels, replaced ones included, so none frees
  // itself.
  channel->SetFreeOnTerminate(false);
  TChannel* added = channel.get();
  List.push_back(std::move(channel));
  added->Configure(*command, Sink, Journal);
  Starting.push_back(added);
  Changed = true;
}

void TChannels::UpdateChannel(std::unique_ptr<TCommand> command, size_t index) {
  // A config for a registered name rebuilds the channel from scratch.  The
  // old thread ends after its current pass and answers what is still queued
  // on it (one made by this same batch starts only to do that); the new one
  // starts with the others of the batch.
  TChannel* old = List[index].get();
  Starting.erase(std::remove(Starting.begin(), Starting.end(), old), Starting.end());
  old->Terminate();
  old->Resume();
  Retired.push_back(std::move(List[index]));
  List.erase(List.begin() + static_cast<long>(index));
  Changed = true;
  AddChannel(std::move(command));
}

void TChannels::Save() {
  try {
    TStringList lines;
    for (const auto& channel : List) channel->StoreConfig(&lines);
    TSettings::Instance()->WriteChannels(&lines);
  } catch (const std::exception&) {
    // A save that fails is lost, as every failure of the settings files is;
    // the channels run on.
  }
}

void TChannels::Restore() {
  TStringList lines;
  TSettings::Instance()->ReadChannels(&lines);
  TLogger::Instance()->WriteLine("Channels to restore: " + std::to_string(lines.size()), kReportCode);
  for (const std::string& line : lines) {
    try {
      auto command = std::make_unique<TCommand>();
      std::string error;
      if (!command->Decode(line, error)) {
        LogUndecodable(error, line);
      } else if (command->Action != akConfig) {
        LogUndecodable(kNotConfigText, line);
      } else {
        AddChannel(std::move(command));
      }
    } catch (const std::exception&) {
      // A line that cannot be made into a channel is skipped; the others
      // come back.
    }
  }
  Changed = false;
  StartNew();
}

void TChannels::PublishFigures() {
  TChannelBoard::TList figures;
  for (const auto& channel : List) figures.push_back(channel->GetFigures());
  ChannelBoard.Publish(std::move(figures));
}

void TChannels::ReapRetired() {
  for (auto it = Retired.begin(); it != Retired.end();) {
    if ((*it)->Finished()) {
      (*it)->WaitFor();
      it = Retired.erase(it);
    } else {
      ++it;
    }
  }
}

void TChannels::CloseAll() {
  // Every channel first works off what is already queued on it, all of them
  // at once, so that no routed command is dropped without a trace.
  for (const auto& channel : List) channel->Finish(kFinishLimitMs);
  for (const auto& channel : Retired) channel->Terminate();
  // A channel whose line takes no more bytes (a peer that never reads) sits
  // in its write and never comes round to see that its time is up.  Once the
  // time is up every channel is told to end, which gives such a write up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishLimitMs);
  auto running = [this] {
    return std::any_of(List.begin(), List.end(), [](const auto& c) { return !c->Finished(); });
  };
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kFinishPoll);
  for (const auto& channel : List) channel->Terminate();
  for (const auto& channel : List) channel->WaitFor();
  for (const auto& channel : Retired) channel->WaitFor();
  List.clear();
  Retired.clear();
  PublishFigures();
}
