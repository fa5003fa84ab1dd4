// Says whether a handle value names an open handle in this process: "open" or "closed".
// The Windows layer's test starts it to see which handles a child inherited.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[1], nullptr, 10)));
  DWORD flags = 0;
  std::fputs(GetHandleInformation(h, &flags) ? "open" : "closed", stdout);
  return 0;
}
