#include "service/service_loop.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "channels/channel_registry.h"
#include "exchange/file_input.h"
#include "exchange/file_output.h"
#include "exchange/journal.h"
#include "platform/folder.h"
#include "platform/instance_lock.h"
#include "service/data_folder_lock.h"
#include "service/housekeeping.h"
#include "service/metrics_file.h"
#include "settings/data_folder.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

constexpr char kLoopTag[] = "TServiceLoop";
constexpr char kStartTag[] = "TServiceLoop::Start";
constexpr auto kStartPause = std::chrono::milliseconds(500);
constexpr auto kLoopPause = std::chrono::milliseconds(250);
// pavokctl looks whether a service runs by taking the data folder's lock
// for a moment (TInstanceLock::Probe), so a lock held elsewhere is asked
// for a few times before the folder counts as another service's.
constexpr int kLockTries = 5;
constexpr auto kLockRetryPause = std::chrono::milliseconds(20);

// What each step of the teardown may take.  The reader ends the pass it is
// in; the channels work off their queues for the registry's drain time, then
// each gives up its write and its connect and ends; the output writer ends
// the record it is writing.
constexpr unsigned kReaderEndMs = 2000;
constexpr unsigned kChannelsEndMs = TChannels::kFinishLimitMs + 3000;
constexpr unsigned kOutputEndMs = 1000;

// Ends the main sequence's waits as soon as the state word changes.
std::mutex state_mutex;
std::condition_variable state_changed;

// Waits up to `pause`, or until `state` is no longer running.
void WaitWhileRunning(const std::atomic<int>& state, std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(state_mutex);
  state_changed.wait_for(lock, pause, [&state] { return state.load() != kServiceRunning; });
}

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

// What a crash of the previous run left unfinished: the files of a batch
// that was routed are archived without routing them again; every command
// not finished is answered or run now.
void RecoverJournal(const TJournalRecovery& found, TJournal& journal, TChannels& channels,
                    TFileInput& input) {
  size_t archived = input.ArchiveRecovered(found.Files);
  journal.Start();
  TChannels::TRecovered done = channels.Recover(found.Unfinished);
  journal.Flush();
  if (archived != 0 || !found.Unfinished.empty())
    TLogger::Instance()->WriteLine("Journal: " + std::to_string(done.Answered) +
                                       " unfinished transmits answered, " +
                                       std::to_string(done.Routed) + " other commands run again, " +
                                       std::to_string(archived) + " input files archived",
                                   kReportCode);
}

platform::TInstanceLock::TResult TakeDataFolderLock(TDataFolderLock& lock) {
  for (int i = 1;; ++i) {
    platform::TInstanceLock::TResult result = lock.Take();
    if (result != platform::TInstanceLock::TResult::kHeldElsewhere || i == kLockTries)
      return result;
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

}  // namespace

void ServiceStateChanged() {
  // Taking the lock orders this after a waiter's test of the state.
  { std::lock_guard<std::mutex> lock(state_mutex); }
  state_changed.notify_all();
}

void LogServiceControl(const char* text) {
  std::lock_guard<std::mutex> lock(control_mutex);
  if (log_ready) {
    TLogger::Instance()->WriteLine(text, kServiceEventCode);
  } else if (pending_control.empty()) {
    pending_control = text;
  }
}

void LogForcedStop() {
  std::lock_guard<std::mutex> lock(control_mutex);
  if (log_ready) TLogger::Instance()->WriteLine(kStopForcedText, kServiceEventCode);
}

unsigned TeardownLimitMs() { return kReaderEndMs + kChannelsEndMs + kOutputEndMs; }

int ServiceLoop(const std::atomic<int>& state, const std::function<void()>& started,
                const TStopProgress& stopping, const std::function<void()>& starting) {
  // A stop during the pause ends it; start-up then runs, the loop is skipped
  // and the teardown follows.
  WaitWhileRunning(state, kStartPause);

  TSettings* settings = TSettings::Instance();
  settings->Load();
  // One service per data folder: a second one leaves every file alone, and
  // none runs without the lock.
  auto lock = std::make_unique<TDataFolderLock>(
      *settings->Data(), settings->LockFileName.substr(settings->ConfigFolder.size()));
  platform::TInstanceLock::TResult locked = TakeDataFolderLock(*lock);
  if (locked != platform::TInstanceLock::TResult::kTaken) {
    if (locked == platform::TInstanceLock::TResult::kHeldElsewhere) {
      // One line and no run of its own: it joins the run of the service
      // that holds the folder (when both share the log), which goes on
      // after it.
      TLogger::Instance()->JoinLastRun();
      TLogger::Instance()->WriteLine(kFolderInUse + settings->DataFolder + "]", kFolderInUseCode);
    } else {
      TLogger::Instance()->WriteLine(kLockFailed + settings->DataFolder + "]", kLockFailedCode);
    }
    lock.reset();
    TLogger::DestroyInstance();
    TSettings::DestroyInstance();
    return kExitFolderInUse;
  }
  if (starting) starting();
  TLogger::Instance()->WriteLine("START [" + settings->VersionText() + "]", kServiceEventCode);
  TLogger::Instance()->WriteSettings();
  MarkLogReady();

  std::unique_ptr<TFileOutput> output;
  std::unique_ptr<TJournal> journal;
  std::unique_ptr<TChannels> channels;
  std::unique_ptr<TFileInput> input;
  std::unique_ptr<THousekeeping> housekeeping;
  std::unique_ptr<TMetricsFile> metrics;
  int result = 0;
  try {
    output = std::make_unique<TFileOutput>();
    TJournalRecovery found;
    journal = std::make_unique<TJournal>(settings->JournalFileName, found);
    output->SetJournal(journal.get());
    channels = std::make_unique<TChannels>(output.get(), nullptr, journal.get());
    input = std::make_unique<TFileInput>(channels.get(), journal.get());
    RecoverJournal(found, *journal, *channels, *input);
    input->Resume();
    housekeeping = std::make_unique<THousekeeping>(
        settings->DataFolder, settings->ArchiveFolder, settings->Housekeeping.ArchiveDays,
        !settings->MetricsFileName.empty());
    housekeeping->Step();
    metrics = std::make_unique<TMetricsFile>(settings->MetricsFileName, settings->VersionText(),
                                             *input, *output, *channels, housekeeping.get());
    metrics->Write();
  } catch (const std::exception& e) {
    // Whatever was made is torn down as at a stop.
    TLogger::Instance()->WriteException(kStartTag, e);
    result = kExitStartFailed;
  } catch (...) {
    TLogger::Instance()->WriteException(kStartTag, std::runtime_error("unknown exception"));
    result = kExitStartFailed;
  }

  if (result == 0) {
    if (started) started();
    while (state.load() == kServiceRunning) {
      try {
        WaitWhileRunning(state, kLoopPause);
        lock->Keep();
        housekeeping->Step();
        metrics->Update();
      } catch (const std::exception& e) {
        TLogger::Instance()->WriteException(kLoopTag, e);
      }
    }
  }

  // Teardown in reverse order of creation.  The reader finishes its current
  // pass (its batch is routed whole); the registry lets every channel work
  // off what is queued on it and waits for every channel thread, replaced
  // ones included; only then is the output writer destroyed.
  auto progress = [&stopping](unsigned remainingMs) {
    if (stopping) stopping(remainingMs);
  };
  progress(TeardownLimitMs());
  metrics.reset();
  housekeeping.reset();
  if (input) {
    input->Terminate();
    input->WaitFor();
  }
  input.reset();
  progress(kChannelsEndMs + kOutputEndMs);
  channels.reset();
  // What the channels handed over is written while the journal still takes
  // the done marks of the commands it answers; what cannot be written in
  // time stays open in the journal.
  progress(kOutputEndMs);
  if (output) output->Finish(kOutputEndMs);
  journal.reset();
  output.reset();

  TLogger::Instance()->WriteLine("STOP", kServiceEventCode);
  MarkLogGone();
  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  lock.reset();
  return result;
}
