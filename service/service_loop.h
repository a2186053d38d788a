#pragma once

#include <atomic>
#include <functional>

// Values of the service state word, as the service control manager numbers
// them.
constexpr int kServiceStopped = 1;
constexpr int kServiceStartPending = 2;
constexpr int kServiceStopPending = 3;
constexpr int kServiceRunning = 4;

constexpr char kControlStopText[] = "SERVICE CONTROL STOP";
constexpr char kControlShutdownText[] = "SERVICE CONTROL SHUTDOWN";

// The main sequence: loads the settings, starts the working objects, idles
// while `state` is kServiceRunning (looking at it every 250 ms, and at once
// when ServiceStateChanged is called), then tears everything down in reverse
// order and writes "STOP".  `started`, when given, is called once start-up is
// complete.  Returns 0.
int ServiceLoop(const std::atomic<int>& state, const std::function<void()>& started = nullptr);

// Tells the main sequence that its state word has changed, so that a wait in
// progress ends at once instead of at its next look.  Call it after storing
// the new state.  Any thread.
void ServiceStateChanged();

// Logs a stop or shutdown control.  Before the log writer exists the text is
// kept and written by the service thread as soon as it has created the log
// writer, so that only the service thread ever creates it.  Any thread.
void LogServiceControl(const char* text);
