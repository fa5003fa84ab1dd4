// Entry of the GUI-subsystem executable: the wide command line becomes UTF-8 arguments.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/win.h"

int vessoraMain(int argc, char** argv);

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; i++) args.push_back(vessora::win::u8(wargv[i], wcslen(wargv[i])));
  LocalFree(wargv);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vessoraMain(n, argv.data());
}
