#pragma once

// The installer's window: four buttons that install, uninstall, start and
// stop the service.  Run from the command line with a switch, the form runs
// that one action silently and builds no window.

#include <windows.h>

#include <string>
#include <vector>

class TFormMain {
 public:
  // Runs the action of the first switch among `arguments` (the program name
  // excluded) with Silent set; otherwise builds the window, still hidden.
  // Throws std::runtime_error when the window cannot be built.
  TFormMain(HINSTANCE instance, const std::vector<std::string>& arguments);
  ~TFormMain();
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // Shows the window and runs its message loop until it is closed.
  void Run(int showCommand);

  // Each runs its action to completion, sets ResultCode on failure and,
  // unless Silent, tells the outcome in a message box.
  void ButtonInstallClick();
  void ButtonUninstallClick();
  void ButtonStartClick();
  void ButtonStopClick();

 private:
  void CreateForm(HINSTANCE instance);
  HWND CreateButton(HINSTANCE instance, const char* caption, int id, int left, int top);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND Handle = nullptr;
  HFONT FormFont = nullptr;
  HFONT ButtonFont = nullptr;
  HWND ButtonInstall = nullptr;
  // The control that had the focus when the window was last deactivated.
  HWND FocusedControl = nullptr;
};
