// Says whether a handle value names an open handle in this process: "open" or "closed".
// The Windows layer's test starts it to see which handles a child inherited, and, with
// "wait MS", as a running program whose .exe is replaced under it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::string(argv[1]) == "wait" && argc > 2) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  auto h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[1], nullptr, 10)));
  DWORD flags = 0;
  std::fputs(GetHandleInformation(h, &flags) ? "open" : "closed", stdout);
  return 0;
}
