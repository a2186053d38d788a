/*
 * Appends the parts to one string and returns it, printing nothing itself.
 */
#include "service/start_message.h"

#include "settings/settings.h"

std::string StartMessage(const TSettings& s, long pid) {
  std::string id = std::to_string(pid);
  std::string text = s.VersionText() + " runs in the foreground (process " + id + ").\n";
  text += "  settings:    " + s.IniFileName;
  // The path is shown even when defaults are in use, so the user sees which file was not read.
  text += s.UsingDefaults ? " (not read: defaults in use)\n" : "\n";
  text += "  data folder: " + s.DataFolder + "\n";
  text += "  log file:    " + s.LogFileName + " (its lines follow here; --quiet hides them)\n";
  text += "  metrics:     ";
  text +=
      s.MetricsFileName.empty() ? "off (MetricsFile= is empty in the settings)" : s.MetricsFileName;
  // The leading line break ends the metrics line, which both cases above leave open.
  text += "\nStop it with Ctrl-C, or kill -TERM " + id + ".\n";
  return text;
}
