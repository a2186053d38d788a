#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "channels/core/channel.h"
#include "common/time.h"
#include "exchange/router.h"

// Makes the channel object of a config command's channel type, or null for
// a type that has no channel kind.
using TChannelFactory = std::function<std::unique_ptr<TChannel>(const TCommand& config)>;

// The set of live channels and the only place where commands meet them.
// Decodes every record text, answers the whole-registry status itself,
// creates, replaces and closes channels for "config" records, queues every
// other command on the channel it names, and keeps the configuration of all
// channels in the channels file so that they come back at the next start.
//
// Threads: constructed and destroyed on the service thread; Route is called
// only by the input file reader's thread in between.  No lock of its own.
// `sink` must outlive the registry.
class TChannels : public TRouter {
 public:
  // How long the channels may take at service stop to work off the commands
  // already queued on them.
  static constexpr unsigned kFinishLimitMs = 2000;

  // `journal` (null: nothing is journaled) must outlive the registry.
  explicit TChannels(TRecordSink* sink, TChannelFactory factory = nullptr,
                     TJournal* journal = nullptr);
  ~TChannels() override;
  TChannels(const TChannels&) = delete;
  TChannels& operator=(const TChannels&) = delete;

  // Every command of the batch gets a ticket (its journal id, or none when
  // firstId is 0) that whoever finishes it consumes: the registry for what
  // it disposes of itself, the channel for what it queues.
  void Route(const TStringList& batch, uint64_t firstId) override;
  void Route(const TStringList& batch) { Route(batch, 0); }
  // Saves the channel list again where it could not be saved, or where its
  // file went away (Config/ removed), looked at every kSaveRetryMs; the
  // configs that wait for the save are finished once it succeeds.
  void Retry() override;
  static constexpr unsigned kSaveRetryMs = 1000;

  // What Recover did.
  struct TRecovered {
    // Transmits answered as not written, on their channel or, where it is
    // gone, in its name.
    size_t Answered = 0;
    // Other commands routed again.
    size_t Routed = 0;
  };
  // The commands a crash left unfinished, in the order they were accepted:
  // a transmit is answered as not written, whether or not its channel still
  // exists; any other command is routed again.  Before the input reader
  // starts.
  TRecovered Recover(const std::vector<TJournalEntry>& unfinished);

  size_t Count() const { return List.size(); }
  // Channels replaced or closed whose threads have not been reaped yet.
  size_t RetiredCount() const { return Retired.size(); }

  // The figures of the channels held now, and the number of record texts
  // that did not decode.  Any thread.
  const TChannelBoard& Board() const { return ChannelBoard; }
  uint64_t UndecodableCount() const { return Undecodable.load(std::memory_order_relaxed); }

  // The channel kinds of the service: serial, tcp client, tcp server.
  static std::unique_ptr<TChannelLine> NewLine(TChannelType type);
  // A channel of a config command's type, or null for a type without a kind.
  static std::unique_ptr<TChannel> NewChannel(const TCommand& config);

 private:
  // The index in List of the channel the command names; List.size() when
  // none does.
  size_t FindChannel(const TCommand& command) const;
  // One record text of a batch, under its journal id (0: none).
  void RouteRecord(const std::string& text, uint64_t id);
  void RouteCommand(std::unique_ptr<TCommand> command, TTicket ticket);
  // Answers a transmit whose channel is gone as not written, in its name.
  void AnswerOrphan(const TCommand& command, TTicket ticket);
  // Saves the channel list once for the batch, finishes its configs, and
  // starts the channels the batch made.
  void EndBatch();
  void AddChannel(std::unique_ptr<TCommand> command, TTicket ticket);
  // Starts the threads of the channels made since the last start.
  void StartNew();
  void UpdateChannel(std::unique_ptr<TCommand> command, TTicket ticket, size_t index);
  // Ends a replaced or closed channel; one whose thread runs on is kept
  // until it has ended.
  void Retire(std::unique_ptr<TChannel> channel);
  // Saves the channel list; false when it could not be saved.
  bool Save();
  // Saves the list where the batch changed it or an earlier save failed,
  // and finishes the configs once it is saved.
  void SaveAndFinish(bool changed);
  void Restore();
  void CloseAll();
  // Waits for and destroys the retired channels whose threads have ended.
  void ReapRetired();
  // Shows the channels of List on the board.
  void PublishFigures();

  TRecordSink* Sink;
  TChannelFactory Factory;
  TJournal* Journal;
  // The tickets of the batch's configs, finished once the channel list is
  // saved: a crash before the save leaves them to be routed again.
  std::vector<TTicket> Configs;
  // The configs of earlier batches whose channel list could not be saved
  // (logged once, code 230): finished once a save succeeds, left open in
  // the journal at a stop.
  std::vector<TTicket> Unsaved;
  bool SaveFailing = false;
  TTime SaveTried;
  std::vector<std::unique_ptr<TChannel>> List;
  // Replaced and closed channels whose threads are ending: kept until they
  // have ended, so that every thread is known to have ended before the
  // output writer goes away.
  std::vector<std::unique_ptr<TChannel>> Retired;
  // Channels made by the batch being routed, started once it is done.
  std::vector<TChannel*> Starting;
  // The batch being routed changed the channel list.
  bool Changed = false;
  TChannelBoard ChannelBoard;
  std::atomic<uint64_t> Undecodable{0};
};
