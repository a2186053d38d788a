// The whole road of the service, measured from outside.  The built service
// runs as a black box in a scratch folder and talks to peers on loopback;
// every figure is printed beside a baseline measured in the same run on the
// same machine (the least work that moves the same bytes the same way), with
// the ratio of the two and the target.
//
//   road_bench [--service PROGRAM] [--folder FOLDER] [--rounds N] [--figures LIST] [--keep]
//
// PROGRAM defaults to the service built beside this benchmark.  FOLDER
// (default: the system's temporary folder) must be on the disk to be
// measured.  Throughput figures are the median of N rounds (default 5), the
// service's and the baseline's rounds alternating; every round is listed
// under the table.  --keep leaves the
// scratch folder (with the service's log) in place.  --figures 1,3 measures
// only those figures.  Figure 6 repeats figures 2 and 3 with a backlog of
// output files the host application has not taken, and adds a steady stream
// of input files; it runs last, as the backlog stays.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/road_bare.h"
#include "bench/road_files.h"
#include "bench/road_net.h"
#include "bench/road_process.h"
#include "common/text.h"
#include "exchange/command.h"
#include "platform/clock.h"
#include "tools/record_builder.h"

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

constexpr char kBareIdleSwitch[] = "--bare-idle";
constexpr char kChannel[] = "PEER";
constexpr size_t kPayloadSize = 20;  // every payload and line is this long
constexpr size_t kOnWire = kPayloadSize + 2;  // with CR LF

constexpr int kTransmitRecords = 10000;
constexpr int kSmallFiles = 1000;
constexpr int kLatencyFiles = 200;  // one every 50 ms: 10 s
constexpr auto kFilePace = 50ms;
constexpr int kReceiveLines = 10000;
constexpr int kPacedLines = 1000;  // 200 a second: 5 s
constexpr auto kLinePace = 5ms;
constexpr int kBacklogFiles = 100000;
constexpr char kBacklogPrefix[] = "inheld";  // left by the host application
constexpr int kStreamFiles = 5000;           // one every 2 ms: 10 s
constexpr auto kStreamPace = 2ms;
constexpr int kLatencyLostLimit = 10;  // lost files after which figure 3 gives up
constexpr auto kIdleTime = 10s;
constexpr auto kSettleTime = 1s;

constexpr auto kStartLimit = 20s;
constexpr auto kRoadLimit = 120s;
constexpr auto kOneLimit = 2s;
constexpr auto kStopLimit = 30s;

struct TOptions {
  std::string Service = PAVOK_SERVICE_PROGRAM;
  std::filesystem::path Folder = std::filesystem::temp_directory_path();
  int Rounds = 5;
  std::string Figures = "123456";
  bool Keep = false;

  bool Wants(char figure) const { return Figures.find(figure) != std::string::npos; }
};

double Seconds(BenchTime from, BenchTime to) {
  return std::chrono::duration<double>(to - from).count();
}

double Milliseconds(BenchTime from, BenchTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The value below which the fraction q of the values lie (nearest rank).
double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// One line of the result table.
struct TRow {
  std::string Figure;
  double Service = 0;
  double Baseline = 0;
  std::string Target;
  bool Met = false;
  int Decimals = 0;
};

std::vector<TRow> rows;
// Figure 5's time to configure and connect 200 channels, which the larger
// set is held against.
double Connect200 = 0;
// What went wrong on the way, printed under the table.
std::vector<std::string> notes;

void AddRow(const std::string& figure, double service, double baseline, const std::string& target,
            bool met, int decimals) {
  rows.push_back({figure, service, baseline, target, met, decimals});
}

void PrintTable() {
  std::printf("\n%-44s %12s %12s %8s  %-16s %s\n", "figure", "service", "baseline", "ratio",
              "target", "");
  for (const TRow& row : rows) {
    std::string ratio = row.Baseline > 0 ? Format("%.2f", row.Service / row.Baseline) : "-";
    std::printf("%-44s %12.*f %12.*f %8s  %-16s %s\n", row.Figure.c_str(), row.Decimals,
                row.Service, row.Decimals, row.Baseline, ratio.c_str(), row.Target.c_str(),
                row.Met ? "met" : "MISSED");
  }
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
}

// Lists the rounds of a throughput figure under the table.
void NoteRounds(const char* figure, const std::vector<double>& service,
                const std::vector<double>& baseline) {
  std::string text = Format("%s rounds, service:", figure);
  for (double v : service) text += Format(" %.0f", v);
  text += "; baseline:";
  for (double v : baseline) text += Format(" %.0f", v);
  notes.push_back(text);
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " " + five;
}

// The scratch folders of one run.
struct TFolders {
  explicit TFolders(const std::filesystem::path& base) {
    Root = (base / ("pavok-road-bench-" + std::to_string(::getpid()))).string() + "/";
    for (const char* sub : {"", "road", "idle", "staging", "bare-files", "bare-watched", "relay-in",
                            "relay-archive", "bare-work", "bare-out"})
      std::filesystem::create_directories(Root + sub);
  }
  std::string Sub(const char* name) const { return Root + name + "/"; }
  std::string Root;
};

// Input records, built as the host application's companion tool builds them.
class TInput {
 public:
  std::string Record(const std::string& channel, const std::string& action,
                     const std::string& options, const std::string& payload) {
    return BuildRecord(++Number, {channel, action, options, payload, ""}, platform::LocalNow());
  }
  std::string Config(const std::string& channel, int port) {
    return Record(channel, "config", "",
                  ConfigPayload("tcp client", {"address=127.0.0.1", "port=" + std::to_string(port)}));
  }
  // A name that sorts after every earlier one.
  std::string NextName() { return Format("out%08d.txt", ++Files); }

 private:
  int Number = 0;
  int Files = 0;
};

// The service of figures 1 to 4, with its one TCP client channel connected
// to `Peer`, and the host application's side of its data folder.
struct TRoad {
  TRoad(const TOptions& options, const TFolders& folders)
      : Home(folders.Sub("road")),
        Data(Home + "Interface/"),
        Staging(folders.Sub("staging")),
        Service({options.Service, "--home", Home}, folders.Root + "road.notify",
                Home + "output.txt") {}

  // Starts the service and connects its channel.
  bool Open() {
    if (!Service.WaitReady(kStartLimit)) return false;
    Host = std::make_unique<TCollector>(Data, kBacklogPrefix);
    PublishFile(Staging, Data, Input.NextName(), InputFileText({Input.Config(kChannel, Peer.Port())}));
    return Host->WaitCount(0, 1, "report", "Connected", kStartLimit) &&
           Peer.WaitConnected(kStartLimit);
  }

  std::string Transmit(const std::string& payload) {
    return Input.Record(kChannel, "transmit", "cr/lf", payload);
  }

  std::string Home, Data, Staging;
  TStreamPeer Peer;
  TChildProcess Service;
  TInput Input;
  std::unique_ptr<TCollector> Host;
};

std::string Payload(char kind, int round, int i) {
  return Format("%c%02d %08d abcdefg", kind, round % 100, i);
}

// Figure 1: one input file of many "transmit" records, against a bare loop
// writing the same bytes to the same kind of peer, one write per record.
void TransmitThroughput(TRoad& road, int rounds) {
  TStreamPeer barePeer;
  TClientSocket bare(barePeer.Port());
  std::vector<double> service, baseline;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> records, pieces;
    for (int i = 0; i < kTransmitRecords; ++i) {
      std::string payload = Payload('t', round, i);
      records.push_back(road.Transmit(payload));
      pieces.push_back(payload + "\r\n");
    }
    uint64_t expected = road.Peer.Received() + kTransmitRecords * kOnWire;
    BenchTime start = PublishFile(road.Staging, road.Data, road.Input.NextName(),
                                  InputFileText(records));
    std::optional<BenchTime> end = road.Peer.WaitBytes(expected, kRoadLimit);
    service.push_back(end ? kTransmitRecords / Seconds(start, *end) : 0);

    expected = barePeer.Received() + kTransmitRecords * kOnWire;
    start = BenchClock::now();
    for (const std::string& piece : pieces) bare.Write(piece);
    end = barePeer.WaitBytes(expected, kRoadLimit);
    baseline.push_back(end ? kTransmitRecords / Seconds(start, *end) : 0);
  }
  NoteRounds("figure 1", service, baseline);
  double s = Median(service), b = Median(baseline);
  AddRow("1 transmit, one file of 10000 (records/s)", s, b, "ratio >= 0.50", s >= 0.5 * b, 0);
}

// Figure 2: many input files of one record each, published in a burst,
// against the bare creation, writing, closing and renaming of the same files.
// Answers the medians of the service and of the baseline.
//
// Where the time goes is noted under the table: how long the publishing
// itself took beside the service and alone, and how long after the last file
// its bytes reached the peer.  A third round publishes the same files into a
// folder that a host watches as the benchmark's host watches the data folder:
// that host is woken by every input file too (it cannot tell an input file
// from an output file before it is woken), which the bare round does not pay.
struct TSmallFiles {
  double Service = 0;
  double Baseline = 0;
  double Watched = 0;  // the bare publishing into the watched folder
};

TSmallFiles ManySmallFiles(TRoad& road, const TFolders& folders, int rounds, const char* figure) {
  std::string bareFiles = folders.Sub("bare-files"), watchedFiles = folders.Sub("bare-watched");
  TCollector watcher(watchedFiles);
  std::vector<double> service, baseline, watched, publishing, barePublishing, lag;
  auto publishAll = [&road](const std::vector<std::pair<std::string, std::string>>& files,
                            const std::string& folder) {
    BenchTime start = BenchClock::now();
    for (const auto& [name, text] : files) PublishFile(road.Staging, folder, name, text);
    return Milliseconds(start, BenchClock::now());
  };
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kSmallFiles; ++i)
      files.emplace_back(road.Input.NextName(),
                         InputFileText({road.Transmit(Payload('f', round, i))}));

    uint64_t expected = road.Peer.Received() + kSmallFiles * kOnWire;
    BenchTime start = BenchClock::now();
    publishing.push_back(publishAll(files, road.Data));
    std::optional<BenchTime> end = road.Peer.WaitBytes(expected, kRoadLimit);
    service.push_back(end ? kSmallFiles / Seconds(start, *end) : 0);
    if (end) lag.push_back(Milliseconds(start, *end) - publishing.back());

    barePublishing.push_back(publishAll(files, bareFiles));
    baseline.push_back(kSmallFiles * 1000.0 / barePublishing.back());
    RemoveFiles(bareFiles);

    watched.push_back(kSmallFiles * 1000.0 / publishAll(files, watchedFiles));
    RemoveFiles(watchedFiles);
  }
  NoteRounds(figure, service, baseline);
  notes.push_back(Format("%s: publishing took %.1f ms beside the service, %.1f ms alone; the last "
                         "byte reached the peer %.1f ms after the last file (medians)",
                         figure, Median(publishing), Median(barePublishing), Median(lag)));
  return {Median(service), Median(baseline), Median(watched)};
}

// Figure 3: one input file every 50 ms, from its rename into the data folder
// to its bytes at the peer, against a bare relay that watches a folder,
// reads each file and sends its payload.
void InputLatency(TRoad& road, const TFolders& folders, const char* figure, const char* label,
                  double p50Target) {
  std::string relayIn = folders.Sub("relay-in");
  TStreamPeer relayPeer;
  TBareInputRelay relay(relayIn, folders.Sub("relay-archive"), relayPeer.Port());
  std::vector<double> service, baseline;
  int lost = 0;
  BenchTime begin = BenchClock::now();
  for (int i = 0; i < kLatencyFiles; ++i) {
    BenchTime slot = begin + i * kFilePace;
    std::this_thread::sleep_until(slot);
    std::string text = InputFileText({road.Transmit(Payload('l', 0, i))});
    uint64_t expected = road.Peer.Received() + kOnWire;
    BenchTime appeared = PublishFile(road.Staging, road.Data, road.Input.NextName(), text);
    std::optional<BenchTime> arrived = road.Peer.WaitBytes(expected, kOneLimit);
    if (arrived) service.push_back(Milliseconds(appeared, *arrived));
    else if (++lost >= kLatencyLostLimit)
      break;

    std::this_thread::sleep_until(slot + kFilePace / 2);
    expected = relayPeer.Received() + kOnWire;
    appeared = PublishFile(road.Staging, relayIn, Format("out%08d.txt", i), text);
    arrived = relayPeer.WaitBytes(expected, kOneLimit);
    if (arrived) baseline.push_back(Milliseconds(appeared, *arrived));
  }
  if (lost)
    notes.push_back(Format("%s: %d of %d files did not arrive within 2 s%s", figure, lost,
                           kLatencyFiles, lost >= kLatencyLostLimit ? "; given up" : ""));
  double p50 = Percentile(service, 0.5), p99 = Percentile(service, 0.99);
  AddRow(label, p50, Percentile(baseline, 0.5), Format("< %g ms", p50Target),
         !lost && p50 < p50Target, 3);
  AddRow("  p99 (ms)", p99, Percentile(baseline, 0.99), "< 10 ms", !lost && p99 < 10.0, 3);
}

// Lays `count` output files the host application has not taken into the
// data folder.  Their news reaches the service too; it is given a moment.
void LayBacklog(TRoad& road, int count) {
  BenchTime start = BenchClock::now();
  std::string text = TCommand::Encode(1, kChannel, akReceived, Payload('b', 0, 0)) + "\r\n";
  for (int i = 0; i < count; ++i)
    WriteNewFile(road.Data + Format("%s%06d.txt", kBacklogPrefix, i), text);
  notes.push_back(Format("figure 6: %d untaken files laid in %.0f ms", count,
                         Milliseconds(start, BenchClock::now())));
  std::this_thread::sleep_for(kSettleTime);
}

// Figure 6, steady stream: one input file every 2 ms, each with one record;
// the largest time from a file's rename to its bytes at the peer, against a
// bare relay fed the same files half a pace later.
void SteadyStream(TRoad& road, const TFolders& folders) {
  std::string relayIn = folders.Sub("relay-in");
  TStreamPeer relayPeer;
  TBareInputRelay relay(relayIn, folders.Sub("relay-archive"), relayPeer.Port());
  uint64_t serviceFrom = road.Peer.Received(), bareFrom = relayPeer.Received();
  std::vector<BenchTime> serviceSent(kStreamFiles), bareSent(kStreamFiles);
  BenchTime begin = BenchClock::now();
  for (int i = 0; i < kStreamFiles; ++i) {
    BenchTime slot = begin + i * kStreamPace;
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
      std::optional<BenchTime> arrived = peer.WaitBytes(from + (i + 1) * kOnWire, kRoadLimit / 4);
      if (!arrived) {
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
    notes.push_back(
        Format("figure 6: stream files that never arrived: service %d, bare %d", lost, bareLost));
  AddRow("  stream, file every 2 ms, 10 s: largest (ms)", service, baseline, "< 100 ms",
         !lost && service < 100.0, 1);
}

// Figure 6: figures 2 and 3 again with untaken output files lying in the
// data folder, and the steady stream.  Figure 2 stands beside its value on
// the empty folder when that was measured in this run, else beside the bare
// publishing.
void Backlog(TRoad& road, const TFolders& folders, int rounds, std::optional<double> emptyFolder) {
  LayBacklog(road, kBacklogFiles);
  TSmallFiles small = ManySmallFiles(road, folders, rounds, "figure 6");
  double s = small.Service, b = small.Baseline;
  double base = emptyFolder.value_or(b);
  AddRow(emptyFolder ? "6 backlog 100000: small files vs 2 (rec/s)"
                     : "6 backlog 100000: small files (rec/s)",
         s, base, emptyFolder ? "ratio >= 0.70" : "-", !emptyFolder || s >= 0.7 * base, 0);
  // The rounds of one figure see the same load; two figures may not.
  if (emptyFolder) AddRow("  same, vs bare publish in its rounds", s, b, "-", true, 0);
  InputLatency(road, folders, "figure 6", "  file every 50 ms, p50 (ms)", 1.0);
  SteadyStream(road, folders);
}

// The moment the last of `count` "received" records whose payload starts
// with `prefix` was taken, from record number `from` on.
std::optional<BenchTime> LastReceived(TCollector& host, size_t from, int count,
                                      const std::string& prefix) {
  size_t checked = from;
  int found = 0;
  std::optional<BenchTime> last;
  host.WaitUntil(
      [&](const std::vector<TTaken>& taken) {
        for (; checked < taken.size(); ++checked) {
          const TTaken& t = taken[checked];
          if (t.Action != "received" || t.Payload.compare(0, prefix.size(), prefix) != 0) continue;
          ++found;
          if (!last || t.Seen > *last) last = t.Seen;
        }
        return found >= count;
      },
      kRoadLimit);
  return found >= count ? last : std::nullopt;
}

// Figure 4, throughput: a peer sends lines as fast as it can; "received"
// output files published per second, against the bare publishing (create,
// write, close, rename) of the same bytes.
void ReceiveThroughput(TRoad& road, const TFolders& folders, TCollector& bareHost, int rounds) {
  std::string bareWork = folders.Sub("bare-work"), bareOut = folders.Sub("bare-out");
  std::vector<double> service, baseline;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> lines, published;
    for (int i = 0; i < kReceiveLines; ++i) {
      lines.push_back(Payload('r', round, i));
      published.push_back(TCommand::Encode(i + 1, kChannel, akReceived, lines.back()) + "\r\n");
    }
    std::string prefix = Payload('r', round, 0).substr(0, 3);

    size_t from = road.Host->Count();
    BenchTime start = BenchClock::now();
    for (const std::string& line : lines) road.Peer.Send(line + "\r\n");
    std::optional<BenchTime> end = LastReceived(*road.Host, from, kReceiveLines, prefix);
    service.push_back(end ? kReceiveLines / Seconds(start, *end) : 0);

    from = bareHost.Count();
    start = BenchClock::now();
    for (int i = 0; i < kReceiveLines; ++i)
      PublishFile(bareWork, bareOut, Format("in%.6d.txt", i + 1), published[i]);
    end = LastReceived(bareHost, from, kReceiveLines, prefix);
    baseline.push_back(end ? kReceiveLines / Seconds(start, *end) : 0);
  }
  NoteRounds("figure 4", service, baseline);
  double s = Median(service), b = Median(baseline);
  AddRow("4 receive, 10000 lines (files/s)", s, b, "ratio >= 0.50", s >= 0.5 * b, 0);
}

// The delay of each paced line, from its sending to its file's taking.
std::vector<double> LineDelays(TCollector& host, size_t from, const std::vector<BenchTime>& sent,
                               int& lost) {
  std::vector<double> delays;
  host.WaitCount(from, sent.size(), "received", "", 5s);
  for (const TTaken& t : host.Since(from)) {
    if (t.Action != "received" || t.Payload.size() < 11) continue;
    size_t i = static_cast<size_t>(std::atoi(t.Payload.c_str() + 3));
    if (i < sent.size()) delays.push_back(Milliseconds(sent[i], t.Seen));
  }
  lost += static_cast<int>(sent.size() - delays.size());
  return delays;
}

// Figure 4, latency: one line every 5 ms, from its sending to its published
// file, against a bare relay that reads lines and publishes each.
void ReceiveLatency(TRoad& road, const TFolders& folders, TCollector& bareHost) {
  TStreamPeer relayPeer;
  TBareReceiveRelay relay(relayPeer.Port(), folders.Sub("bare-work"), folders.Sub("bare-out"),
                          kChannel);
  if (!relayPeer.WaitConnected(kStartLimit)) notes.push_back("figure 4: the bare relay is not connected");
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
  if (lost) notes.push_back(Format("figure 4: %d of %d paced lines gave no file within 5 s", lost,
                                   kPacedLines));
  double p50 = Percentile(service, 0.5);
  AddRow("  latency at 200 lines/s, p50 (ms)", p50, Percentile(baseline, 0.5), "< 1 ms",
         !lost && p50 < 1.0, 3);
  AddRow("  p99 (ms)", Percentile(service, 0.99), Percentile(baseline, 0.99), "-", !lost, 3);
}

// Figure 5: many channels.  The time to configure and connect them from
// one input file, and for the larger sets the CPU and memory of the service
// while they idle and the time a stop takes; against a bare process that
// holds as many connections, one thread waiting on each.
struct TScale {
  const char* Kind;  // "tcp client" or "tcp server"
  int Channels;
  bool Idle;         // also measure them idle
  bool Peers;        // server channels: each gets a peer (else they only listen)
};
constexpr TScale kScales[] = {{"tcp client", 200, false, true},
                              {"tcp client", 1000, true, true},
                              {"tcp server", 1000, true, true},
                              {"tcp server", 1000, true, false}};

// Ports for the server channels: taken from the system one at a time.
std::vector<int> FreePorts(int count) {
  std::vector<int> ports;
  std::vector<int> held;
  for (int i = 0; i < count; ++i) {
    int port = 0;
    int fd = ListenLoopback(port);
    if (fd < 0) break;
    held.push_back(fd);
    ports.push_back(port);
  }
  for (int fd : held) ::close(fd);
  return ports;
}

// Configures and connects the channels; answers the time it took, or
// nothing.  Server channels get a peer each once they listen.
std::optional<double> ConnectChannels(const TScale& scale, const std::string& home,
                                      const TFolders& folders, THoldingPeer& peers,
                                      std::vector<std::unique_ptr<TClientSocket>>& clients) {
  std::string tag = Format("figure 5, %d %s channels", scale.Channels, scale.Kind);
  bool server = std::string(scale.Kind) == "tcp server";
  std::vector<int> ports = server ? FreePorts(scale.Channels) : std::vector<int>{};
  if (server && static_cast<int>(ports.size()) != scale.Channels) {
    notes.push_back(tag + ": not enough free ports");
    return std::nullopt;
  }
  TCollector host(home + "Interface/");
  TInput input;
  std::vector<std::string> configs;
  for (int i = 0; i < scale.Channels; ++i) {
    std::string name = Format("C%04d", i + 1);
    configs.push_back(server ? input.Record(name, "config", "",
                                            ConfigPayload("tcp server",
                                                          {"port=" + std::to_string(ports[i])}))
                             : input.Config(name, peers.Port()));
  }
  BenchTime start = PublishFile(folders.Sub("staging"), home + "Interface/", input.NextName(),
                                InputFileText(configs));
  if (server) {
    if (!host.WaitCount(0, scale.Channels, "report", "Listening", kRoadLimit)) {
      notes.push_back(tag + ": not every channel listens");
      return std::nullopt;
    }
    if (!scale.Peers) return Milliseconds(start, BenchClock::now());
    for (int port : ports) clients.push_back(std::make_unique<TClientSocket>(port));
  }
  if (!host.WaitCount(0, scale.Channels, "report", "Connected", kRoadLimit)) {
    notes.push_back(Format("%s: only %zu connected", tag.c_str(),
                           server ? host.Count() : peers.Connections()));
    return std::nullopt;
  }
  return Milliseconds(start, BenchClock::now());
}

void ScaleAndIdle(const TOptions& options, const TFolders& folders, const TScale& scale) {
  std::string label =
      Format("%d %s channels%s", scale.Channels, scale.Kind, scale.Peers ? "" : " without peers");
  std::string name = Format("idle-%d-%c%s", scale.Channels, scale.Kind[4], scale.Peers ? "" : "-n");
  std::string home = folders.Sub(name.c_str());
  std::filesystem::create_directories(home);
  THoldingPeer peers, barePeers;
  std::vector<std::unique_ptr<TClientSocket>> clients;
  TChildProcess service({options.Service, "--home", home}, folders.Root + name + ".notify",
                        home + "output.txt");
  if (!service.WaitReady(kStartLimit)) {
    notes.push_back("figure 5: the service did not start");
    return;
  }
  std::optional<double> connect = ConnectChannels(scale, home, folders, peers, clients);
  BenchTime bareStart = BenchClock::now();
  TChildProcess bare({std::filesystem::read_symlink("/proc/self/exe").string(), kBareIdleSwitch,
                      std::to_string(barePeers.Port()), std::to_string(scale.Channels)},
                     folders.Root + name + "-bare.notify", folders.Root + name + "-bare.txt");
  bool bareUp = bare.WaitReady(kStartLimit);
  while (bareUp && barePeers.Connections() < static_cast<size_t>(scale.Channels)) {
    if (BenchClock::now() - bareStart > kRoadLimit) bareUp = false;
    std::this_thread::sleep_for(200us);
  }
  double bareConnect = Milliseconds(bareStart, BenchClock::now());
  if (!connect || !bareUp) {
    notes.push_back("figure 5: " + label + ": not all connected");
    return;
  }
  bool heldAgainst200 = scale.Channels == 1000 && std::string(scale.Kind) == "tcp client";
  AddRow(Format("5 configure and connect %s (ms)", label.c_str()), *connect, bareConnect,
         heldAgainst200 ? "<= 7.5 x 200's" : "", true, 0);
  if (scale.Channels == 200) Connect200 = *connect;
  if (heldAgainst200 && Connect200 > 0) {
    rows.back().Met = *connect <= 7.5 * Connect200;
    notes.push_back(Format("figure 5: 1000 channels took %.1f times as long as 200",
                           *connect / Connect200));
  }
  if (!scale.Idle) return;
  std::this_thread::sleep_for(kSettleTime);

  double serviceCpu = service.CpuSeconds(), bareCpu = bare.CpuSeconds();
  double serviceRun = service.RunSeconds(), bareRun = bare.RunSeconds();
  std::this_thread::sleep_for(kIdleTime);
  double idle = std::chrono::duration<double>(kIdleTime).count();
  serviceCpu = (service.CpuSeconds() - serviceCpu) / idle * 100;
  bareCpu = (bare.CpuSeconds() - bareCpu) / idle * 100;
  serviceRun = (service.RunSeconds() - serviceRun) / idle * 100;
  bareRun = (bare.RunSeconds() - bareRun) / idle * 100;
  // Clock ticks are 10 ms each: over 10 s they resolve 0.1 % only.
  notes.push_back(Format("figure 5, %s: idle CPU as the scheduler counts it: service %.3f %%, "
                         "bare %.3f %%; threads: service %d, bare %d",
                         label.c_str(), serviceRun, bareRun, service.Threads(), bare.Threads()));
  double serviceRss = service.ResidentMiB(), bareRss = bare.ResidentMiB();

  std::optional<double> serviceStop = service.Stop(kStopLimit);
  std::optional<double> bareStop = bare.Stop(kStopLimit);
  AddRow(Format("  idle CPU, %s, 10 s (%% of a core)", label.c_str()), serviceCpu, bareCpu,
         "< 1 %", serviceCpu < 1.0, 2);
  AddRow("  resident memory (MiB)", serviceRss, bareRss, "< 50 MiB", serviceRss < 50.0, 1);
  AddRow("  stop, SIGTERM to exit (ms)", serviceStop.value_or(-1), bareStop.value_or(-1),
         "< 1000 ms", serviceStop && *serviceStop < 1000.0, 1);
}

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--service" && i + 1 < argc) {
      options.Service = argv[++i];
    } else if (arg == "--folder" && i + 1 < argc) {
      options.Folder = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.Rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--figures" && i + 1 < argc) {
      options.Figures = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: road_bench [--service PROGRAM] [--folder FOLDER] [--rounds N]\n"
                   "                  [--figures LIST] [--keep]\n");
      return false;
    }
  }
  return true;
}

int RunRoad(const TOptions& options) {
  TFolders folders(options.Folder);
  std::printf("service:  %s\nfolder:   %s\ncores:    %u, load average %s at the start\n",
              options.Service.c_str(), folders.Root.c_str(), std::thread::hardware_concurrency(),
              LoadAverage().c_str());
  std::fflush(stdout);
  if (options.Figures.find_first_of("12346") != std::string::npos) {
    TRoad road(options, folders);
    if (!road.Open()) {
      std::fprintf(stderr, "the service did not start or its channel did not connect\n");
      if (road.Host)
        for (const TTaken& t : road.Host->Since(0))
          std::fprintf(stderr, "  output record: %s [%s]\n", t.Action.c_str(), t.Payload.c_str());
      return 1;
    }
    TCollector bareHost(folders.Sub("bare-out"));
    if (options.Wants('1')) TransmitThroughput(road, options.Rounds);
    std::optional<double> emptyFolder;
    if (options.Wants('2')) {
      TSmallFiles small = ManySmallFiles(road, folders, options.Rounds, "figure 2");
      double s = small.Service, b = small.Baseline;
      AddRow("2 many small files, 1000 (records/s)", s, b, "ratio >= 0.80", s >= 0.8 * b, 0);
      AddRow("  same, vs bare publish into a watched folder", s, small.Watched, "-", true, 0);
      emptyFolder = s;
    }
    if (options.Wants('3'))
      InputLatency(road, folders, "figure 3", "3 input latency, file every 50 ms, p50 (ms)", 2.0);
    if (options.Wants('4')) ReceiveThroughput(road, folders, bareHost, options.Rounds);
    if (options.Wants('4')) ReceiveLatency(road, folders, bareHost);
    if (options.Wants('6')) Backlog(road, folders, options.Rounds, emptyFolder);
    if (!road.Service.Stop(kStopLimit)) notes.push_back("the first service did not stop");
  }
  if (options.Wants('5')) {
    for (const TScale& scale : kScales) ScaleAndIdle(options, folders, scale);
  }
  PrintTable();
  std::printf("load average %s at the end\n", LoadAverage().c_str());
  if (!options.Keep) {
    std::error_code error;
    std::filesystem::remove_all(folders.Root, error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kBareIdleSwitch)
    return RunBareIdle(std::atoi(argv[2]), std::atoi(argv[3]));
  TOptions options;
  if (!ParseOptions(argc, argv, options)) return 2;
  return RunRoad(options);
}
