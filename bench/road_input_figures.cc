// Figures 1, 2, 3 and 6: input files to bytes at the peer.

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/road_bare.h"
#include "bench/road_figures.h"
#include "bench/road_table.h"
#include "common/text.h"
#include "exchange/command.h"
#include "tools/record_builder.h"

namespace {

constexpr int kTransmitRecords = 10000;
constexpr int kSmallFiles = 1000;
constexpr int kLatencyFiles = 200;  // one every 50 ms: 10 s
constexpr auto kFilePace = 50ms;
constexpr int kLatencyLostLimit = 10;  // lost files after which figure 3 gives up
constexpr int kBacklogFiles = 100000;
constexpr int kStreamFiles = 5000;  // one every 2 ms: 10 s
constexpr auto kStreamPace = 2ms;

using TFiles = std::vector<std::pair<std::string, std::string>>;  // name, text

// Publishes the files one after the other; answers the milliseconds it took.
double PublishAll(const TFiles& files, const std::string& staging, const std::string& folder) {
  // The clock starts before the first file and stops after the last PublishFile returns, so the
  // cost of every file is in the result.
  BenchTime start = BenchClock::now();
  for (const auto& [name, text] : files) PublishFile(staging, folder, name, text);
  return Milliseconds(start, BenchClock::now());
}

// One burst of files through a road or the bare gateway: the publishing
// time, and the rate from its start to the last byte at the peer.
struct TBurst {
  double Publishing = 0;
  // Files per second. It stays 0 when the bytes did not all arrive, so a failed round still counts
  // in the median, as a zero.
  double Rate = 0;
  std::optional<double> Lag;  // last byte at the peer after the last file, ms
};

TBurst Burst(const TFiles& files, const std::string& staging, const std::string& folder,
             TStreamPeer& peer) {
  TBurst burst;
  // The peer's count runs on from round to round, so the goal is set from the count before the
  // first file is published. It relies on each file holding one record of kOnWire bytes, and on no
  // bytes of an earlier round still being on their way.
  uint64_t expected = peer.Received() + files.size() * kOnWire;
  BenchTime start = BenchClock::now();
  burst.Publishing = PublishAll(files, staging, folder);
  std::optional<BenchTime> end = peer.WaitBytes(expected, kRoadLimit);
  // On a timeout Rate stays 0 and Lag stays empty; the caller records the zero but adds no lag for
  // that round.
  if (!end) return burst;
  burst.Rate = static_cast<double>(files.size()) / Seconds(start, *end);
  // If the last byte came 1200 ms after the start and publishing took 900 ms, the lag is 300 ms.
  // It can fall slightly below zero when the last byte arrives before PublishAll has read its end
  // time.
  burst.Lag = Milliseconds(start, *end) - burst.Publishing;
  return burst;
}

// The rows of figure 2 or 6 for each road, from the medians of its rounds.
struct TSmallFiles {
  // One median per road, in the order of `roads`.
  std::vector<double> Service;
  double Gateway = 0;
  double Publish = 0;
};

// Each round sends a burst through every road, then the first road's texts through the gateway,
// then the same files into a plain folder where only the publishing is timed. Callers must pass at
// least one road, since the gateway files and their staging folder come from roads[0].
TSmallFiles SmallFilesRounds(const TRoads& roads, TGateway& gateway, const TFolders& folders,
                             int rounds, const std::string& figure) {
  std::string bareFiles = folders.Sub("bare-files");
  std::vector<std::vector<double>> service(roads.size()), publishing(roads.size()),
      lag(roads.size());
  std::vector<double> gatewayRate, gatewayPublishing, gatewayLag, publish, publishAlone;
  for (int round = 0; round < rounds; ++round) {
    TFiles gatewayFiles;
    // `r` is the road's place in `roads`, not its turn in this round, so the results stay with
    // their road when the order is reversed.
    for (size_t r : RoadOrder(roads, round)) {
      TRoad& road = *roads[r];
      TFiles files;
      // The whole batch is made up before Burst starts its clock, so encoding the records is not
      // timed.
      for (int i = 0; i < kSmallFiles; ++i)
        files.emplace_back(road.Input.NextName(),
                           InputFileText({road.Transmit(Payload('f', round, i))}));
      TBurst burst = Burst(files, road.Staging, road.Data, road.Peer);
      service[r].push_back(burst.Rate);
      publishing[r].push_back(burst.Publishing);
      if (burst.Lag) lag[r].push_back(*burst.Lag);
      // The test is on the index and not on the first turn: in odd rounds roads[0] runs last, and
      // the gateway still gets its texts, under names of its own.
      if (r == 0)
        for (const auto& file : files) gatewayFiles.emplace_back(gateway.NextName(), file.second);
    }
    TBurst burst = Burst(gatewayFiles, roads[0]->Staging, gateway.Folder, gateway.Peer);
    gatewayRate.push_back(burst.Rate);
    gatewayPublishing.push_back(burst.Publishing);
    if (burst.Lag) gatewayLag.push_back(*burst.Lag);

    // The same files a third time, with no peer to wait for: this is what publishing costs by
    // itself.
    publishAlone.push_back(PublishAll(gatewayFiles, roads[0]->Staging, bareFiles));
    // Milliseconds to files per second: 1000 files in 250 ms make 1000 * 1000 / 250 = 4000.
    publish.push_back(kSmallFiles * 1000.0 / publishAlone.back());
    RemoveFiles(bareFiles);
  }
  TSmallFiles result;
  for (size_t r = 0; r < roads.size(); ++r) {
    NoteRounds(figure + ", SyncWrites " + roads[r]->SyncText(), service[r], gatewayRate);
    Note(
        Format("%s, SyncWrites %s: publishing took %.1f ms beside the service, the last byte "
               "reached the peer %.1f ms after the last file (medians)",
               figure.c_str(), roads[r]->SyncText(), Median(publishing[r]), Median(lag[r])));
    result.Service.push_back(Median(service[r]));
  }
  std::string text = Format(
      "%s: publishing took %.1f ms beside the bare gateway (its last byte "
      "%.1f ms after the last file), %.1f ms alone; bare publish rounds:",
      figure.c_str(), Median(gatewayPublishing), Median(gatewayLag), Median(publishAlone));
  for (double v : publish) text += Format(" %.0f", v);
  Note(text);
  result.Gateway = Median(gatewayRate);
  result.Publish = Median(publish);
  return result;
}

// Lays `count` output files the host application has not taken into
// `folder`.
void LayBacklog(const std::string& folder, int count) {
  BenchTime start = BenchClock::now();
  // The record is encoded once and shared by all the files; only their names differ.
  std::string text = TCommand::Encode(1, kChannel, akReceived, Payload('b', 0, 0)) + "\r\n";
  for (int i = 0; i < count; ++i)
    WriteNewFile(folder + Format("%s%06d.txt", kBacklogPrefix, i), text);
  Note(Format("figure 6: %d untaken files laid into %s in %.0f ms", count, folder.c_str(),
              Milliseconds(start, BenchClock::now())));
}

// Figure 3 or 6 for one road: one input file every 50 ms, from its rename
// into the data folder to its bytes at the peer, against a bare relay that
// watches a folder, reads each file and sends its payload, fed the same
// files half a pace later.
void InputLatencyOf(TRoad& road, const TFolders& folders, const std::string& figure,
                    const std::string& label, double p50Target) {
  std::string relayIn = folders.Sub("relay-in");
  // The peer is declared before the relay because the relay needs its port; it is also destroyed
  // after the relay, which therefore never outlives the socket it sends to.
  TStreamPeer relayPeer;
  TBareInputRelay relay(relayIn, folders.Sub("relay-archive"), relayPeer.Port());
  std::vector<double> service, baseline;
  int lost = 0;
  BenchTime begin = BenchClock::now();
  for (int i = 0; i < kLatencyFiles; ++i) {
    // Slots are counted from `begin` and not from the previous file, so oversleeping does not add
    // up: file 10 is due 500 ms after the start. When a wait has run past the slot, sleep_until
    // returns at once and the file goes out late.
    BenchTime slot = begin + i * kFilePace;
    std::this_thread::sleep_until(slot);
    std::string text = InputFileText({road.Transmit(Payload('l', 0, i))});
    // Read before publishing; read afterwards, it could already include this file's bytes and the
    // wait would be for a record that was never sent.
    uint64_t expected = road.Peer.Received() + kOnWire;
    BenchTime appeared = PublishFile(road.Staging, road.Data, road.Input.NextName(), text);
    std::optional<BenchTime> arrived = road.Peer.WaitBytes(expected, kOneLimit);
    // A lost file adds no sample, so the percentiles cover arrivals only; the rows below therefore
    // also demand that nothing was lost. Reaching the limit leaves the loop before the relay gets
    // its copy of that file.
    if (arrived)
      service.push_back(Milliseconds(appeared, *arrived));
    else if (++lost >= kLatencyLostLimit)
      break;

    // 25 ms into the slot, so the relay's turn does not overlap the service's as long as the
    // service answered within that time.
    std::this_thread::sleep_until(slot + kFilePace / 2);
    expected = relayPeer.Received() + kOnWire;
    appeared = PublishFile(road.Staging, relayIn, Format("out%08d.txt", i), text);
    arrived = relayPeer.WaitBytes(expected, kOneLimit);
    if (arrived) baseline.push_back(Milliseconds(appeared, *arrived));
  }
  if (lost)
    Note(Format("%s, SyncWrites %s: %d of %d files did not arrive within 2 s%s", figure.c_str(),
                road.SyncText(), lost, kLatencyFiles,
                lost >= kLatencyLostLimit ? "; given up" : ""));
  double p50 = Percentile(service, 0.5), p99 = Percentile(service, 0.99);
  // A good median does not pass by itself: 1.4 ms against a target of 2 ms still fails if one file
  // was lost.
  AddRow({label, road.SyncText(), p50, Percentile(baseline, 0.5), Format("< %g ms", p50Target),
          !lost && p50 < p50Target, 3});
  AddRow({"  p99 (ms)", road.SyncText(), p99, Percentile(baseline, 0.99), "< 10 ms",
          !lost && p99 < 10.0, 3});
}

// Figure 6, steady stream: one input file every 2 ms, each with one record;
// the largest time from a file's rename to its bytes at the peer, against a
// bare relay fed the same files half a pace later.
void SteadyStream(TRoad& road, const TFolders& folders) {
  // Unlike InputLatencyOf, this does not wait for a file before sending the next. It notes only
  // when each was published, and looks the arrivals up in the peers' records once the stream is
  // over.
  std::string relayIn = folders.Sub("relay-in");
  TStreamPeer relayPeer;
  TBareInputRelay relay(relayIn, folders.Sub("relay-archive"), relayPeer.Port());
  // The road's peer has already counted the bytes of earlier measurements, so file positions are
  // reckoned from here.
  uint64_t serviceFrom = road.Peer.Received(), bareFrom = relayPeer.Received();
  std::vector<BenchTime> serviceSent(kStreamFiles), bareSent(kStreamFiles);
  BenchTime begin = BenchClock::now();
  for (int i = 0; i < kStreamFiles; ++i) {
    BenchTime slot = begin + i * kStreamPace;
    // Encoded before the sleep, so that this work does not delay the file past its slot.
    std::string text = InputFileText({road.Transmit(Payload('s', 0, i))});
    std::this_thread::sleep_until(slot);
    serviceSent[i] = PublishFile(road.Staging, road.Data, road.Input.NextName(), text);
    std::this_thread::sleep_until(slot + kStreamPace / 2);
    bareSent[i] = PublishFile(road.Staging, relayIn, Format("out%08d.txt", i), text);
  }
  // Records of one length, in order: file i is at the peer once its bytes
  // and all before them are.
  auto largest = [](TStreamPeer& peer, uint64_t from, const std::vector<BenchTime>& sent,
                    int& lost) {
    double worst = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      // File 0 is complete at from + kOnWire, file 1 at from + 2 * kOnWire. For bytes already
      // received WaitBytes answers the past moment at once, so looking late does not lengthen the
      // times.
      std::optional<BenchTime> arrived = peer.WaitBytes(from + (i + 1) * kOnWire, kRoadLimit / 4);
      if (!arrived) {
        // Bytes arrive in order, so once file i is missing the later ones are too: a first miss at
        // index 4990 of 5000 gives 10 lost. Stopping here also means that only one wait runs to
        // its limit.
        lost = static_cast<int>(sent.size() - i);
        break;
      }
      worst = std::max(worst, Milliseconds(sent[i], *arrived));
    }
    return worst;
  };
  int lost = 0, bareLost = 0;
  double service = largest(road.Peer, serviceFrom, serviceSent, lost);
  double baseline = largest(relayPeer, bareFrom, bareSent, bareLost);
  if (lost || bareLost)
    Note(Format("figure 6, SyncWrites %s: stream files that never arrived: service %d, bare %d",
                road.SyncText(), lost, bareLost));
  AddRow({"  stream, file every 2 ms, 10 s: largest (ms)", road.SyncText(), service, baseline,
          "< 100 ms", !lost && service < 100.0, 1});
}

}  // namespace

// Even rounds go forwards and odd rounds backwards: two roads run as 0, 1 and then 1, 0. Neither
// always gets the first turn, so a drift within the rounds does not favour one of them.
std::vector<size_t> RoadOrder(const TRoads& roads, int round) {
  std::vector<size_t> order;
  for (size_t r = 0; r < roads.size(); ++r) order.push_back(r);
  if (round % 2) std::reverse(order.begin(), order.end());
  return order;
}

// Expects the road with SyncWrites on at index 0 and the one with it off at index 1; with fewer
// than two there is nothing to compare and no row is added. A minRatio of 0 shows "-" as the
// target, and any rate passes.
void AddSyncRow(const TRoads& roads, const std::vector<double>& values, double minRatio,
                int decimals) {
  if (roads.size() < 2 || values.size() < 2) return;
  AddRow({"  SyncWrites on (service) vs off (baseline)", "", values[0], values[1],
          minRatio > 0 ? Format("ratio >= %.2f", minRatio) : "-", values[0] >= minRatio * values[1],
          decimals});
}

// `service` is indexed by road and then by round. All roads are held against the one baseline
// median: with minRatio 0.9 and a baseline of 1000, a road passes from 900 up.
void AddThroughputRows(const TRoads& roads, const std::string& figure, const std::string& label,
                       const std::vector<std::vector<double>>& service,
                       const std::vector<double>& baseline, double minRatio, double syncRatio) {
  double b = Median(baseline);
  std::vector<double> medians;
  for (size_t r = 0; r < roads.size(); ++r) {
    NoteRounds(Format("%s, SyncWrites %s", figure.c_str(), roads[r]->SyncText()), service[r],
               baseline);
    medians.push_back(Median(service[r]));
    AddRow({label, roads[r]->SyncText(), medians.back(), b, Format("ratio >= %.2f", minRatio),
            medians.back() >= minRatio * b, 0});
  }
  AddSyncRow(roads, medians, syncRatio, 0);
}

void TransmitThroughput(const TRoads& roads, int rounds) {
  TStreamPeer barePeer;
  // Connects to the peer made just above, and lives through all the rounds, so connecting is not
  // part of any timing.
  TClientSocket bare(barePeer.Port());
  std::vector<std::vector<double>> service(roads.size());
  std::vector<double> baseline;
  for (int round = 0; round < rounds; ++round) {
    for (size_t r : RoadOrder(roads, round)) {
      TRoad& road = *roads[r];
      std::vector<std::string> records;
      for (int i = 0; i < kTransmitRecords; ++i)
        records.push_back(road.Transmit(Payload('t', round, i)));
      uint64_t expected = road.Peer.Received() + kTransmitRecords * kOnWire;
      // The file's text is built while the arguments are evaluated, before the moment that
      // PublishFile answers and the rate is counted from.
      BenchTime start =
          PublishFile(road.Staging, road.Data, road.Input.NextName(), InputFileText(records));
      std::optional<BenchTime> end = road.Peer.WaitBytes(expected, kRoadLimit);
      // A timeout is entered as 0, so that each road keeps one value per round.
      service[r].push_back(end ? kTransmitRecords / Seconds(start, *end) : 0);
    }
    std::vector<std::string> pieces;
    // Built ahead of the clock like the road's records. Payload and line end together must make
    // kOnWire bytes, or the wait below would not match what is sent.
    for (int i = 0; i < kTransmitRecords; ++i) pieces.push_back(Payload('t', round, i) + "\r\n");
    uint64_t expected = barePeer.Received() + kTransmitRecords * kOnWire;
    BenchTime start = BenchClock::now();
    // One Write per record, so the baseline pays for at least one send call for each of the 10000.
    for (const std::string& piece : pieces) bare.Write(piece);
    std::optional<BenchTime> end = barePeer.WaitBytes(expected, kRoadLimit);
    baseline.push_back(end ? kTransmitRecords / Seconds(start, *end) : 0);
  }
  AddThroughputRows(roads, "figure 1", "1 transmit, one file of 10000 (records/s)", service,
                    baseline, 0.9, 0);
}

// Answers the service medians by road, in the form that Backlog takes as `emptyFolder`.
std::vector<double> ManySmallFiles(const TRoads& roads, TGateway& gateway, const TFolders& folders,
                                   int rounds) {
  TSmallFiles small = SmallFilesRounds(roads, gateway, folders, rounds, "figure 2");
  for (size_t r = 0; r < roads.size(); ++r) {
    double s = small.Service[r];
    AddRow({"2 many small files, 1000 (records/s)", roads[r]->SyncText(), s, small.Gateway,
            "ratio >= 0.80", s >= 0.8 * small.Gateway, 0});
    // For information only: the row has no target and is passed as met.
    AddRow({"  same, vs bare publish (no gateway)", roads[r]->SyncText(), s, small.Publish, "-",
            true, 0});
  }
  AddSyncRow(roads, small.Service, 0.5, 0);
  return small.Service;
}

void InputLatency(const TRoads& roads, const TFolders& folders) {
  for (TRoad* road : roads)
    InputLatencyOf(*road, folders, "figure 3", "3 input latency, file every 50 ms, p50 (ms)", 2.0);
}

// The backlog is laid first and stays in place to the end, so the bursts, the latency, the stream
// and the idle CPU are all measured with it there.
void Backlog(const TRoads& roads, TGateway& gateway, const TFolders& folders, int rounds,
             const std::vector<double>& emptyFolder) {
  for (TRoad* road : roads) LayBacklog(road->Data, kBacklogFiles);
  LayBacklog(gateway.Folder, kBacklogFiles);
  // Their news reaches the services and the gateway too; they are given a moment.
  std::this_thread::sleep_for(kSettleTime);

  TSmallFiles small = SmallFilesRounds(roads, gateway, folders, rounds, "figure 6");
  for (size_t r = 0; r < roads.size(); ++r) {
    double s = small.Service[r];
    AddRow({"6 backlog 100000: small files (records/s)", roads[r]->SyncText(), s, small.Gateway,
            "ratio >= 0.80", s >= 0.8 * small.Gateway, 0});
    // `emptyFolder` may be empty or shorter than `roads`; the comparison is then left out for the
    // roads it does not cover.
    if (r < emptyFolder.size())
      AddRow({"  same, vs figure 2 on the empty folder", roads[r]->SyncText(), s, emptyFolder[r],
              "-", true, 0});
  }
  for (TRoad* road : roads) {
    InputLatencyOf(*road, folders, "figure 6", "6 backlog: file every 50 ms, p50 (ms)", 1.0);
    SteadyStream(*road, folders);
  }

  // The services and the gateway idle together, the backlog still there.
  std::this_thread::sleep_for(kSettleTime);
  std::vector<const TChildProcess*> processes;
  for (TRoad* road : roads) processes.push_back(road->Service.get());
  // The gateway goes last, so cpu[r] belongs to roads[r] and cpu.back() to the gateway.
  processes.push_back(gateway.Process.get());
  std::vector<TCpuShare> cpu = MeasureCpu(processes, kIdleTime);
  for (size_t r = 0; r < roads.size(); ++r) {
    // Over 10 s, 40 ms of CPU time is 0.4 % and passes; 50 ms is 0.5 % and does not.
    AddRow({"6 backlog: idle 10 s (% of a core)", roads[r]->SyncText(), cpu[r].Ticks,
            cpu.back().Ticks, "< 0.5 %", cpu[r].Ticks < 0.5, 2});
    Note(
        Format("figure 6, SyncWrites %s: idle CPU as the scheduler counts it: service %.3f %%, "
               "bare gateway %.3f %%",
               roads[r]->SyncText(), cpu[r].Scheduler, cpu.back().Scheduler));
  }
}
