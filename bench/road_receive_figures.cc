// Figures 4 and 7: lines a peer sends, to "received" output files the host
// application takes.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/road_bare.h"
#include "bench/road_figures.h"
#include "bench/road_table.h"
#include "common/text.h"
#include "exchange/command.h"

namespace {

constexpr int kReceiveLines = 10000;
constexpr int kPacedLines = 1000;  // 200 a second: 5 s
constexpr auto kLinePace = 5ms;
constexpr int kTakenNames = 10000;
constexpr int kFreedAtOnce = 10;  // every 5 ms: 2 000 names a second, 5 s in all
constexpr auto kFreePace = 5ms;

// Where a payload made by Payload() keeps its index.
constexpr size_t kIndexColumn = 4;

// The "received" records whose payload starts with `prefix` that the host
// took from record number `from` on, once `count` are there or `limit` has
// passed: how many, and when the last was taken.
struct TReceived {
  int Found = 0;
  std::optional<BenchTime> Last;
};

TReceived WaitReceived(TCollector& host, size_t from, int count, const std::string& prefix,
                       std::chrono::milliseconds limit) {
  size_t checked = from;
  TReceived received;
  host.WaitUntil(
      [&](const std::vector<TTaken>& taken) {
        for (; checked < taken.size(); ++checked) {
          const TTaken& t = taken[checked];
          if (t.Action != "received" || t.Payload.compare(0, prefix.size(), prefix) != 0) continue;
          ++received.Found;
          if (!received.Last || t.Seen > *received.Last) received.Last = t.Seen;
        }
        return received.Found >= count;
      },
      limit);
  return received;
}

// The delay of each paced line, from its sending to its file's taking.
std::vector<double> LineDelays(TCollector& host, size_t from, const std::vector<BenchTime>& sent,
                               int& lost) {
  std::vector<double> delays;
  host.WaitCount(from, sent.size(), "received", "", 5s);
  for (const TTaken& t : host.Since(from)) {
    if (t.Action != "received" || t.Payload.size() < kPayloadSize) continue;
    size_t i = static_cast<size_t>(std::atoi(t.Payload.c_str() + kIndexColumn));
    if (i < sent.size()) delays.push_back(Milliseconds(sent[i], t.Seen));
  }
  lost += static_cast<int>(sent.size() - delays.size());
  return delays;
}

// Figure 4's latency for one road: one line every 5 ms, from its sending to
// its published file, against a bare relay that reads lines and publishes
// each, sent the same lines half a pace later.
void ReceiveLatencyOf(TRoad& road, const TFolders& folders, TCollector& bareHost) {
  TStreamPeer relayPeer;
  TBareReceiveRelay relay(relayPeer.Port(), folders.Sub("bare-work"), folders.Sub("bare-out"),
                          kChannel);
  if (!relayPeer.WaitConnected(kStartLimit)) Note("figure 4: the bare relay is not connected");
  size_t serviceFrom = road.Host->Count(), bareFrom = bareHost.Count();
  std::vector<BenchTime> serviceSent(kPacedLines), bareSent(kPacedLines);
  BenchTime begin = BenchClock::now();
  for (int i = 0; i < kPacedLines; ++i) {
    BenchTime slot = begin + i * kLinePace;
    std::string line = Payload('p', 0, i) + "\r\n";
    std::this_thread::sleep_until(slot);
    serviceSent[i] = BenchClock::now();
    road.Peer.Send(line);
    std::this_thread::sleep_until(slot + kLinePace / 2);
    bareSent[i] = BenchClock::now();
    relayPeer.Send(line);
  }
  int lost = 0, bareLost = 0;
  std::vector<double> service = LineDelays(*road.Host, serviceFrom, serviceSent, lost);
  std::vector<double> baseline = LineDelays(bareHost, bareFrom, bareSent, bareLost);
  if (lost)
    Note(Format("figure 4, SyncWrites %s: %d of %d paced lines gave no file within 5 s",
                road.SyncText(), lost, kPacedLines));
  double p50 = Percentile(service, 0.5);
  AddRow({"4 latency at 200 lines/s, p50 (ms)", road.SyncText(), p50, Percentile(baseline, 0.5),
          "< 1 ms", !lost && p50 < 1.0, 3});
  AddRow({"  p99 (ms)", road.SyncText(), Percentile(service, 0.99), Percentile(baseline, 0.99), "-",
          !lost, 3});
}

// The number of the next output file the service writes: one after the
// highest the host has taken (the service is idle and the host has taken
// everything it published).
int NextOutputNumber(TCollector& host) {
  int highest = 0;
  for (const TTaken& t : host.Since(0))
    if (t.Name.size() == 12 && t.Name.compare(0, 2, "in") == 0)
      highest = std::max(highest, std::atoi(t.Name.c_str() + 2));
  return highest + 1;
}

// Figure 7 for one road.
void TakenNamesOf(TRoad& road) {
  std::string tag = Format("figure 7, SyncWrites %s", road.SyncText());
  std::this_thread::sleep_for(kSettleTime);
  int first = NextOutputNumber(*road.Host);
  std::vector<std::string> names;
  for (int i = 0; i < kTakenNames; ++i) names.push_back(Format("in%06d.txt", first + i));
  road.Host->Hold(names);
  std::string taken = TCommand::Encode(1, kChannel, akReceived, Payload('h', 0, 0)) + "\r\n";
  for (const std::string& name : names) WriteNewFile(road.Data + name, taken);
  std::this_thread::sleep_for(kSettleTime);

  std::vector<std::string> lines;
  for (int i = 0; i < kTakenNames; ++i) lines.push_back(Payload('n', 0, i) + "\r\n");
  size_t from = road.Host->Count();
  double cpu = road.Service->CpuSeconds();
  BenchTime start = BenchClock::now(), lastFreed = start;
  std::thread freer([&] {
    for (size_t i = 0; i < names.size(); i += kFreedAtOnce) {
      std::this_thread::sleep_until(start + static_cast<int>(i / kFreedAtOnce + 1) * kFreePace);
      for (size_t j = i; j < std::min(names.size(), i + kFreedAtOnce); ++j)
        road.Host->Release(names[j]);
    }
    lastFreed = BenchClock::now();
  });
  for (const std::string& line : lines) road.Peer.Send(line);
  TReceived received = WaitReceived(*road.Host, from, kTakenNames, "n00", kRoadLimit);
  BenchTime end = BenchClock::now();
  freer.join();
  cpu = (road.Service->CpuSeconds() - cpu) / Seconds(start, end) * 100;

  // Each record should have gone, in order, to the next name that came free.
  int outOfOrder = 0, elsewhere = 0, previous = -1;
  for (const TTaken& t : road.Host->Since(from)) {
    if (t.Action != "received" || t.Payload.compare(0, 3, "n00") != 0) continue;
    int index = std::atoi(t.Payload.c_str() + kIndexColumn);
    if (index < previous) ++outOfOrder;
    previous = index;
    if (t.Name != Format("in%06d.txt", first + index)) ++elsewhere;
  }
  if (received.Found < kTakenNames || outOfOrder || elsewhere)
    Note(Format(
        "%s: %d of %d records published within %.0f s; %d taken by the host just after "
        "one that came later; %d under another name than the one taken for them",
        tag.c_str(), received.Found, kTakenNames, Seconds(start, end), outOfOrder, elsewhere));
  double rate = received.Found >= kTakenNames && received.Last
                    ? kTakenNames / Seconds(start, *received.Last)
                    : received.Found / Seconds(start, end);
  double pace = kTakenNames / Seconds(start, lastFreed);
  AddRow({"7 names taken, freed 2000/s (files/s)", road.SyncText(), rate, pace, "-",
          received.Found >= kTakenNames, 0});
  AddRow({"  CPU of the service meanwhile (% of a core)", road.SyncText(), cpu, 0, "-", true, 1});
}

}  // namespace

void ReceiveThroughput(const TRoads& roads, const TFolders& folders, TCollector& bareHost,
                       int rounds) {
  std::string bareWork = folders.Sub("bare-work"), bareOut = folders.Sub("bare-out");
  std::vector<std::vector<double>> service(roads.size());
  std::vector<double> baseline;
  for (int round = 0; round < rounds; ++round) {
    std::string prefix = Payload('r', round, 0).substr(0, 3);
    for (size_t r : RoadOrder(roads, round)) {
      TRoad& road = *roads[r];
      size_t from = road.Host->Count();
      BenchTime start = BenchClock::now();
      for (int i = 0; i < kReceiveLines; ++i) road.Peer.Send(Payload('r', round, i) + "\r\n");
      TReceived end = WaitReceived(*road.Host, from, kReceiveLines, prefix, kRoadLimit);
      service[r].push_back(end.Found >= kReceiveLines ? kReceiveLines / Seconds(start, *end.Last)
                                                      : 0);
    }
    std::vector<std::string> published;
    for (int i = 0; i < kReceiveLines; ++i)
      published.push_back(TCommand::Encode(i + 1, kChannel, akReceived, Payload('r', round, i)) +
                          "\r\n");
    size_t from = bareHost.Count();
    BenchTime start = BenchClock::now();
    for (int i = 0; i < kReceiveLines; ++i)
      PublishFile(bareWork, bareOut, Format("in%.6d.txt", i + 1), published[i]);
    TReceived end = WaitReceived(bareHost, from, kReceiveLines, prefix, kRoadLimit);
    baseline.push_back(end.Found >= kReceiveLines ? kReceiveLines / Seconds(start, *end.Last) : 0);
  }
  AddThroughputRows(roads, "figure 4", "4 receive, 10000 lines (files/s)", service, baseline, 0.7,
                    0.5);
}

void ReceiveLatency(const TRoads& roads, const TFolders& folders, TCollector& bareHost) {
  for (TRoad* road : roads) ReceiveLatencyOf(*road, folders, bareHost);
}

void TakenNames(const TRoads& roads) {
  for (TRoad* road : roads) TakenNamesOf(*road);
}
