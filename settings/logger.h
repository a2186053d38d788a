#pragma once

#include <exception>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "settings/housekeeping_setting.h"

namespace platform {
class TFolder;
}

// The service log: one text file to which every thread appends lines, each
// stamped with the local date and time and a three-digit code.  Each line is
// appended by opening the file, writing the line and closing it again, under
// one lock, so others may read, copy or delete the file at any time.
//
// Thread safety: WriteLine, WriteException and WriteSettings may be called
// from any thread.  The instance is created on the service thread after the
// settings are loaded and destroyed after every other thread has ended.
class TLogger {
 public:
  // The process-wide log writer, created on the first call (it takes the
  // log file name from the loaded settings).
  static TLogger* Instance();
  static void DestroyInstance();
  // Also writes every line to standard error, as it stands in the file but
  // ending in a line feed alone: for a daemon in the foreground, whose
  // standard error a terminal or the system's journal takes.  Off by
  // default.  Any thread; takes effect from the next line.
  static void SetConsoleCopy(bool on);

  // Appends one line, `text` escaped as FormatLine does.  Never throws; a
  // line that cannot be written is lost.
  void WriteLine(const std::string& text, short code);
  // Appends tag + " exception [" + message + "]" with code 205.
  void WriteException(const std::string& tag, const std::exception& e);
  // Appends the settings report lines with code -1.
  void WriteSettings();
  // The next line joins the run already in the file instead of starting a
  // run of its own: no empty line before it.  For a process that writes
  // one line and no run (a second service refused on a busy data folder).
  void JoinLastRun();

  // The text of one log line for a given time stamp (without line end).
  // Control characters of `text` are escaped (EscapeControls), so a line
  // stays one line whatever it carries.
  static std::string FormatLine(const std::string& stamp, const std::string& text, short code);

 private:
  TLogger();
  // The folder of the log file (made with `make` when missing).
  std::unique_ptr<platform::TFolder> LogFolder(bool make) REQUIRES(LogLock);

  TCriticalSection LogLock;
  std::string FileName;
  std::string Name GUARDED_BY(LogLock);  // without its folder
  // The file's bound (see settings/log_rotation.h).
  TLogRotation Rotation;
  bool FirstWrite GUARDED_BY(LogLock) = true;
};
