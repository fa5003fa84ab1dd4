// The Windows layer, run for real: under Wine on the development machine, natively on Windows.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "game/buildfolder.h"
#include "platform/cpu.h"
#include "platform/exe.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/system.h"
#include "platform/platform.h"
#include "platform/windows/win.h"
#include "game/steam.h"
#include "term/term.h"
#include "term_run.h"
#include "core/winnames.h"

using namespace vessora;

namespace {
std::vector<std::string> decode(const std::string& line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(win::u16(line).c_str(), &n);
  std::vector<std::string> r;
  for (int i = 0; i < n; i++) r.push_back(win::u8(argv[i], wcslen(argv[i])));
  LocalFree(argv);
  return r;
}

vt::Ran run(const std::string& name, const std::vector<std::string>& args) {
  return vt::runInConsole(plat::tempDir(), name, args);
}

// Registry fixtures are written through the API: a reg.exe child per value made the tests
// slow and, once in a while under a loaded Wine, failed to start.
HKEY rootOf(const std::string& key, std::string& rest) {
  size_t cut = key.find('\\');
  std::string root = key.substr(0, cut);
  rest = key.substr(cut + 1);
  return root == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

void setValue(const std::string& key, const std::string& name, DWORD type, const std::string& text) {
  std::string rest;
  HKEY root = rootOf(key, rest);
  LSTATUS rc;
  if (type == REG_DWORD) {
    DWORD v = static_cast<DWORD>(std::stoul(text));
    rc = RegSetKeyValueW(root, win::u16(rest).c_str(), name.empty() ? nullptr : win::u16(name).c_str(), type, &v, sizeof v);
  } else {
    std::wstring w = win::u16(text);
    rc = RegSetKeyValueW(root, win::u16(rest).c_str(), name.empty() ? nullptr : win::u16(name).c_str(), type, w.c_str(),
                         static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }
  ASSERT_EQ(rc, ERROR_SUCCESS) << key << "\\" << name;
}

void deleteKey(const std::string& key) {
  std::string rest;
  HKEY root = rootOf(key, rest);
  RegDeleteTreeW(root, win::u16(rest).c_str());
  RegDeleteKeyW(root, win::u16(rest).c_str());
}
}  // namespace

TEST(WinLayer, CommandLineDecodesBack) {
  std::vector<std::vector<std::string>> cases = {
      {""},           {"a b", "c\td"},       {"quote\"inside"},  {"trail\\"},         {"sp ace\\"},
      {"two\\\\"},    {"back\\\"slash"},     {"A&B", "x|y"},     {"Tom&Jerry.cmd"},   {"(paren)", "^caret", "<in>"},
      {"\xc3\xa9t\xc3\xa9", "\xe2\x9c\x93"}, {"C:\\Program Files\\Game (x86)\\"},
  };
  for (auto& args : cases) {
    auto back = decode(term::CommandLine("C:\\Program Files\\p.exe", args));
    ASSERT_EQ(back.size(), args.size() + 1);
    EXPECT_EQ(back[0], "C:\\Program Files\\p.exe");
    for (size_t i = 0; i < args.size(); i++) EXPECT_EQ(back[i + 1], args[i]);
  }
}

TEST(WinLayer, LookPathFindsCmd) {
  std::string cmd = plat::lookPath("cmd");
  ASSERT_FALSE(cmd.empty());
  EXPECT_EQ(lower(baseName(cmd)), "cmd.exe");
  EXPECT_EQ(plat::lookPath("no-such-program-anywhere"), "");
}

TEST(WinLayer, RegistryValues) {
  const std::string key = "HKCU\\Software\\VessoraTest";
  setValue(key, "path", REG_SZ, "D:\\Games\\X\\");
  setValue(key, "exp", REG_EXPAND_SZ, "%TEMP%\\x");
  setValue(key, "num", REG_DWORD, "7");
  setValue(key, "", REG_SZ, "default value");
  EXPECT_EQ(plat::regValue(key + "\\path"), "D:\\Games\\X\\");
  EXPECT_EQ(plat::regValue(key + "\\exp"), "%TEMP%\\x");  // not expanded
  EXPECT_EQ(plat::regValue(key + "\\num"), "");
  EXPECT_EQ(plat::regValue(key + "\\missing"), "");
  EXPECT_EQ(plat::regValue(key + "\\"), "default value");
  EXPECT_EQ(plat::regValue("hkcu\\Software\\VessoraTest\\path"), "");
  EXPECT_EQ(plat::regValue("HKCR\\Software\\VessoraTest\\path"), "");
  EXPECT_EQ(plat::regValue("nobackslash"), "");
  deleteKey(key);
}

// What Windows says of a build folder: OneDrive through its environment and its registry
// key, long paths and Controlled folder access through their registry settings.
TEST(WinLayer, BuildFolderWarnings) {
  Manifest m;
  std::string docs = plat::guardedFolders().empty() ? "" : plat::guardedFolders()[0];
  ASSERT_FALSE(docs.empty());
  auto warnings = [&](const std::string& dir) { return folderWarnings(m, dir, folderFacts(plat::tempDir())); };
  setValue("HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem", "LongPathsEnabled", REG_DWORD, "1");
  EXPECT_TRUE(warnings("C:\\vessora\\port").empty());
  EXPECT_TRUE(warnings(docs + "\\vessora\\port").empty());  // guarded only while the guard is on

  SetEnvironmentVariableW(L"OneDriveConsumer", L"C:\\Users\\Me\\OneDrive");
  auto w = warnings("c:\\users\\me\\onedrive\\Games\\port");  // letters in any case
  SetEnvironmentVariableW(L"OneDriveConsumer", nullptr);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("inside OneDrive"), std::string::npos) << w[0];

  setValue("HKCU\\Software\\Microsoft\\OneDrive\\Accounts\\Business1", "UserFolder", REG_SZ, "D:\\OneDrive - Corvane Ltd");
  w = warnings("D:\\OneDrive - Corvane Ltd\\port");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("inside OneDrive"), std::string::npos);
  EXPECT_TRUE(warnings("D:\\OneDrive - Corvane Ltd2\\port").empty());

  const std::string cfa = "HKLM\\SOFTWARE\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access";
  setValue(cfa, "EnableControlledFolderAccess", REG_DWORD, "1");
  setValue(cfa + "\\ProtectedFolders", "E:\\Work", REG_SZ, "");
  w = warnings(docs + "\\vessora\\port");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("Controlled folder access guards " + baseName(docs)), std::string::npos) << w[0];
  w = warnings("E:\\Work\\vessora\\port");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("guards Work"), std::string::npos) << w[0];

  setValue("HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem", "LongPathsEnabled", REG_DWORD, "0");
  std::string longDir = "C:\\" + std::string(120, 'a');
  w = warnings(longDir);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("is 123 characters long and Windows' long paths are off"), std::string::npos) << w[0];
  m.maxPath = 200;
  EXPECT_TRUE(warnings(longDir).empty());
  EXPECT_FALSE(plat::fileSystemName(plat::tempDir()).empty());
  deleteKey(cfa);
  deleteKey("HKCU\\Software\\Microsoft\\OneDrive");
}

// The processor's features are asked of the processor, so Windows gets the same answers.
TEST(WinLayer, ProcessorFeatures) {
  EXPECT_TRUE(cpuHas("sse2"));
  EXPECT_TRUE(cpuHas("lm"));
  EXPECT_EQ(cpuProblem({"sse2"}), "");
}

TEST(WinLayer, HiddenChildExitCodeAndOutput) {
  std::string out;
  auto c = term::MakeCommand("cmd", {"/c", "set PICK_TITLE& exit 7"});
  c.extraEnv["PICK_TITLE"] = "hello";
  auto rc = c.Run(&out);
  ASSERT_TRUE(rc) << rc.error().message();
  EXPECT_EQ(*rc, 7);
  EXPECT_NE(out.find("PICK_TITLE=hello"), std::string::npos) << out;
  EXPECT_FALSE(term::MakeCommand("no-such-program-anywhere", {}).Run());
}

TEST(WinLayer, HiddenChildrenInheritOnlyTheirOwnHandles) {
  // An inheritable handle of the installer's (another thread's pipe, a socket) must not
  // reach a child that gets a pipe for its output.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE stray = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(stray, nullptr);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string helper = joinPath(dirName(win::u8(self)), "handlecheck.exe");
  std::string out;
  auto rc = term::MakeCommand(helper, {std::to_string(reinterpret_cast<uintptr_t>(stray))}).Run(&out);
  ASSERT_TRUE(rc) << rc.error().message();
  EXPECT_EQ(out, "closed");
  CloseHandle(stray);
}

TEST(WinLayer, PseudoConsoleExitCodes) {
  EXPECT_EQ(run("cmd", {"/c", "exit 3"}).code, 3);
  EXPECT_EQ(run("cmd", {"/c", "exit 0"}).code, 0);
  EXPECT_EQ(run("cmd", {"/c", "exit -1"}).code, 4294967295LL);
}

TEST(WinLayer, PseudoConsoleOutputAndInput) {
  // Under Wine the program gets a hidden console's handles of ours: our own standard
  // handles must stay what they were, whatever they are.
  HANDLE own[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
  auto r = run("cmd", {"/c", "echo from the console& echo [2/5] a step& echo to the error stream 1>&2"});
  EXPECT_NE(r.out.find("from the console"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[2/5] a step"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("to the error stream"), std::string::npos) << r.out;
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), own[0]);
  EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), own[1]);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), own[2]);

  // Typed input reaches the program's standard input.
  auto p = term::Start(plat::tempDir(), "cmd", {"/c", "set /p ANSWER=Name? & set ANSWER"});
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE((*p)->Write("Ada\r\n"));
  std::string out;
  char buf[4096];
  long n;
  while ((n = (*p)->Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ((*p)->Wait(), 0u);
  EXPECT_NE(out.find("ANSWER=Ada"), std::string::npos) << out;
}

TEST(WinLayer, StartFailures) {
  auto p = term::Start(plat::tempDir(), "no-such-program-anywhere", {});
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("not found"), std::string::npos);
  auto q = term::Start("C:\\no\\such\\folder", "cmd", {"/c", "exit 0"});
  EXPECT_FALSE(q);
}

TEST(WinLayer, KillEndsATree) {
  auto p = term::Start(plat::tempDir(), "cmd", {"/c", "ping -n 60 127.0.0.1 >NUL"});
  ASSERT_TRUE(p) << p.error().message();
  int64_t pid = (*p)->Pid();
  Sleep(1000);
  auto t0 = std::chrono::steady_clock::now();
  term::Kill(pid);
  char buf[512];
  while ((*p)->Read(buf, sizeof buf) > 0) {
  }
  (*p)->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h) {
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
}

TEST(WinLayer, PlayStartsALauncherWhoseNamesHoldCmdOperators) {
  // A game folder named A&B and a launcher named Tom&Jerry: cmd must not split either.
  std::string dir = joinPath(plat::tempDir(), "vessora A&B (x86)");
  CreateDirectoryW(win::u16(dir).c_str(), nullptr);
  std::string launcher = joinPath(dir, "Tom&Jerry.cmd");  // no blank: only the operator needs quotes
  std::string mark = joinPath(dir, "played.txt");
  DeleteFileW(win::u16(mark).c_str());
  {
    std::FILE* f = _wfopen(win::u16(launcher).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("@echo off\r\necho played> played.txt\r\nexit\r\n", f);
    std::fclose(f);
  }
  auto rc = plat::launcherCommand(launcher).Run();
  ASSERT_TRUE(rc) << rc.error().message();
  bool played = false;
  for (int i = 0; i < 100 && !played; i++) {
    played = GetFileAttributesW(win::u16(mark).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!played) Sleep(100);
  }
  EXPECT_TRUE(played);
  DeleteFileW(win::u16(mark).c_str());
  DeleteFileW(win::u16(launcher).c_str());
  RemoveDirectoryW(win::u16(dir).c_str());
}

TEST(WinLayer, GamePathsWithCmdDelimitersReachTheBatchFileWhole) {
  // The setup command is cmd /c Setup.cmd {game}: the game path must arrive as one
  // argument, unchanged, whatever of cmd's delimiters and a percent sign it holds.
  std::string dir = joinPath(plat::tempDir(), "vessora args");
  CreateDirectoryW(win::u16(dir).c_str(), nullptr);
  std::string batch = joinPath(dir, "Setup.cmd"), got = joinPath(dir, "got.txt");
  {
    std::FILE* f = _wfopen(win::u16(batch).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("@echo off\r\n>got.txt echo [%~1]\r\n>>got.txt echo [%~2]\r\n", f);
    std::fclose(f);
  }
  // A variable's name between two % stays as it is: cmd never expands the arguments.
  for (std::string game : {"D:\\Games\\Corvane,GOTY 100%", "C:\\Games\\Demo; Quest = 1", "C:\\a=b,c;d",
                           "C:\\Games\\%OS% %USERNAME%"}) {
    DeleteFileW(win::u16(got).c_str());
    auto c = term::MakeCommand("cmd", {"/c", "Setup.cmd", game, "two"});
    c.dir = dir;
    auto rc = c.Run();
    ASSERT_TRUE(rc) << rc.error().message();
    std::FILE* f = _wfopen(win::u16(got).c_str(), L"rb");
    ASSERT_NE(f, nullptr) << game;
    char buf[512] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string text(buf, n);
    // Windows' cmd expands no variable's value a second time, so the argument arrives
    // whole. Wine 8's cmd drops a lone % and expands %NAME% in it: there only the part
    // before the first % can be checked.
    if (plat::underWine() && game.find('%') != std::string::npos) {
      EXPECT_TRUE(text.starts_with("[" + game.substr(0, game.find('%')))) << text;
      EXPECT_TRUE(text.ends_with("]\r\n[two]\r\n")) << text;
      continue;
    }
    EXPECT_EQ(text, "[" + game + "]\r\n[two]\r\n");
  }
  DeleteFileW(win::u16(got).c_str());
  DeleteFileW(win::u16(batch).c_str());
  RemoveDirectoryW(win::u16(dir).c_str());
}

TEST(WinLayer, ArchiveNamesWindowsCannotStore) {
  for (const char* bad : {"a:b", "CON", "sub/nul.txt", "x/LPT1", "dir./f", "name "}) EXPECT_FALSE(windowsPlainPath(bad)) << bad;
  for (const char* good : {"src/main.c", "COM10", "console.txt"}) EXPECT_TRUE(windowsPlainPath(good)) << good;
  EXPECT_EQ(joinPath("C:\\root\\", "a/b"), "C:\\root\\a\\b");
  EXPECT_EQ(cleanPath("C:\\a\\..\\..\\b"), "C:\\b");
}

// Steam found through the registry: its running process blocks the write; then the
// shortcut goes into the account. With VESSORA_STEAM_OUT (set by run.sh) the files stay
// there for python3-vdf to read after this program has ended.
TEST(WinLayer, SteamShortcutThroughTheRegistry) {
  std::string out = plat::getEnv("VESSORA_STEAM_OUT");
  if (out.empty()) out = joinPath(plat::tempDir(), "vessora-steam-" + std::to_string(GetCurrentProcessId()));
  std::string root = joinPath(out, "Steam"), account = joinPath(root, "userdata", "4242"), build = joinPath(out, "build");
  ASSERT_FALSE(makeDir(out));
  for (auto d : {root, joinPath(root, "userdata"), account, build}) ASSERT_FALSE(makeDir(d));
  std::string launcher = joinPath(build, "Demo Quest (vessora).cmd");
  auto f = File::create(launcher, 0644);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->close());
  std::string steamPath = root;  // Steam writes its own path with forward slashes
  for (auto& c : steamPath)
    if (c == '\\') c = '/';
  setValue("HKCU\\Software\\Valve\\Steam", "SteamPath", REG_SZ, steamPath);
  const std::string active = "HKCU\\Software\\Valve\\Steam\\ActiveProcess";
  auto accounts = steamAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  auto ours = steamShortcuts({launcher}, {}, build);
  // A number Steam left behind that now names another program blocks nothing.
  setValue(active, "pid", REG_DWORD, std::to_string(GetCurrentProcessId()));
  EXPECT_FALSE(plat::steamRunning());
  // A live process whose program is steam.exe: a copy of a helper, held before it starts.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string steamExe = joinPath(out, "steam.exe");
  ASSERT_TRUE(CopyFileW(win::u16(joinPath(dirName(win::u8(self)), "handlecheck.exe")).c_str(), win::u16(steamExe).c_str(), FALSE));
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  std::wstring cmdline = L"\"" + win::u16(steamExe) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi));
  setValue(active, "pid", REG_DWORD, std::to_string(pi.dwProcessId));
  EXPECT_TRUE(plat::steamRunning());
  EXPECT_EQ(addToSteam(accounts, ours, {}, build, plat::steamRunning()).outcome, SteamAdded::running);
  EXPECT_FALSE(std::filesystem::exists(pathOf(joinPath(account, "config"))));  // nothing was made there
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DeleteFileW(win::u16(steamExe).c_str());
  setValue(active, "pid", REG_DWORD, "0");
  EXPECT_FALSE(plat::steamRunning());
  auto r = addToSteam(accounts, ours, {}, build, plat::steamRunning());
  EXPECT_EQ(r.outcome, SteamAdded::added) << r.detail;
  EXPECT_EQ(r.accounts, 1);
  std::printf("steam shortcut for %s\n", launcher.c_str());
  deleteKey("HKCU\\Software\\Valve");
}

// Letters the embedded faces lack: DirectWrite's fallback, the faces Windows ships per
// script and any installed face are asked; every file named exists.
TEST(WinLayer, FallbackFacesForLettersBeyondTheEmbeddedOnes) {
  for (bool bold : {false, true}) {
    auto faces = plat::fallbackFonts(U'\u5c71', bold, false);
    ASSERT_FALSE(faces.empty());
    for (auto& f : faces) EXPECT_TRUE(std::filesystem::exists(pathOf(f.path))) << f.path;
    bool placed = std::any_of(faces.begin(), faces.end(), [](const plat::FontFile& f) {
      return lower(f.path).ends_with("\\fonts\\msyh.ttc");
    });
    EXPECT_TRUE(placed) << "the face in the Fonts folder was not among " << faces.size() << ", first " << faces[0].path;
    std::printf("fallback for \u5c71%s: %s (%d)\n", bold ? " bold" : "", faces[0].path.c_str(), faces[0].index);
  }
}

// The user's display languages as Windows lists them ("en-US"), each one the installer's
// matching takes; and a decimal comma for a language that writes one.
TEST(WinLayer, PreferredLanguages) {
  auto langs = vessora::plat::preferredLanguages();
  ASSERT_FALSE(langs.empty());
  for (auto& l : langs) EXPECT_FALSE(vessora::normalLanguage(l).empty()) << l;
  EXPECT_EQ(vessora::matchLanguage({"de-AT"}, {"de", "pt_BR"}), "de");
  vessora::setLanguage("de", nullptr);
  EXPECT_EQ(vessora::decimal(12.44, 1), "12,4");
  vessora::setLanguage("en", nullptr);
  EXPECT_EQ(vessora::decimal(12.44, 1), "12.4");
}

namespace {
// Three calls deep, each a frame of its own (no inlining, no tail call).
[[gnu::noinline]] std::string traceInnermost() {
  std::string t = plat::stackTrace();
  asm volatile("");
  return t;
}
[[gnu::noinline]] std::string traceMiddle() {
  std::string t = traceInnermost();
  asm volatile("");
  return t;
}
[[gnu::noinline]] std::string traceOuter() {
  std::string t = traceMiddle();
  asm volatile("");
  return t;
}
}  // namespace

// A stack trace names each frame by its module and offset: the first three lines point
// into the three functions, innermost first.
TEST(WinLayer, StackTraceByModuleAndOffset) {
  std::string trace = traceOuter();
  auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  uintptr_t starts[] = {reinterpret_cast<uintptr_t>(&traceInnermost) - base,
                        reinterpret_cast<uintptr_t>(&traceMiddle) - base, reinterpret_cast<uintptr_t>(&traceOuter) - base};
  size_t at = 0;
  for (uintptr_t start : starts) {
    size_t end = trace.find('\n', at);
    ASSERT_NE(end, std::string::npos) << trace;
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    const std::string module = "winlayer_tests.exe+0x";
    ASSERT_TRUE(lower(line).starts_with(module)) << trace;
    uintptr_t off = std::stoull(line.substr(module.size()), nullptr, 16);
    EXPECT_GT(off, start) << line << "\n" << trace;
    EXPECT_LT(off, start + 1024) << line << "\n" << trace;
  }
  std::printf("stack trace:\n%s", trace.c_str());
}

// The self-update's swap: a running .exe cannot be overwritten, only renamed; the new file
// moves into its name and is what starts next, the old one kept. A swap that cannot finish
// puts the old file back.
TEST(WinLayer, RunningExecutableIsSwappedAndTheNewOneStarts) {
  std::string self = plat::exePath();
  ASSERT_TRUE(endsWith(lower(self), "winlayer_tests.exe")) << self;
  std::string check = joinPath(dirName(self), "handlecheck.exe");
  std::string dir = joinPath(plat::tempDir(), "vessora-swap-" + std::to_string(GetCurrentProcessId()));
  ASSERT_FALSE(makeFolders(dir));
  std::string exe = joinPath(dir, "app.exe"), next = exe + ".new", prev = exe + ".previous";
  ASSERT_TRUE(CopyFileW(win::u16(check).c_str(), win::u16(exe).c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(win::u16(check).c_str(), win::u16(next).c_str(), FALSE));
  {
    // The new file differs: a few bytes past the image's end, which Windows does not load.
    HANDLE h = CreateFileW(win::u16(next).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "vessora-new", 11, &n, nullptr);
    CloseHandle(h);
  }
  auto size = [](const std::string& p) { return std::filesystem::file_size(pathOf(p)); };
  auto oldSize = size(exe), newSize = size(next);
  // The update runs app.exe.new and app.exe.previous by their own names (--self-test).
  std::string out;
  auto ran = term::MakeCommand(next, {"0"}).Run(&out);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(out, "closed") << "a program whose name does not end in .exe runs";
  ASSERT_FALSE(term::MakeCommand(exe, {"wait", "4000"}).StartDetached());
  Sleep(500);
  // Told, not judged: Windows refuses to write over a running .exe (the reason for the
  // rename); the same bytes are copied, so the file is as it was either way.
  bool overwritten = CopyFileW(win::u16(check).c_str(), win::u16(exe).c_str(), FALSE);
  std::printf("writing over the running .exe: %s\n", overwritten ? "allowed here" : "refused");
  ASSERT_FALSE(plat::swapExecutable(exe, next, prev));
  EXPECT_EQ(size(exe), newSize);
  EXPECT_EQ(size(prev), oldSize);
  EXPECT_FALSE(fileExists(next));
  out.clear();
  ran = term::MakeCommand(prev, {"0"}).Run(&out);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(out, "closed") << "the kept file runs";
  out.clear();
  auto rc = term::MakeCommand(exe, {"0"}).Run(&out);
  ASSERT_TRUE(rc) << rc.error().message();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(out, "closed") << "the new file runs";
  // Nothing to move in: the running file stays where it was.
  Error e = plat::swapExecutable(exe, joinPath(dir, "missing.exe"), prev);
  EXPECT_TRUE(e);
  EXPECT_EQ(size(exe), newSize);
  EXPECT_EQ(plat::signerOf(exe).thumbprint, "") << "an unsigned file has no signer";
  Sleep(4000);
  std::filesystem::remove_all(pathOf(dir));
}

// A kept file is read for a backup through a handle that takes only a regular file: its
// bytes come whole, a folder is refused; the backups' data folder is the local one.
TEST(WinLayer, KeptFilesAreReadAsRegularFilesOnly) {
  std::string dir = joinPath(plat::tempDir(), "vessora-keep-" + std::to_string(GetCurrentProcessId()));
  ASSERT_FALSE(makeFolders(joinPath(dir, "saves")));
  std::string file = joinPath(dir, "saves", "slot1.sav"), data(100000, 's');
  {
    auto f = File::create(file, 0644);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->write(data));
    ASSERT_FALSE(f->close());
  }
  {
    auto r = File::openRead(file);
    ASSERT_TRUE(r) << r.error().message();
    std::string got(200000, '\0');
    size_t n = 0;
    for (;;) {
      auto k = r->read(got.data() + n, got.size() - n);
      ASSERT_TRUE(k);
      if (*k == 0) break;
      n += *k;
    }
    EXPECT_EQ(got.substr(0, n), data);
  }
  EXPECT_FALSE(File::openRead(joinPath(dir, "saves")));
  EXPECT_FALSE(File::openRead(joinPath(dir, "none.sav")));
  EXPECT_TRUE(endsWith(lower(plat::dataDir()), "\\appdata\\local\\vessora")) << plat::dataDir();
  removeFile(file);
  std::error_code ec;
  std::filesystem::remove(pathOf(joinPath(dir, "saves")), ec);
  std::filesystem::remove(pathOf(dir), ec);
}
