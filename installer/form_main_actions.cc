// The four actions behind the buttons and the command-line switches.

#include <windows.h>

#include <string>

#include "installer/application.h"
#include "installer/file_version.h"
#include "installer/form_main.h"
#include "installer/service_control.h"

namespace {

// Ends in a backslash so that the service name can be appended directly.
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kDescriptionName[] = "Description";
constexpr char kDescriptionText[] = "Pavok software communications interface.";

constexpr char kUnableToFind[] = "Unable to find ";
constexpr char kInstalled[] = "Service succesfully installed!";
constexpr char kAlreadyInstalled[] = "Service already installed!";
constexpr char kInstallFailed[] = "An error occured installing service!";
constexpr char kUninstalled[] = "Service succesfully uninstalled.";
constexpr char kUninstallFailed[] = "An error occured uninstalling service!";
constexpr char kStarted[] = "Service succesfully started.";
constexpr char kAlreadyRunning[] = "Service already running!";
constexpr char kStartFailed[] = "An error occured starting service!";
constexpr char kStopped[] = "Service succesfully stopped.";
constexpr char kStopFailed[] = "An error occured stopping service!";

// These become the exit code of a silent run. The "already" cases have codes of their own, so a
// script can tell them from real failures.
constexpr int kCodeAlreadyInstalled = 100;
constexpr int kCodeAlreadyRunning = 101;
constexpr int kCodeProgramMissing = 150;
constexpr int kCodeInstallFailed = 200;
constexpr int kCodeUninstallFailed = 201;
constexpr int kCodeStartFailed = 202;
constexpr int kCodeStopFailed = 203;

// Task-modal: while a message box is open the window takes no clicks, so
// one action never starts inside another.  The box has no owner, so the
// window that was active gets the activation back afterwards.
void Tell(const std::string& text, UINT icon) {
  // A silent run reports through ResultCode alone.
  if (Silent) return;
  HWND active = GetActiveWindow();
  MessageBoxA(nullptr, text.c_str(), kApplicationTitle, MB_OK | icon | MB_TASKMODAL);
  if (active) SetActiveWindow(active);
}

void Fail(int code, const std::string& text) {
  // Set before the box and also when Silent. A later success does not clear it, so the window's
  // exit code is that of the last failure.
  ResultCode = code;
  Tell(text, MB_ICONWARNING);
}

// Stores the service's description under its registry key, if the key is
// there; any failure is ignored.
void WriteDescription() {
  std::string keyName = std::string(kServiceKey) + kServiceName;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  // REG_SZ data includes the terminating null, which sizeof counts: 40 characters make 41 bytes.
  RegSetValueExA(key, kDescriptionName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kDescriptionText),
                 sizeof kDescriptionText);
  RegCloseKey(key);
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // The invalid value has all bits set, so it is ruled out before the directory bit is tested. A
  // folder of that name does not count as the file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void TFormMain::ButtonInstallClick() {
  // The service program is looked for in the installer's own folder; ExtractFolder keeps the
  // trailing separator, so the name can follow directly.
  std::string path = ExtractFolder(OwnExecutablePath()) + kServiceFileName;
  if (!FileExists(path)) {
    Fail(kCodeProgramMissing, kUnableToFind + path + ".");
    return;
  }
  unsigned long error = DoInstall(kServiceName, path);
  if (error == 0) {
    // Only now does the service's registry key exist, because creating the service makes it.
    WriteDescription();
    Tell(kInstalled, MB_ICONINFORMATION);
  } else if (error == ERROR_SERVICE_EXISTS) {
    // The existing registration stays as it was, including its program path and description.
    Fail(kCodeAlreadyInstalled, kAlreadyInstalled);
  } else {
    Fail(kCodeInstallFailed, kInstallFailed);
  }
}

void TFormMain::ButtonUninstallClick() {
  // A service already marked for deletion also answers 0, so repeating this while it still runs
  // reports success again.
  if (DoUninstall(kServiceName) != 0)
    Fail(kCodeUninstallFailed, kUninstallFailed);
  else
    Tell(kUninstalled, MB_ICONINFORMATION);
}

void TFormMain::ButtonStartClick() {
  unsigned long error = DoStart(kServiceName);
  // 0 means that the manager accepted the start, not that the service has finished starting.
  if (error == 0)
    Tell(kStarted, MB_ICONINFORMATION);
  else if (error == ERROR_SERVICE_ALREADY_RUNNING)
    Fail(kCodeAlreadyRunning, kAlreadyRunning);
  else
    Fail(kCodeStartFailed, kStartFailed);
}

void TFormMain::ButtonStopClick() {
  // DoStop waits for the service to stop, and the window handles no messages meanwhile. A service
  // that is not running makes the stop control fail, giving code 203.
  if (DoStop(kServiceName) != 0)
    Fail(kCodeStopFailed, kStopFailed);
  else
    Tell(kStopped, MB_ICONINFORMATION);
}
