#pragma once

// What the figures of the road benchmark share: its options, its scratch
// folders, the services under measurement with their peers and host
// application, and the bare gateway they are held against.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/road_files.h"
#include "bench/road_net.h"
#include "bench/road_process.h"

using namespace std::chrono_literals;

// Switches that make the benchmark program one of its bare baselines.
inline constexpr char kBareIdleSwitch[] = "--bare-idle";
inline constexpr char kBareListenSwitch[] = "--bare-listen";
inline constexpr char kBareGatewaySwitch[] = "--bare-gateway";

inline constexpr char kChannel[] = "PEER";
inline constexpr size_t kPayloadSize = 20;           // every payload and line is this long
inline constexpr size_t kOnWire = kPayloadSize + 2;  // with CR LF
// Output files with names that start so are left by the host application.
inline constexpr char kBacklogPrefix[] = "inheld";

inline constexpr auto kStartLimit = 20s;
inline constexpr auto kRoadLimit = 120s;
inline constexpr auto kOneLimit = 2s;
inline constexpr auto kStopLimit = 30s;
inline constexpr auto kSettleTime = 1s;
inline constexpr auto kIdleTime = 10s;

struct TOptions {
  std::string Service = PAVOK_SERVICE_PROGRAM;
  std::filesystem::path Folder = std::filesystem::temp_directory_path();
  int Rounds = 5;
  std::string Figures = "1234567";
  // The settings of SyncWrites the service's rounds are measured with.
  std::vector<bool> Sync = {true, false};
  bool Keep = false;

  bool Wants(char figure) const { return Figures.find(figure) != std::string::npos; }
};

// The scratch folders of one run.
struct TFolders {
  explicit TFolders(const std::filesystem::path& base);
  std::string Sub(const std::string& name) const { return Root + name + "/"; }
  std::string Root;
};

// This program's own path, to start its bare baselines with.
std::string OwnProgram();

// A payload of kPayloadSize bytes: `kind`, the round and the index.
std::string Payload(char kind, int round, int i);

// Input records, built as the host application's companion tool builds them.
class TInput {
 public:
  std::string Record(const std::string& channel, const std::string& action,
                     const std::string& options, const std::string& payload);
  std::string Config(const std::string& channel, int port);
  // A name that sorts after every earlier one.
  std::string NextName();

 private:
  int Number = 0;
  int Files = 0;
};

// One service of figures 1 to 4, 6 and 7, with SyncWrites set as asked, its
// one TCP client channel connected to `Peer`, and the host application's
// side of its data folder.
struct TRoad {
  TRoad(const TOptions& options, const TFolders& folders, bool sync);

  // Starts the service and connects its channel.
  bool Open();
  std::string Transmit(const std::string& payload) {
    return Input.Record(kChannel, "transmit", "cr/lf", payload);
  }
  // "on" or "off", for the table.
  const char* SyncText() const { return Sync ? "on" : "off"; }

  bool Sync;
  std::string Program, Notify, Home, Data, Staging;
  TStreamPeer Peer;
  std::unique_ptr<TChildProcess> Service;
  TInput Input;
  std::unique_ptr<TCollector> Host;
};

// The bare gateway, run as a child of this program: the least work a
// gateway must do for an input file, and nothing else (see RunBareGateway).
// Its folder is watched by a host application as the data folder is.
struct TGateway {
  explicit TGateway(const TFolders& folders);

  bool Open();
  std::string NextName();

  std::string Folder, Archive, Notify, Output;
  TStreamPeer Peer;
  std::unique_ptr<TChildProcess> Process;
  std::unique_ptr<TCollector> Host;
  int Files = 0;
};
