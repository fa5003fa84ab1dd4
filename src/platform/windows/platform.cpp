// The system on Windows.
#include <windows.h>

#include <csignal>
#include <dbghelp.h>
#include <shlobj.h>

#include <cstdio>

#include "core/paths.h"
#include "platform/platform.h"
#include "platform/windows/win.h"

namespace vessora {

// Answers what the rest of the program asks of Windows: environment, folders, processes, registry,
// console, crash traces, Steam and program lookup. Text goes to the wide system calls through u16
// and comes back through u8. The folder functions share knownFolder, and steamRoots reads the
// registry through regValue, which is regRead without its state. stackTrace gets names from
// symbolAt, which loads dbghelp on first use and keeps it for later frames.
std::string sysError(int err) {
  char buf[256];
  strerror_s(buf, sizeof buf, err);
  return buf;
}

}  // namespace vessora

namespace vessora::plat {

using win::u16;
using win::u8;

std::string getEnv(const std::string& name) {
  std::wstring n = u16(name);
  // The sizing call counts the terminator and the second call does not: for abc they return 4 and
  // then 3, hence the resize. A variable that is unset and one that is empty both give an empty
  // string.
  DWORD len = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (!len) return "";
  std::wstring v(len, L'\0');
  len = GetEnvironmentVariableW(n.c_str(), v.data(), len);
  v.resize(len);
  return u8(v);
}

void setEnv(const std::string& name, const std::string& value) {
  // The process and the C runtime each keep an environment: getEnv reads the first, getenv the
  // second. An empty value removes the runtime's entry.
  SetEnvironmentVariableW(u16(name).c_str(), u16(value).c_str());
  _wputenv_s(u16(name).c_str(), u16(value).c_str());
}

static std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* p = nullptr;
  std::string r;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) r = u8(p, wcslen(p));
  // Freed on failure as well; CoTaskMemFree accepts null.
  CoTaskMemFree(p);
  return r;
}

std::string configDir() { return knownFolder(FOLDERID_RoamingAppData); }
std::string homeDir() {
  std::string h = knownFolder(FOLDERID_Profile);
  return h.empty() ? getEnv("USERPROFILE") : h;
}

std::string cacheDir() {
  std::string local = knownFolder(FOLDERID_LocalAppData);
  // An unknown folder stays empty; joining anyway would make a path relative to the current
  // folder.
  return local.empty() ? "" : joinPath(local, "vessora", "cache");
}

std::string dataDir() {
  std::string local = knownFolder(FOLDERID_LocalAppData);
  return local.empty() ? "" : joinPath(local, "vessora");
}

long long processId() { return GetCurrentProcessId(); }

bool processAlive(long long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Being refused access proves that the process exists, so it counts as alive.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled once the process ends, so a wait of zero that times out means it
  // still runs.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string t = n ? u8(buf, n) : "C:\\Windows\\Temp";
  while (t.size() > 3 && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return t;
}

void alert(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  // Blocks until the user closes the box; the text is already on stderr by then.
  MessageBoxW(nullptr, u16(text).c_str(), L"vessora installer", MB_OK | MB_ICONERROR);
}

// The last part of the path is the value's name and the first is the root:
// HKCU\Software\Valve\Steam\SteamPath reads SteamPath from the key Software\Valve\Steam. Only HKLM
// and HKCU are known.
RegRead regRead(const std::string& p) {
  auto last = p.rfind('\\');
  if (last == std::string::npos) return {RegRead::unreadable, ""};
  std::string head = p.substr(0, last), name = p.substr(last + 1);
  auto first = head.find('\\');
  std::string rootName = head.substr(0, first), keyPath = first == std::string::npos ? "" : head.substr(first + 1);
  HKEY root;
  if (rootName == "HKLM") root = HKEY_LOCAL_MACHINE;
  else if (rootName == "HKCU") root = HKEY_CURRENT_USER;
  else return {RegRead::unreadable, ""};
  HKEY k;
  LONG rc = RegOpenKeyExW(root, u16(keyPath).c_str(), 0, KEY_QUERY_VALUE, &k);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return {RegRead::unreadable, ""};
  // Starts as unreadable, so a value of another type or a failed second read needs no branch of
  // its own.
  RegRead result{RegRead::unreadable, ""};
  std::wstring wname = u16(name);
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(k, wname.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    result.state = RegRead::absent;
  } else if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The size is in bytes, and a stored string need not end in a null, so one more character is
    // reserved. abc with its null is 8 bytes, which gives room for 5.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    // The value may change between the two calls, so the type is tested again; one that has grown
    // no longer fits and stays unreadable.
    if (RegQueryValueExW(k, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      size_t len = 0;
      size_t max = got / sizeof(wchar_t);
      while (len < max && buf[len] != L'\0') len++;
      result = {RegRead::present, u8(buf.data(), len)};
    }
  }
  RegCloseKey(k);
  return result;
}

// A missing value, an unreadable one and an empty one look the same here; use regRead to tell them
// apart.
std::string regValue(const std::string& p) { return regRead(p).value; }

long readInput(char*, size_t, int ms) {
  // No input is read, but the full time is waited, so a caller polling in a loop does not spin.
  Sleep(static_cast<DWORD>(ms));
  return 0;
}

bool stdoutIsTerminal() {
  DWORD mode;
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleMode works only on a console, so output sent to a file or pipe gives false. A
  // program without a console may have no handle at all.
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

namespace {

// The name dbghelp knows at an address, loaded only when a trace is taken (no import for
// a failure path); empty when it knows none, as for code without debug information.
std::string symbolAt(void* at) {
  using InitFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
  using OptionsFn = DWORD(WINAPI*)(DWORD);
  using FromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
  // Runs once, and a failure is remembered as null, so later frames do not try to load the library
  // again.
  static FromAddrFn fromAddr = []() -> FromAddrFn {
    HMODULE h = LoadLibraryW(L"dbghelp.dll");
    if (!h) return nullptr;
    auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(h, "SymInitialize")));
    auto options = reinterpret_cast<OptionsFn>(reinterpret_cast<void*>(GetProcAddress(h, "SymSetOptions")));
    auto from = reinterpret_cast<FromAddrFn>(reinterpret_cast<void*>(GetProcAddress(h, "SymFromAddr")));
    if (!init || !options || !from) return nullptr;
    // Set before init, which lists the loaded modules: with deferred loading their symbols are
    // read only when an address needs them.
    options(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    return init(GetCurrentProcess(), nullptr, TRUE) ? from : nullptr;
  }();
  if (!fromAddr) return "";
  // The name is written past the end of the struct, so the buffer has 256 more bytes for it.
  alignas(SYMBOL_INFO) char buf[sizeof(SYMBOL_INFO) + 256];
  auto* sym = reinterpret_cast<SYMBOL_INFO*>(buf);
  ZeroMemory(buf, sizeof buf);
  sym->SizeOfStruct = sizeof(SYMBOL_INFO);
  sym->MaxNameLen = 255;
  DWORD64 disp = 0;
  if (!fromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(at), &disp, sym)) return "";
  char off[32];
  std::snprintf(off, sizeof off, "+0x%llx", static_cast<unsigned long long>(disp));
  return std::string(sym->Name, strnlen(sym->Name, sym->MaxNameLen)) + off;
}

}  // namespace

void catchCrashes(void (*handler)(int)) {
  // The C runtime sets a signal back to its default before calling the handler, so a second fault
  // of the same kind inside the handler ends the process.
  for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, handler);
}

std::string stackTrace() {
  void* frames[64];
  USHORT n = CaptureStackBackTrace(1, 64, frames, nullptr);  // 1: not this function
  std::string trace;
  for (USHORT i = 0; i < n && frames[i]; i++) {  // past a null frame the walk is lost
    HMODULE mod = nullptr;
    std::string name = "?";
    // The module's reference count is left alone, so there is nothing to free afterwards.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &mod)) {
      wchar_t path[MAX_PATH];
      DWORD len = GetModuleFileNameW(mod, path, MAX_PATH);
      if (len) name = baseName(u8(path, len));
    }
    // Offsets count from the module's base, which can differ between runs: a frame at
    // 0x7ff600001234 in a module at 0x7ff600000000 prints +0x1234. Without a module the base is 0
    // and the raw address appears after the question mark.
    auto base = reinterpret_cast<uintptr_t>(mod);
    char off[32];
    std::snprintf(off, sizeof off, "+0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) - base));
    std::string sym = symbolAt(frames[i]);
    trace += name + off + (sym.empty() ? "" : " " + sym) + "\n";
  }
  return trace;
}

std::string userName() {
  wchar_t buf[257];
  DWORD n = 257;
  // The count includes the terminator, which is left out of the name.
  if (GetUserNameW(buf, &n) && n > 0) return u8(buf, n - 1);
  return getEnv("USERNAME");
}

std::string systemText() {
  // GetVersionEx lies to programs without a compatibility entry; the kernel's own call does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  std::string s = "Windows";
  if (HMODULE nt = GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(nt, "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (fn && fn(&v) == 0)
      s += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." + std::to_string(v.dwBuildNumber);
    using WineVersionFn = const char*(CDECL*)();
    // Only Wine's ntdll exports this function, so finding it is the test; underWine relies on the
    // same sign.
    auto wine = reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(nt, "wine_get_version")));
    if (wine) s += std::string(" (Wine ") + wine() + ")";
  }
  return s + " " + archName();
}

std::vector<std::string> steamRoots() {
  // Entries may be empty, when the registry has no such value, and the last is a fixed guess that
  // need not exist.
  return {regValue("HKCU\\Software\\Valve\\Steam\\SteamPath"), regValue("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam\\InstallPath"),
          "C:\\Program Files (x86)\\Steam"};
}

std::vector<std::string> drives() {
  std::vector<std::string> r;
  wchar_t buf[512];
  DWORD n = GetLogicalDriveStringsW(511, buf);
  // A list that does not fit returns the size it needs, more than 511, and leaves nothing to walk.
  if (n == 0 || n > 511) return r;
  // The names lie one after another, each with its own null, and an empty one ends the list: C:\,
  // null, D:\, null, null.
  for (const wchar_t* d = buf; *d; d += wcslen(d) + 1) {
    UINT t = GetDriveTypeW(d);
    if (t == DRIVE_FIXED || t == DRIVE_REMOVABLE || t == DRIVE_REMOTE || t == DRIVE_CDROM) r.push_back(u8(d, wcslen(d)));
  }
  return r;
}

bool steamRunning() {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam\\ActiveProcess", 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return false;
  DWORD pid = 0, type = 0, size = sizeof pid;
  LONG rc = RegQueryValueExW(k, L"pid", nullptr, &type, reinterpret_cast<BYTE*>(&pid), &size);
  RegCloseKey(k);
  // Steam's entry can be there without a running client, and 0 names none.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || pid == 0) return false;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to ask
  DWORD code = 0;
  bool alive = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  // The value outlives a Steam that crashed: its number may name another program now.
  wchar_t image[MAX_PATH * 2];
  DWORD len = MAX_PATH * 2;
  bool steam = QueryFullProcessImageNameW(p, 0, image, &len) && lower(baseName(win::u8(image, len))) == "steam.exe";
  CloseHandle(p);
  return alive && steam;
}

const char* osName() { return "windows"; }

// Tells what this program was built for, not what the machine is: an amd64 build running on an ARM
// machine still says amd64.
const char* archName() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#elif defined(_M_X64) || defined(__x86_64__)
  return "amd64";
#else
  return "386";
#endif
}

static bool isFile(const std::string& p) {
  DWORD a = GetFileAttributesW(u16(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lookPath(const std::string& name) {
  if (name.empty()) return "";
  std::vector<std::string> exts;
  std::string pe = getEnv("PATHEXT");
  if (pe.empty()) pe = ".COM;.EXE;.BAT;.CMD";
  // Running up to and including the size handles the last entry, which has no semicolon after it.
  // Empty entries are dropped and a missing dot is added.
  for (size_t i = 0; i <= pe.size();) {
    size_t j = pe.find(';', i);
    if (j == std::string::npos) j = pe.size();
    std::string e = pe.substr(i, j - i);
    if (!e.empty()) exts.push_back(e[0] == '.' ? e : "." + e);
    i = j + 1;
  }
  auto tryIn = [&](const std::string& base) -> std::string {
    // A name that already ends in one of the extensions is tried as it stands; after that each
    // extension is added in PATHEXT order. For git this means git.COM, then git.EXE.
    std::string ext = lower(extOf(base));
    for (auto& e : exts)
      if (!ext.empty() && lower(e) == ext && isFile(base)) return base;
    for (auto& e : exts)
      if (isFile(base + e)) return base + e;
    return "";
  };
  // A name with a separator or a colon is a path already, so PATH is not searched for it.
  if (name.find_first_of("\\/:") != std::string::npos) {
    std::string r = tryIn(name);
    // A file named whole runs whatever its extension (CreateProcess goes by its contents):
    // the update tries installer.exe.new and installer.exe.previous before using them.
    if (r.empty() && !extOf(name).empty() && isFile(name)) r = name;
    return r;
  }
  std::string path = getEnv("PATH");
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find(';', i);
    if (j == std::string::npos) j = path.size();
    std::string d = path.substr(i, j - i);
    // A PATH entry may be quoted, and the quotes are not part of the folder's name.
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
    // An empty entry is skipped and so does not stand for the current folder.
    if (!d.empty()) {
      std::string r = tryIn(joinPath(d, name));
      if (!r.empty()) return r;
    }
    i = j + 1;
  }
  return "";
}

bool underWine() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  return nt && GetProcAddress(nt, "wine_get_version") != nullptr;
}

}  // namespace vessora::plat
