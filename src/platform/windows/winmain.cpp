// Entry of the GUI-subsystem executable: the wide command line becomes UTF-8 arguments.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/win.h"

int vessoraMain(int argc, char** argv);

#ifdef VESSORA_CAIRO_STATIC_MUTEXES
// A static cairo 1.16 leaves its locks to the DllMain a DLL build would run: without this
// call the first font lookup waits forever on a lock nobody holds.
extern "C" void _cairo_mutex_initialize(void);
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
#ifdef VESSORA_CAIRO_STATIC_MUTEXES
  _cairo_mutex_initialize();
#endif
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
