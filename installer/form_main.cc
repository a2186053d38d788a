/*
 * Runs a single action from the constructor when a switch is given, or else builds a window whose
 * buttons call the same action methods. CreateForm hands the object to CreateWindowExA, WindowProc
 * stores it in the window's user data at WM_NCCREATE, and later messages reach HandleMessage
 * through it. Handle links the two: it is set while the window is being created and cleared at
 * WM_DESTROY, which also ends the loop in Run. FocusedControl carries the keyboard focus across
 * deactivation.
 */
#include "installer/form_main.h"

#include <stdexcept>

#include "installer/application.h"
#include "installer/command_line.h"
#include "installer/file_version.h"
#include "installer/resource.h"

namespace {

constexpr char kWindowClass[] = "TFormMain";
constexpr char kCaptionFormat[] = "%s %d.%d";

// Layout in pixels at 96 pixels per inch.
constexpr int kClientWidth = 313;
// The button grid leaves a margin of 8 on the far sides: 56 + 41 + 8 = 105 down, 160 + 145 + 8 =
// 313 across.
constexpr int kClientHeight = 105;
constexpr int kButtonWidth = 145;
constexpr int kButtonHeight = 41;
// Negative heights ask CreateFontA for the character height, without internal leading, instead of
// the cell height.
constexpr int kFormFontHeight = -13;
constexpr int kButtonFontHeight = -19;
constexpr char kFontName[] = "Tahoma";

// Single border, system menu and minimize box; no sizing, no maximize.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Kept clear of IDOK (1) and IDCANCEL (2), which IsDialogMessageA can send for Enter and Escape.
enum TButtonId { kIdInstall = 101, kIdUninstall, kIdStart, kIdStop };

HFONT CreateTahoma(int height) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, kFontName);
}

}  // namespace

TFormMain::TFormMain(HINSTANCE instance, const std::vector<std::string>& arguments) {
  Silent = false;
  TAction action = FindSwitch(arguments);
  if (action == TAction::None) {
    CreateForm(instance);
    return;
  }
  // Must come before the action, whose message boxes depend on it; WinMain also reads it
  // afterwards to skip Run.
  Silent = true;
  switch (action) {
    case TAction::Install:
      ButtonInstallClick();
      break;
    case TAction::Uninstall:
      ButtonUninstallClick();
      break;
    case TAction::Start:
      ButtonStartClick();
      break;
    case TAction::Stop:
      ButtonStopClick();
      break;
    case TAction::None:
      break;
  }
}

TFormMain::~TFormMain() {
  // Handle is already null if the user closed the window. The fonts go after it, since the buttons
  // use them until they are destroyed.
  if (Handle) DestroyWindow(Handle);
  if (ButtonFont) DeleteObject(ButtonFont);
  if (FormFont) DeleteObject(FormFont);
}

void TFormMain::CreateForm(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN_ICON));
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system colour is given to a window class as its index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExA(&windowClass);

  // Grows the client area by the caption and borders, so the buttons get the full 313 by 105.
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

  int major, minor, release, build;
  ReadVersion(OwnExecutablePath(), major, minor, release, build);
  char caption[128];
  wsprintfA(caption, kCaptionFormat, kApplicationTitle, major, minor);

  // WindowProc already runs inside this call, before the fonts and buttons exist; `this` reaches
  // it as lpCreateParams.
  Handle = CreateWindowExA(0, kWindowClass, caption, kFormStyle, left, top, width, height,
                           nullptr, nullptr, instance, this);
  if (!Handle) throw std::runtime_error("Unable to create the installer window");

  // Must precede the buttons, as CreateButton hands ButtonFont to each one.
  FormFont = CreateTahoma(kFormFontHeight);
  ButtonFont = CreateTahoma(kButtonFontHeight);
  // Created in tab order.
  ButtonInstall = CreateButton(instance, "Install", kIdInstall, 8, 8);
  CreateButton(instance, "Uninstall", kIdUninstall, 160, 8);
  CreateButton(instance, "Start", kIdStart, 8, 56);
  CreateButton(instance, "Stop", kIdStop, 160, 56);
  // The first activation and Run put the focus here.
  FocusedControl = ButtonInstall;
}

HWND TFormMain::CreateButton(HINSTANCE instance, const char* caption, int id, int left, int top) {
  // For a child window the menu argument is the control id, which comes back in the low word of
  // WM_COMMAND's wParam.
  HWND button = CreateWindowExA(0, "BUTTON", caption,
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, left, top,
                                kButtonWidth, kButtonHeight, Handle,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (!button) throw std::runtime_error("Unable to create the installer window");
  SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(ButtonFont), FALSE);
  return button;
}

void TFormMain::Run(int showCommand) {
  ShowWindow(Handle, showCommand);
  UpdateWindow(Handle);
  SetFocus(FocusedControl);
  MSG message;
  // GetMessageA answers 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Lets Tab and the arrow keys move between the buttons.
    if (IsDialogMessageA(Handle, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

LRESULT CALLBACK TFormMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* created = static_cast<TFormMain*>(create->lpCreateParams);
    created->Handle = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  }
  auto* form = reinterpret_cast<TFormMain*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE find no form, and those after WM_DESTROY find a null Handle;
  // both go to the default procedure.
  if (form && form->Handle == window) return form->HandleMessage(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT TFormMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kIdInstall: ButtonInstallClick(); return 0;
          case kIdUninstall: ButtonUninstallClick(); return 0;
          case kIdStart: ButtonStartClick(); return 0;
          case kIdStop: ButtonStopClick(); return 0;
        }
      }
      break;
    case WM_GETFONT:
      // The form's font; the buttons carry a larger one of their own.
      return reinterpret_cast<LRESULT>(FormFont);
    case WM_ACTIVATE:
      // Only the low word tells the activation state; the high word tells whether the window is
      // minimized.
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (HWND focus = GetFocus(); focus && IsChild(Handle, focus)) FocusedControl = focus;
      } else if (FocusedControl) {
        // The default handling would give the focus to the window itself, so this case returns
        // without it.
        SetFocus(FocusedControl);
      }
      return 0;
    case WM_DESTROY:
      // Keeps the destructor from destroying the window a second time.
      Handle = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(Handle, message, wParam, lParam);
}
