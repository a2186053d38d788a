#pragma once

#include <atomic>
#include <functional>

// Values of the service state word, as the service control manager numbers
// them.
constexpr int kServiceStopped = 1;
constexpr int kServiceStartPending = 2;
constexpr int kServiceStopPending = 3;
constexpr int kServiceRunning = 4;

// What ServiceLoop returns when it could not run.
constexpr int kExitStartFailed = 1;
constexpr int kExitFolderInUse = 2;

constexpr char kControlStopText[] = "SERVICE CONTROL STOP";
constexpr char kControlShutdownText[] = "SERVICE CONTROL SHUTDOWN";
constexpr char kStopForcedText[] = "STOP FORCED";

// Told by the teardown as it goes on: the most time, in milliseconds, that
// what is left of it may take.
using TStopProgress = std::function<void(unsigned remainingMs)>;

// The most time the teardown takes once the main loop has ended, whatever
// the peers do: the input reader's pass, every channel's drain time and the
// giving up of a write its line does not take, the output writer.
unsigned TeardownLimitMs();

// The main sequence: loads the settings, starts the working objects, idles
// while `state` is kServiceRunning (looking at it every 250 ms, and at once
// when ServiceStateChanged is called; between looks it does the
// housekeeping), then tears everything down in reverse order and writes
// "STOP".  `started`, when given, is called once start-up is complete;
// `stopping`, when given, at each step of the teardown; `starting`, when
// given, once the settings are loaded and the data folder is this
// service's, before the first line of the run is logged (all on the calling
// thread).  Returns 0, kExitFolderInUse when another service works on the
// same data folder or its lock cannot be taken (the lock file cannot be
// made; nothing is touched then but the log), or
// kExitStartFailed when start-up failed (it is logged and torn down).
int ServiceLoop(const std::atomic<int>& state, const std::function<void()>& started = nullptr,
                const TStopProgress& stopping = nullptr,
                const std::function<void()>& starting = nullptr);

// Tells the main sequence that its state word has changed, so that a wait in
// progress ends at once instead of at its next look.  Call it after storing
// the new state.  Any thread.
void ServiceStateChanged();

// Logs a stop or shutdown control.  Before the log writer exists the text is
// kept and written by the service thread as soon as it has created the log
// writer, so that only the service thread ever creates it.  Any thread.
void LogServiceControl(const char* text);

// Logs kStopForcedText, just before the process ends without finishing its
// teardown.  Writes nothing while the log writer does not exist.  Any thread.
void LogForcedStop();
