// Figure 5: many channels.  The time to configure them from one input file
// (and connect them, where they have a peer), and for the larger sets the
// CPU and memory of the service while they idle and the time a stop takes;
// against a bare process that holds as many sockets, one thread waiting on
// each.

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/road_figures.h"
#include "bench/road_table.h"
#include "common/text.h"
#include "tools/record_builder.h"

namespace {

struct TScale {
  const char* Kind;  // "tcp client" or "tcp server"
  int Channels;
  bool Idle;   // also measure them idle
  bool Peers;  // server channels: each gets a peer once it listens
};
// The 200 client channels must come before the 1000, whose target is computed from the time the
// 200 took.
constexpr TScale kScales[] = {{"tcp client", 200, false, true},
                              {"tcp client", 1000, true, true},
                              {"tcp server", 1000, true, true},
                              {"tcp server", 1000, true, false}};

bool IsServer(const TScale& scale) { return std::string(scale.Kind) == "tcp server"; }

std::string Label(const TScale& scale) {
  return Format("%d %s channels%s", scale.Channels, scale.Kind,
                IsServer(scale) ? (scale.Peers ? ", with peers" : ", no peers") : "");
}

// Ports for the server channels: taken from the system one at a time.
std::vector<int> FreePorts(int count) {
  std::vector<int> ports;
  // Every socket stays open until the list is complete, so that the system cannot hand out the
  // same port twice. They are then closed together, which frees the ports for the service to
  // listen on.
  std::vector<int> held;
  for (int i = 0; i < count; ++i) {
    int port = 0;
    int fd = ListenLoopback(port);
    // A failure leaves the list short; the caller compares its size with the number of channels.
    if (fd < 0) break;
    held.push_back(fd);
    ports.push_back(port);
  }
  for (int fd : held) ::close(fd);
  return ports;
}

// Configures the channels and waits until they are connected (server
// channels without peers: until they listen); answers the time it took, or
// nothing.
std::optional<double> ConnectChannels(const TScale& scale, const std::string& home,
                                      const TFolders& folders, THoldingPeer& peers,
                                      std::vector<std::unique_ptr<TClientSocket>>& clients) {
  std::string tag = "figure 5, " + Label(scale);
  bool server = IsServer(scale);
  std::vector<int> ports = server ? FreePorts(scale.Channels) : std::vector<int>{};
  if (server && static_cast<int>(ports.size()) != scale.Channels) {
    Note(tag + ": not enough free ports");
    return std::nullopt;
  }
  // Watches the folder before the configuration is published, so the reports can be counted from
  // record 0.
  TCollector host(home + "Interface/");
  TInput input;
  std::vector<std::string> configs;
  for (int i = 0; i < scale.Channels; ++i) {
    std::string name = Format("C%04d", i + 1);
    // Each server channel gets a port of its own, while the client channels all connect to the one
    // port of the holding peer.
    configs.push_back(
        server ? input.Record(name, "config", "",
                              ConfigPayload("tcp server", {"port=" + std::to_string(ports[i])}))
               : input.Config(name, peers.Port()));
  }
  // The clock starts just before the rename, so building and writing the input file is not part of
  // the time.
  BenchTime start = PublishFile(folders.Sub("staging"), home + "Interface/", input.NextName(),
                                InputFileText(configs));
  if (server) {
    // Clients may connect only once every channel listens, as a connection to a port nobody
    // listens on is refused.
    if (!host.WaitCount(0, scale.Channels, "report", "Listening", kRoadLimit)) {
      Note(tag + ": not every channel listens");
      return std::nullopt;
    }
    if (!scale.Peers) return Milliseconds(start, BenchClock::now());
    // The sockets go into the caller's list, so the connections outlive this function and stay
    // open while the channels idle.
    for (int port : ports) clients.push_back(std::make_unique<TClientSocket>(port));
  }
  // Counts from record 0 again, so that channels which connected while the later clients were
  // still being created are included.
  if (!host.WaitCount(0, scale.Channels, "report", "Connected", kRoadLimit)) {
    Note(
        Format("%s: only %zu connected", tag.c_str(), server ? host.Count() : peers.Connections()));
    return std::nullopt;
  }
  return Milliseconds(start, BenchClock::now());
}

// Starts the bare process for `scale`; answers the time until it holds
// all its sockets, or nothing.
std::optional<double> StartBare(const TScale& scale, THoldingPeer& barePeers,
                                const std::string& path, std::unique_ptr<TChildProcess>& bare) {
  // Taken before the process is launched, so its start-up is part of the time.
  BenchTime start = BenchClock::now();
  std::vector<std::string> argv = {OwnProgram()};
  // With peers the process is given the port to connect to and the number of sockets; without
  // peers only the number to listen on.
  if (scale.Peers)
    argv.insert(argv.end(), {kBareIdleSwitch, std::to_string(barePeers.Port()),
                             std::to_string(scale.Channels)});
  else
    argv.insert(argv.end(), {kBareListenSwitch, std::to_string(scale.Channels)});
  bare = std::make_unique<TChildProcess>(argv, path + ".notify", path + ".txt");
  if (!bare->WaitReady(kStartLimit)) return std::nullopt;
  // Being ready is not enough where there are peers: the time ends when the holding peer has
  // counted every connection. The limit runs from the launch, not from the moment the process was
  // ready.
  while (scale.Peers && barePeers.Connections() < static_cast<size_t>(scale.Channels)) {
    if (BenchClock::now() - start > kRoadLimit) return std::nullopt;
    std::this_thread::sleep_for(200us);
  }
  return Milliseconds(start, BenchClock::now());
}

// Runs one scale from start to stop: configures the service, starts the bare process, adds the
// connect row and, where asked for, the idle, memory and stop rows. connect200 carries a result
// between calls: the 200 channel scale sets it and the 1000 client scale reads it. A scale that
// fails to start or connect returns early with a note and adds no rows.
void ScaleAndIdle(const TOptions& options, const TFolders& folders, const TScale& scale,
                  double& connect200) {
  std::string label = Label(scale);
  // Kind[4] is the first letter after "tcp ", which gives names such as idle-1000-c, idle-1000-s
  // and idle-1000-s-alone, so each scale has its own home folder.
  std::string name =
      Format("idle-%d-%c%s", scale.Channels, scale.Kind[4], scale.Peers ? "" : "-alone");
  std::string home = folders.Sub(name);
  std::filesystem::create_directories(home);
  // Declared ahead of both processes, so that the peers and clients are destroyed after them.
  THoldingPeer peers, barePeers;
  std::vector<std::unique_ptr<TClientSocket>> clients;
  TChildProcess service({options.Service, "--home", home}, folders.Root + name + ".notify",
                        home + "output.txt");
  if (!service.WaitReady(kStartLimit)) {
    Note("figure 5: the service did not start");
    return;
  }
  std::optional<double> connect = ConnectChannels(scale, home, folders, peers, clients);
  std::unique_ptr<TChildProcess> bare;
  std::optional<double> bareConnect =
      StartBare(scale, barePeers, folders.Root + name + "-bare", bare);
  if (!connect || !bareConnect) {
    Note("figure 5: " + label + ": not all connected");
    return;
  }
  // Only the 1000 client channels have a target here: five times the channels in at most 7.5 times
  // the time. If the 200 took 40 ms, the 1000 may take 300 ms. With no time for the 200,
  // connect200 is still 0 and the target counts as missed.
  bool heldAgainst200 = scale.Channels == 1000 && !IsServer(scale);
  AddRow({Format("5 configure %s%d %s%s (ms)", scale.Peers ? "and connect " : "", scale.Channels,
                 scale.Kind, scale.Peers ? "" : ", no peers"),
          "", *connect, *bareConnect, heldAgainst200 ? "<= 7.5 x 200's" : "",
          !heldAgainst200 || (connect200 > 0 && *connect <= 7.5 * connect200), 0});
  if (scale.Channels == 200) connect200 = *connect;
  if (heldAgainst200 && connect200 > 0)
    Note(Format("figure 5: 1000 channels took %.1f times as long as 200", *connect / connect200));
  if (!scale.Idle) return;
  // Lets the work of connecting die down, so that it is not counted as idle CPU.
  std::this_thread::sleep_for(kSettleTime);

  // The results come in the order of the list: index 0 is the service, index 1 the bare process.
  std::vector<TCpuShare> cpu = MeasureCpu({&service, bare.get()}, kIdleTime);
  Note(Format(
      "figure 5, %s: idle CPU as the scheduler counts it: service %.3f %%, "
      "bare %.3f %%; threads: service %d, bare %d",
      label.c_str(), cpu[0].Scheduler, cpu[1].Scheduler, service.Threads(), bare->Threads()));
  // Memory is read before the stops below, while both processes still run.
  double serviceRss = service.ResidentMiB(), bareRss = bare->ResidentMiB();
  std::optional<double> serviceStop = service.Stop(kStopLimit);
  std::optional<double> bareStop = bare->Stop(kStopLimit);
  AddRow({"  idle 10 s (% of a core)", "", cpu[0].Ticks, cpu[1].Ticks, "< 1 %", cpu[0].Ticks < 1.0,
          2});
  AddRow({"  resident memory (MiB)", "", serviceRss, bareRss, "< 50 MiB", serviceRss < 50.0, 1});
  // A process that did not stop within the limit shows as -1, and for the service the target then
  // counts as missed.
  AddRow({"  stop, SIGTERM to exit (ms)", "", serviceStop.value_or(-1), bareStop.value_or(-1),
          "< 1000 ms", serviceStop && *serviceStop < 1000.0, 1});
}

}  // namespace

void ManyChannels(const TOptions& options, const TFolders& folders) {
  // Stays 0 until the 200 channel scale has connected.
  double connect200 = 0;
  for (const TScale& scale : kScales) ScaleAndIdle(options, folders, scale, connect200);
}
