#include "service/service_loop.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "settings/logger.h"
#include "settings/settings.h"

namespace {

constexpr short kServiceEventCode = 0;
constexpr char kLoopTag[] = "TServiceLoop";
constexpr auto kStartPause = std::chrono::milliseconds(500);
constexpr auto kLoopPause = std::chrono::milliseconds(250);

// Control texts that arrive before the log writer exists wait here.
std::mutex control_mutex;
bool log_ready = false;
std::string pending_control;

void MarkLogReady() {
  std::lock_guard<std::mutex> lock(control_mutex);
  log_ready = true;
  if (!pending_control.empty()) {
    TLogger::Instance()->WriteLine(pending_control, kServiceEventCode);
    pending_control.clear();
  }
}

void MarkLogGone() {
  std::lock_guard<std::mutex> lock(control_mutex);
  log_ready = false;
}

}  // namespace

void LogServiceControl(const char* text) {
  std::lock_guard<std::mutex> lock(control_mutex);
  if (log_ready) {
    TLogger::Instance()->WriteLine(text, kServiceEventCode);
  } else if (pending_control.empty()) {
    pending_control = text;
  }
}

int ServiceLoop(const std::atomic<int>& state, const std::function<void()>& started) {
  std::this_thread::sleep_for(kStartPause);

  TSettings* settings = TSettings::Instance();
  settings->Load();
  TLogger::Instance()->WriteLine("START [" + settings->VersionText() + "]", kServiceEventCode);
  TLogger::Instance()->WriteSettings();
  MarkLogReady();

  if (started) started();

  while (state.load() == kServiceRunning) {
    try {
      std::this_thread::sleep_for(kLoopPause);
    } catch (const std::exception& e) {
      TLogger::Instance()->WriteException(kLoopTag, e);
    }
  }

  TLogger::Instance()->WriteLine("STOP", kServiceEventCode);
  MarkLogGone();
  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  return 0;
}
