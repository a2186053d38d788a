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
      return std::make_unique<TChannelSerial>(TSettings::Instance()->ExtraSerialPorts);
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

TChannels::TRecovered TChannels::Recover(const std::vector<TJournalEntry>& unfinished) {
  TRecovered done;
  for (const TJournalEntry& entry : unfinished) {
    TCommand command;
    std::string error;
    if (command.Decode(entry.Text, error) && command.Action == akTransmit && !command.AllChannels) {
      // Never sent again: it may have reached its peer before the crash.
      TTicket ticket(Journal, entry.Id, command.Number);
      size_t index = FindChannel(command);
      if (index == List.size()) {
        AnswerOrphan(command, std::move(ticket));
      } else {
        List[index]->AnswerUnrun(std::move(ticket));
      }
      ++done.Answered;
    } else {
      RouteRecord(entry.Text, entry.Id);
      ++done.Routed;
    }
  }
  EndBatch();
  return done;
}

void TChannels::AnswerOrphan(const TCommand& command, TTicket ticket) {
  // The channel was closed or replaced by another name before the crash:
  // whether it asked for confirmation is not known any more, so the answer
  // names the command, as a channel with confirmation would.
  // The sink finishes it once the answer is written.
  Sink->WriteRecord(command.ChannelName, akError,
                    TChannelEngine::TransmitFailedText(command.Number, true), std::move(ticket),
                    nullptr);
}

void TChannels::RouteRecord(const std::string& text, uint64_t id) {
  auto command = std::make_unique<TCommand>();
  std::string error;
  bool decoded = command->Decode(text, error);
  TTicket ticket(Journal, id, decoded ? command->Number : 0);
  if (!decoded) {
    Undecodable.fetch_add(1, std::memory_order_relaxed);
    LogUndecodable(error, text);
    std::move(ticket).Done();
    return;
  }
  RouteCommand(std::move(command), std::move(ticket));
}

void TChannels::RouteCommand(std::unique_ptr<TCommand> command, TTicket ticket) {
  if (command->AllChannels) {
    Sink->WriteRecord(std::string(), akStatus, "Channels=" + std::to_string(List.size()),
                      std::move(ticket), nullptr);
    return;
  }
  size_t index = FindChannel(*command);
  if (index == List.size()) {
    AddChannel(std::move(command), std::move(ticket));
  } else if (command->Action == akConfig) {
    UpdateChannel(std::move(command), std::move(ticket), index);
  } else {
    // The channel finishes what is queued on it.
    List[index]->AddAction(std::move(command), std::move(ticket));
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
  SaveAndFinish(Changed);
  Changed = false;
  if (Journal) Journal->Flush();
  StartNew();
}

void TChannels::SaveAndFinish(bool changed) {
  for (TTicket& ticket : Configs) Unsaved.push_back(std::move(ticket));
  Configs.clear();
  if ((changed || SaveFailing) && !Save()) {
    // The channels run as configured; their configs stay open in the
    // journal, so that a crash before a save succeeds applies them again.
    if (!SaveFailing)
      TLogger::Instance()->WriteLine(
          kChannelListUnsaved + TSettings::Instance()->ChannelsFileName + "]",
          kChannelListUnsavedCode);
    SaveFailing = true;
    SaveTried.Restart();
    return;
  }
  if (SaveFailing)
    TLogger::Instance()->WriteLine(kChannelListSaved + TSettings::Instance()->ChannelsFileName + "]",
                                   kChannelListSavedCode);
  SaveFailing = false;
  for (TTicket& ticket : Unsaved) std::move(ticket).Done();
  Unsaved.clear();
}

void TChannels::Retry() {
  if (!SaveTried.Elapsed(kSaveRetryMs)) return;
  // A list removed with Config/ while the service runs is saved again.
  if (!SaveFailing && (List.empty() || TSettings::Instance()->ChannelsFileThere())) return;
  SaveAndFinish(true);
  if (Journal) Journal->Flush();
}

void TChannels::StartNew() {
  for (TChannel* channel : Starting) channel->Resume();
  Starting.clear();
  PublishFigures();
}

void TChannels::AddChannel(std::unique_ptr<TCommand> command, TTicket ticket) {
  if (command->Action != akConfig) {
    TLogger::Instance()->WriteLine(kUnknownChannel + std::string("CMD#") + std::to_string(command->Number) + "]",
                                   kUnknownChannelCode);
    std::move(ticket).Done();
    return;
  }
  // A config is finished once the channel list is saved (EndBatch).
  Configs.push_back(std::move(ticket));
  if (command->ChannelType == ctClosed) return;
  std::unique_ptr<TChannel> channel = Factory(*command);
  if (!channel) {
    TLogger::Instance()->WriteLine(
        kUnknownChannelTypeLog + std::string("CMD#") + std::to_string(command->Number) + "]", kUnknownTypeCode);
    return;
  }
  TChannel* added = channel.get();
  List.push_back(std::move(channel));
  added->Configure(*command, Sink, Journal);
  Starting.push_back(added);
  Changed = true;
}

void TChannels::UpdateChannel(std::unique_ptr<TCommand> command, TTicket ticket, size_t index) {
  // A config for a registered name rebuilds the channel from scratch.  The
  // old channel ends and answers what is still queued on it (one made by
  // this same batch, never started, does so at once); the new one starts
  // with the others of the batch.
  std::unique_ptr<TChannel> old = std::move(List[index]);
  List.erase(List.begin() + static_cast<long>(index));
  Starting.erase(std::remove(Starting.begin(), Starting.end(), old.get()), Starting.end());
  Retire(std::move(old));
  Changed = true;
  AddChannel(std::move(command), std::move(ticket));
}

void TChannels::Retire(std::unique_ptr<TChannel> channel) {
  if (channel->Close()) Retired.push_back(std::move(channel));
}

bool TChannels::Save() {
  try {
    TStringList lines;
    for (const auto& channel : List) channel->StoreConfig(&lines);
    return TSettings::Instance()->WriteChannels(&lines);
  } catch (const std::exception&) {
    return false;
  }
}

void TChannels::Restore() {
  TStringList lines;
  TSettings* settings = TSettings::Instance();
  // Once for the whole list: the entries that could be read still come back.
  if (!settings->ReadChannels(&lines))
    TLogger::Instance()->WriteLine(kChannelListDamaged + settings->ChannelsFileName + "]",
                                   kChannelListDamagedCode);
  // A blank entry holds no channel: the file format leaves them behind.
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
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
        // Restored, not accepted: the journal does not keep it.
        TTicket ticket = TTicket::Unjournaled(command->Number);
        AddChannel(std::move(command), std::move(ticket));
      }
    } catch (const std::exception&) {
      // A line that cannot be made into a channel is skipped; the others
      // come back.
    }
  }
  Changed = false;
  for (TTicket& ticket : Configs) std::move(ticket).Done();
  Configs.clear();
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
  // Configs whose channel list was never saved are applied again at the
  // next start.
  for (TTicket& ticket : Unsaved) std::move(ticket).LeaveOpen();
  Unsaved.clear();
  // Every channel first works off what is already queued on it, all of them
  // at once, so that no routed command is dropped without a trace.
  for (const auto& channel : List) channel->Finish(kFinishLimitMs);
  // A channel whose line takes no more bytes (a peer that never reads) sits
  // in its write and never comes round to see that its time is up.  Once the
  // time is up every channel is closed, which gives such a write up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishLimitMs);
  auto running = [this] {
    return std::any_of(List.begin(), List.end(),
                       [](const auto& c) { return c->Started() && !c->Finished(); });
  };
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kFinishPoll);
  for (auto& channel : List) Retire(std::move(channel));
  List.clear();
  for (const auto& channel : Retired) channel->WaitFor();
  Retired.clear();
  PublishFigures();
}
