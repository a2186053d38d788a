// The whole road of the service, measured from outside.  The built service
// runs as a black box in a scratch folder and talks to peers on loopback;
// every figure is printed beside a baseline measured in the same run on the
// same machine (the least work that moves the same bytes the same way), with
// the ratio of the two and the target.
//
//   road_bench [--service PROGRAM] [--folder FOLDER] [--rounds N] [--figures LIST]
//              [--sync both|on|off] [--keep]
//
// PROGRAM defaults to the service built beside this benchmark.  FOLDER
// (default: the system's temporary folder) must be on the disk to be
// measured.  Throughput figures are the median of N rounds (default 5), the
// service's and the baseline's rounds alternating; every round is listed
// under the table.  --figures 1,3 measures only those figures.  --sync:
// the service's figures 1 to 4, 6 and 7 run on a service with SyncWrites=1
// ("on"), one with SyncWrites=0 ("off"), or both side by side (the
// default), their rounds alternating.  --keep leaves the scratch folder
// (with the services' logs) in place.  Figure 6 repeats figures 2 and 3
// with a backlog of output files the host application has not taken, adds
// a steady stream of input files and the idle cost of the backlog; it runs
// last, as the backlog stays.
//
// The same program is the bare baselines that run as processes of their
// own: --bare-gateway FOLDER ARCHIVE PORT, --bare-idle PORT COUNT and
// --bare-listen COUNT (see bench/road_bare.h and bench/road_process.h).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/road_bare.h"
#include "bench/road_figures.h"
#include "bench/road_table.h"
#include "common/text.h"

namespace {

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--service" && i + 1 < argc) {
      options.Service = argv[++i];
    } else if (arg == "--folder" && i + 1 < argc) {
      options.Folder = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.Rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--figures" && i + 1 < argc) {
      options.Figures = argv[++i];
    } else if (arg == "--sync" && (value == "both" || value == "on" || value == "off")) {
      options.Sync =
          value == "both" ? std::vector<bool>{true, false} : std::vector<bool>{value == "on"};
      ++i;
    } else if (arg == "--keep") {
      options.Keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: road_bench [--service PROGRAM] [--folder FOLDER] [--rounds N]\n"
                   "                  [--figures LIST] [--sync both|on|off] [--keep]\n");
      return false;
    }
  }
  return true;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " " + five;
}

// Runs a figure when it is wanted, and notes the time it took.
void Measure(const TOptions& options, char figure, const std::function<void()>& run) {
  if (!options.Wants(figure)) return;
  BenchTime start = BenchClock::now();
  run();
  Note(Format("figure %c took %.0f s", figure, Seconds(start, BenchClock::now())));
}

// Figures 1 to 4, 6 and 7: the services of the road, one per setting of
// SyncWrites; false when one did not start.
bool RunRoads(const TOptions& options, const TFolders& folders) {
  std::vector<std::unique_ptr<TRoad>> owned;
  TRoads roads;
  for (bool sync : options.Sync) {
    owned.push_back(std::make_unique<TRoad>(options, folders, sync));
    roads.push_back(owned.back().get());
    if (!roads.back()->Open()) {
      std::fprintf(stderr,
                   "the service (SyncWrites %s) did not start or its channel did not "
                   "connect\n",
                   roads.back()->SyncText());
      if (roads.back()->Host)
        for (const TTaken& t : roads.back()->Host->Since(0))
          std::fprintf(stderr, "  output record: %s [%s]\n", t.Action.c_str(), t.Payload.c_str());
      return false;
    }
  }
  TGateway gateway(folders);
  if ((options.Wants('2') || options.Wants('6')) && !gateway.Open()) {
    std::fprintf(stderr, "the bare gateway did not start or did not connect\n");
    return false;
  }
  TCollector bareHost(folders.Sub("bare-out"));
  std::vector<double> emptyFolder;
  Measure(options, '1', [&] { TransmitThroughput(roads, options.Rounds); });
  Measure(options, '2',
          [&] { emptyFolder = ManySmallFiles(roads, gateway, folders, options.Rounds); });
  Measure(options, '3', [&] { InputLatency(roads, folders); });
  Measure(options, '4', [&] {
    ReceiveThroughput(roads, folders, bareHost, options.Rounds);
    ReceiveLatency(roads, folders, bareHost);
  });
  Measure(options, '7', [&] { TakenNames(roads); });
  Measure(options, '6', [&] { Backlog(roads, gateway, folders, options.Rounds, emptyFolder); });
  for (TRoad* road : roads)
    if (!road->Service->Stop(kStopLimit))
      Note(Format("the service with SyncWrites %s did not stop", road->SyncText()));
  if (gateway.Process && !gateway.Process->Stop(kStopLimit)) Note("the bare gateway did not stop");
  return true;
}

int RunRoad(const TOptions& options) {
  TFolders folders(options.Folder);
  std::printf("service:  %s\nfolder:   %s\ncores:    %u, load average %s at the start\n",
              options.Service.c_str(), folders.Root.c_str(), std::thread::hardware_concurrency(),
              LoadAverage().c_str());
  std::fflush(stdout);
  bool ok = true;
  if (options.Figures.find_first_of("123467") != std::string::npos) ok = RunRoads(options, folders);
  if (ok) Measure(options, '5', [&] { ManyChannels(options, folders); });
  if (ok) {
    PrintTable();
    std::printf("load average %s at the end\n", LoadAverage().c_str());
  }
  if (!options.Keep) {
    std::error_code error;
    std::filesystem::remove_all(folders.Root, error);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == kBareIdleSwitch)
    return RunBareIdle(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 3 && mode == kBareListenSwitch) return RunBareListen(std::atoi(argv[2]));
  if (argc == 5 && mode == kBareGatewaySwitch)
    return RunBareGateway(argv[2], argv[3], std::atoi(argv[4]));
  TOptions options;
  if (!ParseOptions(argc, argv, options)) return 2;
  return RunRoad(options);
}
