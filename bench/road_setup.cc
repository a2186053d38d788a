/*
 * Lays out the scratch folders, makes the payloads and input records, and starts the processes
 * under measurement. Constructing a road or gateway only works out its paths. Open() then starts
 * the child, waits until it is ready and waits for its connection to Peer, answering false if a
 * wait fails.
 */
#include "bench/road_setup.h"

#include <unistd.h>

#include <fstream>

#include "common/text.h"
#include "platform/clock.h"
#include "tools/record_builder.h"

TFolders::TFolders(const std::filesystem::path& base) {
  Root = (base / ("pavok-road-bench-" + std::to_string(::getpid()))).string() + "/";
  // The empty name makes Root itself.
  for (const char* sub : {"", "staging", "bare-files", "gateway", "gateway/Archive", "relay-in",
                          "relay-archive", "bare-work", "bare-out"})
    std::filesystem::create_directories(Root + sub);
}

std::string OwnProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The widths add up to kPayloadSize: 1+2+1+8+1+7 = 20. Round 3, index 42 of kind 'r' gives "r03
// 00000042 abcdefg", so the index starts at column 4.
std::string Payload(char kind, int round, int i) {
  return Format("%c%02d %08d abcdefg", kind, round % 100, i);
}

std::string TInput::Record(const std::string& channel, const std::string& action,
                           const std::string& options, const std::string& payload) {
  return BuildRecord(++Number, {channel, action, options, payload, ""}, platform::LocalNow());
}

std::string TInput::Config(const std::string& channel, int port) {
  return Record(channel, "config", "",
                ConfigPayload("tcp client", {"address=127.0.0.1", "port=" + std::to_string(port)}));
}

// Zero padding makes text order follow number order: out00000009.txt sorts before out00000010.txt.
std::string TInput::NextName() { return Format("out%08d.txt", ++Files); }

// Members are initialised in declaration order: Sync must precede Notify and Home, which call
// SyncText(), and Home must precede Data.
TRoad::TRoad(const TOptions& options, const TFolders& folders, bool sync)
    : Sync(sync),
      Program(options.Service),
      Notify(folders.Root + "road-" + SyncText() + ".notify"),
      Home(folders.Sub(std::string("road-sync-") + SyncText())),
      Data(Home + "Interface/"),
      Staging(folders.Sub("staging")) {}

bool TRoad::Open() {
  std::filesystem::create_directories(Home);
  // The temporary stream closes at the end of this statement, so the settings are written before
  // the service starts.
  std::ofstream(Home + "Pavok-Interface.ini")
      << "[GLOBAL]\r\nSyncWrites=" << (Sync ? 1 : 0) << "\r\n";
  Service = std::make_unique<TChildProcess>(std::vector<std::string>{Program, "--home", Home},
                                            Notify, Home + "output.txt");
  if (!Service->WaitReady(kStartLimit)) return false;
  Host = std::make_unique<TCollector>(Data, kBacklogPrefix);
  PublishFile(Staging, Data, Input.NextName(),
              InputFileText({Input.Config(kChannel, Peer.Port())}));
  // Both ends must agree: the service's own report and the accepted connection.
  return Host->WaitCount(0, 1, "report", "Connected", kStartLimit) &&
         Peer.WaitConnected(kStartLimit);
}

TGateway::TGateway(const TFolders& folders)
    : Folder(folders.Sub("gateway")),
      Archive(Folder + "Archive/"),
      Notify(folders.Root + "gateway.notify"),
      Output(folders.Root + "gateway.txt") {}

bool TGateway::Open() {
  // Watching can begin before the child starts, as TFolders has already made this folder.
  Host = std::make_unique<TCollector>(Folder, kBacklogPrefix);
  Process = std::make_unique<TChildProcess>(
      std::vector<std::string>{OwnProgram(), kBareGatewaySwitch, Folder, Archive,
                               std::to_string(Peer.Port())},
      Notify, Output);
  return Process->WaitReady(kStartLimit) && Peer.WaitConnected(kStartLimit);
}

std::string TGateway::NextName() { return Format("out%08d.txt", ++Files); }
