// Process host for Windows: the program runs in a pseudo console (ConPTY) fed by two
// pipes; a watcher closes the console when the program ends, which ends the output.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/paths.h"
#include "platform/platform.h"
#include "platform/windows/win.h"
#include "term/term.h"

#ifndef PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
#define PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE 0x00020016
#endif

namespace vessora::term {
namespace {

using win::Handle;
using win::u16;
using PseudoConsole = void*;
using CreateFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using CloseFn = void(WINAPI*)(PseudoConsole);

// Place up at run time: systems before Windows 10 1809 have no pseudo console.
struct ConPTY {
  CreateFn create = nullptr;
  CloseFn close = nullptr;
  ConPTY() {
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
      create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(k, "CreatePseudoConsole")));
      close = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(GetProcAddress(k, "ClosePseudoConsole")));
    }
  }
};
const ConPTY& conpty() {
  static ConPTY c;
  return c;
}

struct Shared {
  Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD code = 0;
};

class WinProc : public Proc {
 public:
  WinProc(HANDLE in, HANDLE out, DWORD pid, std::shared_ptr<Shared> sh) : in_(in), out_(out), pid_(pid), sh_(std::move(sh)) {}
  ~WinProc() override {
    if (watcher_.joinable()) watcher_.detach();
  }
  long Read(char* buf, size_t n) override {
    if (!out_) return -1;
    DWORD got = 0;
    if (!ReadFile(out_.h, buf, static_cast<DWORD>(n), &got, nullptr) || got == 0) return -1;
    return static_cast<long>(got);
  }
  bool Write(std::string_view s) override {
    while (!s.empty()) {
      DWORD n = 0;
      if (!WriteFile(in_.h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr)) return false;
      s.remove_prefix(n);
    }
    return true;
  }
  int64_t Pid() const override { return pid_; }
  int64_t Wait() override {
    WaitForSingleObject(sh_->done.h, INFINITE);
    if (watcher_.joinable()) watcher_.join();
    in_.reset();
    out_.reset();
    return static_cast<int64_t>(static_cast<uint32_t>(sh_->code));
  }
  std::thread watcher_;

 private:
  Handle in_, out_;
  DWORD pid_;
  std::shared_ptr<Shared> sh_;
};

struct AttrList {
  std::unique_ptr<char[]> mem;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttrList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
};

std::wstring envBlock(const std::map<std::string, std::string>& extra) {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    auto eq = kv.find(L'=', 1);  // entries such as "=C:=C:\" start with "="
    std::string key = win::u8(kv.substr(0, eq));
    bool replaced = false;
    for (auto& [k, v] : extra)
      if (lstrcmpiW(u16(k).c_str(), u16(key).c_str()) == 0) replaced = true;
    if (!replaced) {
      block += kv;
      block += L'\0';
    }
  }
  if (env) FreeEnvironmentStringsW(env);
  for (auto& [k, v] : extra) {
    block += u16(k + "=" + v);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Wine's pseudo console opens no standard handles for the program it hosts, as Windows'
// does: the program writes to whatever handles it is given, and with none its output is
// lost. A console handle there leads to the console of the process that uses it, so under
// Wine the program is given the standard handles of a hidden console of ours (made once;
// our own standard handles are put back). On Windows the documented null handles stay,
// so that a redirected installer never leaks into the program.
struct StdHandles {
  HANDLE in = nullptr, out = nullptr, err = nullptr;
};
StdHandles ownStd() { return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)}; }
void setStd(const StdHandles& h) {
  SetStdHandle(STD_INPUT_HANDLE, h.in);
  SetStdHandle(STD_OUTPUT_HANDLE, h.out);
  SetStdHandle(STD_ERROR_HANDLE, h.err);
}
StdHandles wineConsole() {
  static const StdHandles handles = [] {
    StdHandles own = ownStd();
    DWORD mode = 0;
    if (GetConsoleMode(own.out, &mode)) return own;  // a console program in a console already
    // A console without our handles in it (output redirected) cannot be reached: another one.
    if (!AllocConsole() && !(FreeConsole() && AllocConsole())) return StdHandles{};
    ShowWindow(GetConsoleWindow(), SW_HIDE);
    StdHandles made = ownStd();
    setStd(own);
    return made;
  }();
  return handles;
}

Error notFound(const std::string& name) { return Error("\"" + name + "\": executable file not found in %PATH%"); }

// cmd expands %NAME% in its own command line, and no escape works inside quotes; what it
// expands is not read again. So an argument holding % reaches cmd through a variable of
// the child's environment, and the command line names that variable.
std::string commandLineFor(const std::string& path, const std::vector<std::string>& args,
                           std::map<std::string, std::string>& env) {
  std::string base = path.substr(path.find_last_of("\\/") + 1);
  bool isCmd = lstrcmpiW(u16(base).c_str(), L"cmd.exe") == 0 || lstrcmpiW(u16(base).c_str(), L"cmd") == 0;
  std::string s = QuoteArg(path);
  for (const auto& a : args) {
    s += ' ';
    if (isCmd && a.find('%') != std::string::npos && a.find('"') == std::string::npos) {
      std::string name = "VESSORA_ARG_" + std::to_string(env.size() + 1);
      env[name] = a;
      s += "\"%" + name + "%\"";
    } else {
      s += QuoteArg(a);
    }
  }
  return s;
}

}  // namespace

Result<std::unique_ptr<Proc>> Start(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  std::string path = plat::lookPath(name);
  if (path.empty()) return fail(notFound(name));
  HANDLE ptyIn = nullptr, ourIn = nullptr, ourOut = nullptr, ptyOut = nullptr;
  if (!CreatePipe(&ptyIn, &ourIn, nullptr, 0)) return fail("CreatePipe: " + win::errorText(GetLastError()));
  Handle hPtyIn(ptyIn), hOurIn(ourIn);
  if (!CreatePipe(&ourOut, &ptyOut, nullptr, 0)) return fail("CreatePipe: " + win::errorText(GetLastError()));
  Handle hOurOut(ourOut), hPtyOut(ptyOut);

  PseudoConsole hpc = nullptr;
  HRESULT hr = E_NOTIMPL;
  const ConPTY& c = conpty();
  if (c.create && c.close) hr = c.create(COORD{250, 50}, ptyIn, ptyOut, 0, &hpc);
  // The console holds its own references to the far ends.
  hPtyIn.reset();
  hPtyOut.reset();
  if (FAILED(hr)) {
    std::string cause = c.create ? win::errorText(static_cast<DWORD>(hr)) : "CreatePseudoConsole is missing";
    return fail(Error::wrap("no pseudo console (Windows 10 1809 or later is needed): ", Error(cause)));
  }
  auto closeConsole = [&] { c.close(hpc); };

  AttrList attrs;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.mem.reset(new char[size]);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.mem.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    DWORD e = GetLastError();
    closeConsole();
    return fail("InitializeProcThreadAttributeList: " + win::errorText(e));
  }
  attrs.list = list;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, hpc, sizeof(hpc), nullptr, nullptr)) {
    DWORD e = GetLastError();
    closeConsole();
    return fail("UpdateProcThreadAttribute: " + win::errorText(e));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (plat::underWine()) {
    StdHandles h = wineConsole();
    si.StartupInfo.hStdInput = h.in;
    si.StartupInfo.hStdOutput = h.out;
    si.StartupInfo.hStdError = h.err;
  }
  si.lpAttributeList = list;
  std::map<std::string, std::string> extra;
  std::wstring cmd = u16(commandLineFor(path, args, extra));
  std::wstring env = extra.empty() ? std::wstring() : envBlock(extra);
  std::wstring wdir = u16(dir);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                      env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi)) {
    DWORD e = GetLastError();
    closeConsole();
    return fail("CreateProcess: " + win::errorText(e));
  }
  CloseHandle(pi.hThread);

  auto sh = std::make_shared<Shared>();
  auto proc = std::make_unique<WinProc>(hOurIn.release(), hOurOut.release(), pi.dwProcessId, sh);
  CloseFn closeFn = c.close;
  proc->watcher_ = std::thread([sh, process = pi.hProcess, hpc, closeFn] {
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &sh->code);
    CloseHandle(process);
    closeFn(hpc);  // the reader still drains what the console rendered
    SetEvent(sh->done.h);
  });
  return std::unique_ptr<Proc>(std::move(proc));
}

namespace {

struct Started {
  Handle process;
};

Result<Started> create(const Command& c, HANDLE stdoutWrite) {
  std::string path = plat::lookPath(c.name);
  if (path.empty()) return fail(notFound(c.name));
  std::map<std::string, std::string> extra = c.extraEnv;
  size_t given = extra.size();
  std::map<std::string, std::string> argVars;
  std::wstring cmd = u16(commandLineFor(path, c.args, argVars));
  extra.insert(argVars.begin(), argVars.end());
  std::wstring wdir = u16(c.dir);
  std::wstring env;
  if (extra.size() > given || !c.extraEnv.empty()) env = envBlock(extra);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  Handle nul;
  AttrList attrs;
  HANDLE inherit[2] = {nullptr, nullptr};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (stdoutWrite) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = stdoutWrite;
    si.StartupInfo.hStdError = nul.h;
    // Only these two are inherited, whatever else of the installer's is inheritable at
    // this moment (another thread's pipe, a network library's handle).
    inherit[0] = nul.h;
    inherit[1] = stdoutWrite;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.mem.reset(new char[size]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.mem.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
      return fail("InitializeProcThreadAttributeList: " + win::errorText(GetLastError()));
    attrs.list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr))
      return fail("UpdateProcThreadAttribute: " + win::errorText(GetLastError()));
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, stdoutWrite ? TRUE : FALSE, flags,
                      env.empty() ? nullptr : env.data(), c.dir.empty() ? nullptr : wdir.c_str(),
                      reinterpret_cast<STARTUPINFOW*>(&si), &pi))
    return fail("exec " + path + ": " + win::errorText(GetLastError()));
  CloseHandle(pi.hThread);
  return Started{Handle(pi.hProcess)};
}

void killTree(DWORD root);

// The output until the process ended, then what the pipe holds already: what it left
// running may hold the pipe open.
void readWhileRunning(HANDLE pipe, HANDLE process, std::string& out) {
  char buf[4096];
  int left = -1;  // reads left once the process ended: what the pipe holds, not what comes on
  for (;;) {
    DWORD avail = 0, n = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return;  // the pipe ended
    if (avail == 0) {
      if (left >= 0) return;
      if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) left = 16;
      continue;
    }
    if (left < 0 && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) left = 16;
    if (left == 0) return;
    if (left > 0) left--;
    if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return;
    out.append(buf, n);
  }
}

}  // namespace

Result<int> Command::Run(std::string* out, std::stop_token stop) const {
  Handle r, w;
  if (out) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rh, wh;
    if (!CreatePipe(&rh, &wh, &sa, 0)) return fail("CreatePipe: " + win::errorText(GetLastError()));
    r = Handle(rh);
    w = Handle(wh);
    SetHandleInformation(rh, HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited
  }
  auto s = create(*this, w.h);
  w.reset();
  if (!s) return fail(s.error());
  {
    // The handle keeps the process's number its own until it is closed.
    DWORD pid = GetProcessId(s->process.h);
    std::stop_callback onStop(stop, [h = s->process.h, pid, g = group] {
      TerminateProcess(h, 1);
      if (g) killTree(pid);
    });
    if (out && group) readWhileRunning(r.h, s->process.h, *out);
    else if (out) {
      char buf[4096];
      DWORD n;
      while (ReadFile(r.h, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
    }
    WaitForSingleObject(s->process.h, INFINITE);
    if (group) killTree(pid);  // nothing of it outlives it
  }
  DWORD code = 0;
  GetExitCodeProcess(s->process.h, &code);
  return static_cast<int>(code);
}

Error Command::StartDetached() const {
  auto s = create(*this, nullptr);
  if (!s) return s.error();
  std::thread([h = s->process.release()] {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }).detach();
  return {};
}

namespace {

// The tree by hand, for systems whose taskkill cannot (Wine's knows no /T).
void killTree(DWORD root) {
  std::vector<DWORD> tree{root};
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) all.push_back(e);
    CloseHandle(snap);
    for (size_t i = 0; i < tree.size(); i++)
      for (auto& p : all)
        if (p.th32ParentProcessID == tree[i] && p.th32ProcessID != tree[i] &&
            std::find(tree.begin(), tree.end(), p.th32ProcessID) == tree.end())
          tree.push_back(p.th32ProcessID);
  }
  std::vector<HANDLE> waits;
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *it);
    if (!h) continue;
    TerminateProcess(h, 1);
    waits.push_back(h);
  }
  // Five seconds for the whole tree, not for each process of it.
  auto deadline = GetTickCount64() + 5000;
  for (size_t i = 0; i < waits.size(); i += MAXIMUM_WAIT_OBJECTS) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, waits.size() - i));
    ULONGLONG now = GetTickCount64();
    WaitForMultipleObjects(n, waits.data() + i, TRUE, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
  for (HANDLE h : waits) CloseHandle(h);
}

}  // namespace

// Windows gives orphans to no one: nothing to reap.
void reapOrphans() {}

void Kill(int64_t pid) {
  if (pid <= 0) return;
  auto rc = MakeCommand("taskkill", {"/T", "/F", "/PID", std::to_string(pid)}).Run();
  if (!rc || *rc != 0) killTree(static_cast<DWORD>(pid));
}

}  // namespace vessora::term
