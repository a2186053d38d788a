// The installer program: with a switch on the command line it runs one
// action silently and exits with its result code; otherwise it shows its
// window until closed and exits with the code of the last failed action.

#include <windows.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "installer/application.h"
#include "installer/form_main.h"

bool Silent = false;
int ResultCode = 0;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  ResultCode = 0;
  try {
    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i) arguments.push_back(__argv[i]);
    TFormMain form(instance, arguments);
    if (!Silent) form.Run(showCommand);
  } catch (const std::exception& e) {
    if (!Silent) MessageBoxA(nullptr, e.what(), kApplicationTitle, MB_OK | MB_ICONERROR);
  }
  return ResultCode;
}
