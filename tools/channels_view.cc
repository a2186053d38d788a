#include "tools/channels_view.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "common/escape.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "tools/errors.h"
#include "tools/read_source.h"
#include "tools/terminal.h"

namespace {

// Moves the cursor home and clears the screen: the next table replaces the
// last one in place.
constexpr char kClearScreen[] = "\x1b[H\x1b[2J";

std::string Duration(double seconds) {
  auto total = static_cast<long long>(seconds);
  long long days = total / 86400, hours = total / 3600 % 24, minutes = total / 60 % 60;
  if (days > 0) return Format("%lldd%02lldh%02lldm", days, hours, minutes);
  if (hours > 0) return Format("%lldh%02lldm", hours, minutes);
  return Format("%lldm%02llds", minutes, total % 60);
}

double SecondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string LocalStamp() {
  platform::TDateTime now = platform::LocalNow();
  return Format("%04d/%02d/%02d %02d:%02d:%02d", now.Year, now.Month, now.Day, now.Hour,
                now.Minute, now.Second);
}

// One look at the service: its table, or why there is none.
struct TLook {
  bool Table = false;
  std::string Text;
};

TLook Look(const std::string& metricsFile, const std::string& lockFile) {
  TLook look;
  std::optional<std::string> text;
  if (!metricsFile.empty()) text = ReadSourceIfPresent(metricsFile);
  bool found = text.has_value();
  // A lock that cannot be looked at says nothing: the file tells then.
  if (platform::TInstanceLock::Probe(lockFile) == platform::TInstanceLock::TResult::kTaken) {
    look.Text = NotRunningText(lockFile, metricsFile, found);
    return look;
  }
  if (!found) {
    look.Text = NoMetricsText(metricsFile);
    return look;
  }
  TMetricsView view = ReadMetrics(*text);
  // The file is written only when something changed: the up-time in it
  // stands still while the service is idle, its start time does not.
  auto start = view.Service.find("pavok_start_time_seconds");
  if (start != view.Service.end() && start->second > 0)
    view.UptimeSeconds = std::max(0.0, SecondsSince1970() - start->second);
  look.Table = true;
  look.Text = ChannelsTable(view);
  return look;
}

long long Figure(const TMetricsView& view, const char* name) {
  auto found = view.Service.find(name);
  return found == view.Service.end() ? 0 : static_cast<long long>(found->second);
}

// A label of the metrics file as the table shows it: on one line, without
// anything a terminal would act on, "-" when empty.
std::string Shown(const std::string& label) { return label.empty() ? "-" : EscapeControls(label); }

}  // namespace

std::string ChannelsTable(const TMetricsView& view) {
  std::string out = Format(
      "%s, up %s; input %lld files, %lld records (%lld undecodable); output %lld published, %lld "
      "waiting\n",
      view.Version.empty() ? "Pavok-Interface" : EscapeControls(view.Version).c_str(),
      Duration(view.UptimeSeconds).c_str(), Figure(view, "pavok_input_files_read_total"),
      Figure(view, "pavok_input_records_read_total"),
      Figure(view, "pavok_input_records_undecodable_total"),
      Figure(view, "pavok_output_records_published_total"),
      Figure(view, "pavok_output_records_waiting"));
  out += Format("%-10s %-10s %-5s %-21s %6s %9s %9s %6s  %s\n", "CHANNEL", "KIND", "LINE", "PEER",
                "QUEUED", "IN", "OUT", "ERRORS", "LAST ERROR");
  for (const TChannelRow& row : view.Channels) {
    out += Format(
        "%-10s %-10s %-5s %-21s %6llu %9llu %9llu %6llu  %s\n", EscapeControls(row.Name).c_str(),
        EscapeControls(row.Kind).c_str(), row.Up ? "up" : "down", Shown(row.Peer).c_str(),
        static_cast<unsigned long long>(row.Queued), static_cast<unsigned long long>(row.In),
        static_cast<unsigned long long>(row.Out), static_cast<unsigned long long>(row.Errors),
        Shown(row.LastError).c_str());
  }
  if (view.Channels.empty()) out += "(no channels configured)\n";
  return out;
}

std::string NoMetricsText(const std::string& path) {
  if (path.empty())
    return "the metrics file is turned off: MetricsFile= is empty in section [GLOBAL] of "
           "Pavok-Interface.ini.\nTo turn it on, remove that line (the file is then "
           "Config/metrics.prom in the data folder) or set MetricsFile=FILE, and restart the "
           "service.\n";
  return "no metrics file at " + path +
         ".\nThe service writes it while it runs, unless the settings turn it off. To turn it "
         "on, remove the line MetricsFile= from section [GLOBAL] of Pavok-Interface.ini (the "
         "file is then Config/metrics.prom in the data folder) or set MetricsFile=FILE, and "
         "restart the service. --metrics FILE reads another file.\n";
}

std::string NotRunningText(const std::string& lockFile, const std::string& metricsFile,
                           bool leftOver) {
  std::string text = "Pavok-Interface is not running on this data folder (nothing holds " +
                     lockFile + ").\n";
  if (leftOver)
    text += "The metrics file " + metricsFile +
            " is left over from a run that ended without stopping (killed, or crashed); the "
            "next run replaces it.\n";
  return text;
}

int ShowChannels(const std::string& metricsFile, const std::string& lockFile,
                 const TChannelsOptions& options, std::ostream& out, std::ostream& err) {
  auto pause = std::chrono::duration<double>(options.Interval);
  // Escapes only where a terminal turns them into a redrawn screen; a file
  // or a pipe gets one table after the other.
  bool redraw = options.Watch && EnableTerminalControl();
  for (bool first = true;; first = false) {
    TLook look = Look(metricsFile, lockFile);
    if (!options.Watch) {
      (look.Table ? out : err) << (look.Table ? "" : "pavokctl: ") << look.Text;
      return look.Table ? kExitOk : kExitFailure;
    }
    if (redraw)
      out << kClearScreen;
    else
      out << (first ? "" : "\n") << "--- " << LocalStamp() << " ---\n";
    out << look.Text;
    out.flush();
    std::this_thread::sleep_for(pause);
  }
}
