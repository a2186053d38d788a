#pragma once

// The figures of the road benchmark.  Each adds its rows to the table
// (bench/road_table.h); the service's rounds run on every road given, one
// road per setting of SyncWrites, and alternate with the baseline's rounds.

#include <string>
#include <vector>

#include "bench/road_files.h"
#include "bench/road_setup.h"

using TRoads = std::vector<TRoad*>;

// The order of the roads in a round of a throughput figure: turned round
// every other round, so that neither always follows the baseline.
std::vector<size_t> RoadOrder(const TRoads& roads, int round);

// Figure 1: one input file of many "transmit" records, against a bare loop
// writing the same bytes to the same kind of peer, one write per record.
void TransmitThroughput(const TRoads& roads, int rounds);

// Figure 2: many input files of one record each, published in a burst,
// against the bare gateway fed the same files by the same publisher, and the
// bare publishing alone.  Answers the service's median for each road.
std::vector<double> ManySmallFiles(const TRoads& roads, TGateway& gateway, const TFolders& folders,
                                   int rounds);

// Figure 3: one input file every 50 ms, rename to bytes at the peer.
void InputLatency(const TRoads& roads, const TFolders& folders);

// Figure 4: lines a peer sends, to published "received" output files:
// throughput and latency.
void ReceiveThroughput(const TRoads& roads, const TFolders& folders, TCollector& bareHost,
                       int rounds);
void ReceiveLatency(const TRoads& roads, const TFolders& folders, TCollector& bareHost);

// Figure 7: the lines of figure 4 while the names of the output files they
// are to be published under are taken and freed at a steady pace.
void TakenNames(const TRoads& roads);

// Figure 6: figures 2 and 3 again with untaken output files lying in the
// data folder and in the bare gateway's, a steady stream of input files,
// and the idle cost of the backlog.  `emptyFolder` holds figure 2's results
// on the empty folder when they were measured.
void Backlog(const TRoads& roads, TGateway& gateway, const TFolders& folders, int rounds,
             const std::vector<double>& emptyFolder);

// Figure 5: many channels configured, connected and idle.
void ManyChannels(const TOptions& options, const TFolders& folders);

// Adds, when there are two roads (SyncWrites on and off), a row holding the
// first's figure against the second's; `minRatio` is the target, 0 for none.
void AddSyncRow(const TRoads& roads, const std::vector<double>& values, double minRatio,
                int decimals);

// The rows of a throughput figure: each road's rounds (`service`, one list
// per road) and the baseline's listed, the medians with `minRatio` as the
// target, and SyncWrites on against off with `syncRatio` (0: none).
void AddThroughputRows(const TRoads& roads, const std::string& figure, const std::string& label,
                       const std::vector<std::vector<double>>& service,
                       const std::vector<double>& baseline, double minRatio, double syncRatio);
