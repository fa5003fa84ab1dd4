// The window's UI Automation provider on a real window of this process: what a client
// reads through UI Automation's own client calls, and the provider's interfaces driven
// directly (presses, ticks, the progress, the focus, trees that went).
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/access.h"
#include "platform/windows/uia.h"
#include "platform/windows/win.h"

using namespace vessora;
using plat::AccessNode;
using plat::AccessTree;
using plat::Role;

// The patterns' interfaces as a client sees them. Not in the unnamed namespace: there the
// compiler, seeing no class that implements them, may take a call through one for unreachable.
namespace uiatest {
struct IInvoke : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
struct IToggle : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* state) = 0;
};
struct IRangeValue : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(double v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(double* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* v) = 0;
};
}  // namespace uiatest
using uiatest::IInvoke;
using uiatest::IRangeValue;
using uiatest::IToggle;

namespace {

constexpr LONG kRootObjectId = -25;
constexpr HRESULT kNotAvailable = static_cast<HRESULT>(0x80040201), kNotEnabled = static_cast<HRESULT>(0x80040200);
const IID kFragment = {0xf7063da8, 0x8359, 0x439c, {0x92, 0x97, 0xbb, 0xc5, 0x29, 0x9a, 0x7d, 0x87}};
const IID kFragmentRoot = {0x620ce2a5, 0xab8f, 0x40a9, {0x86, 0xcb, 0xde, 0x3c, 0x75, 0x59, 0x9b, 0x58}};

// A start screen as the accessibility model makes it: a heading, a text, an enabled Build
// (focused), a button drawn off, a list with an item, a tick and a progress bar.
AccessTree startTree(int generation) {
  AccessTree t;
  t.generation = generation;
  t.nodes = {
      {.role = Role::window, .name = "Demo Quest", .w = 900, .h = 580},
      {.role = Role::heading, .name = "YOUR GAME", .x = 36, .y = 120, .w = 120, .h = 20},
      {.role = Role::label, .name = "Game found", .description = "", .x = 76, .y = 156, .w = 200, .h = 22},
      {.role = Role::button, .name = "Build", .description = "Takes about twenty minutes", .x = 700, .y = 500, .w = 164, .h = 50,
       .region = 2, .regionName = "build", .focusable = true, .focused = true},
      {.role = Role::button, .name = "Choose what to build", .x = 500, .y = 500, .w = 180, .h = 50, .enabled = false},
      {.role = Role::list, .x = 44, .y = 200, .w = 812, .h = 40},
      {.role = Role::listItem, .name = "Steam: found", .x = 44, .y = 200, .w = 812, .h = 40, .parent = 5, .region = 4,
       .regionName = "folder-open:0", .focusable = true},
      {.role = Role::checkBox, .name = "HD textures", .x = 36, .y = 300, .w = 260, .h = 60, .region = 3, .regionName = "toggle:hd",
       .focusable = true, .checkable = true, .checked = true},
      {.role = Role::progressBar, .name = "Building your vessora", .x = 36, .y = 202, .w = 828, .h = 14, .busy = true, .value = 40},
  };
  for (size_t i = 1; i < t.nodes.size(); i++)
    if (t.nodes[i].parent < 0) t.nodes[i].parent = 0;
  return t;
}

struct Window {
  HWND h = nullptr;
  Window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vessora-uia-test";
    RegisterClassW(&wc);
    h = CreateWindowExW(0, wc.lpszClassName, L"Demo Quest", WS_OVERLAPPEDWINDOW, 120, 90, 900, 580, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~Window() {
    if (h) DestroyWindow(h);
  }
  POINT origin() const {
    POINT o{0, 0};
    ClientToScreen(h, &o);
    return o;
  }
};

template <class T>
struct Ptr {
  T* p = nullptr;
  Ptr() = default;
  explicit Ptr(T* x) : p(x) {}
  Ptr(const Ptr&) = delete;
  Ptr(Ptr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  ~Ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
};

std::string name(IRawElementProviderSimple* e) {
  VARIANT v;
  if (FAILED(e->GetPropertyValue(UIA_NamePropertyId, &v)) || v.vt != VT_BSTR) return "";
  std::string s = win::u8(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return s;
}
int number(IRawElementProviderSimple* e, PROPERTYID id) {
  VARIANT v;
  if (FAILED(e->GetPropertyValue(id, &v))) return -1;
  int r = v.vt == VT_I4 ? v.lVal : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -1;
  VariantClear(&v);
  return r;
}

// The fragment's simple interface.
Ptr<IRawElementProviderSimple> simple(IRawElementProviderFragment* f) {
  Ptr<IRawElementProviderSimple> s;
  f->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(s.out()));
  return s;
}

// Every node under f, depth first, as "depth controltype name".
void walk(IRawElementProviderFragment* f, int depth, std::vector<std::string>& out) {
  Ptr<IRawElementProviderFragment> c;
  f->Navigate(NavigateDirection_FirstChild, c.out());
  while (c.p) {
    auto s = simple(c.p);
    out.push_back(std::to_string(depth) + " " + std::to_string(number(s.p, UIA_ControlTypePropertyId)) + " " + name(s.p));
    walk(c.p, depth + 1, out);
    Ptr<IRawElementProviderFragment> next;
    c->Navigate(NavigateDirection_NextSibling, next.out());
    std::swap(c.p, next.p);
  }
}

// The child of the root named n.
Ptr<IRawElementProviderFragment> child(IRawElementProviderFragment* root, const std::string& n) {
  Ptr<IRawElementProviderFragment> c;
  root->Navigate(NavigateDirection_FirstChild, c.out());
  while (c.p && name(simple(c.p).p) != n) {
    Ptr<IRawElementProviderFragment> next;
    c->Navigate(NavigateDirection_NextSibling, next.out());
    std::swap(c.p, next.p);
  }
  return Ptr<IRawElementProviderFragment>(std::exchange(c.p, nullptr));
}

}  // namespace

TEST(Uia, ProviderTreePropertiesAndPresses) {
  Window w;
  ASSERT_TRUE(w.h);
  std::atomic<int> wakes{0};
  auto b = plat::startAccess("Demo Quest", [&] { wakes++; }, w.h);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->listening()) << "nothing asked yet";
  // A client asks the window: the bridge answers with its provider and starts listening.
  EXPECT_NE(SendMessageW(w.h, WM_GETOBJECT, 0, static_cast<LPARAM>(kRootObjectId)), 0);
  EXPECT_TRUE(b->listening());
  EXPECT_GE(wakes.load(), 1);
  b->publish(startTree(1), {});

  IRawElementProviderSimple* rootSimple = plat::accessRoot(*b);
  Ptr<IRawElementProviderFragmentRoot> root;
  ASSERT_EQ(rootSimple->QueryInterface(kFragmentRoot, reinterpret_cast<void**>(root.out())), S_OK);
  Ptr<IRawElementProviderFragment> rootFrag;
  ASSERT_EQ(rootSimple->QueryInterface(kFragment, reinterpret_cast<void**>(rootFrag.out())), S_OK);
  EXPECT_EQ(name(rootSimple), "Demo Quest");
  Ptr<IRawElementProviderSimple> host;
  EXPECT_EQ(rootSimple->get_HostRawElementProvider(host.out()), S_OK);
  EXPECT_TRUE(host.p) << "the window's node is hosted by its HWND";

  // The tree: roles as control types, names, the list's item under the list.
  std::vector<std::string> seen;
  walk(rootFrag.p, 0, seen);
  std::vector<std::string> want{"0 50020 YOUR GAME", "0 50020 Game found", "0 50000 Build", "0 50000 Choose what to build",
                                "0 50008 ",          "1 50007 Steam: found", "0 50002 HD textures", "0 50012 Building your vessora"};
  EXPECT_EQ(seen, want);

  auto build = child(rootFrag.p, "Build");
  ASSERT_TRUE(build.p);
  auto bs = simple(build.p);
  struct Case {
    PROPERTYID id;
    int want;
  } props[] = {{UIA_IsEnabledPropertyId, 1}, {UIA_HasKeyboardFocusPropertyId, 1}, {UIA_IsKeyboardFocusablePropertyId, 1}};
  for (auto& c : props) EXPECT_EQ(number(bs.p, c.id), c.want) << c.id;
  VARIANT v;
  ASSERT_EQ(bs->GetPropertyValue(UIA_HelpTextPropertyId, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(win::u8(v.bstrVal, SysStringLen(v.bstrVal)), "Takes about twenty minutes");
  VariantClear(&v);
  ASSERT_EQ(bs->GetPropertyValue(UIA_AutomationIdPropertyId, &v), S_OK);
  EXPECT_EQ(win::u8(v.bstrVal, SysStringLen(v.bstrVal)), "build");
  VariantClear(&v);

  // Bounds on the screen: the window's client corner plus the node's place.
  UiaRect r{};
  ASSERT_EQ(build->get_BoundingRectangle(&r), S_OK);
  POINT o = w.origin();
  EXPECT_EQ(r.left, o.x + 700);
  EXPECT_EQ(r.top, o.y + 500);
  EXPECT_EQ(r.width, 164);
  EXPECT_EQ(r.height, 50);
  Ptr<IRawElementProviderFragment> atPoint;
  ASSERT_EQ(root->ElementProviderFromPoint(o.x + 780, o.y + 520, atPoint.out()), S_OK);
  ASSERT_TRUE(atPoint.p);
  EXPECT_EQ(name(simple(atPoint.p).p), "Build");
  Ptr<IRawElementProviderFragment> focus;
  ASSERT_EQ(root->GetFocus(focus.out()), S_OK);
  ASSERT_TRUE(focus.p);
  EXPECT_EQ(name(simple(focus.p).p), "Build");

  // Invoking Build asks the UI thread for the press a click gives, and wakes it.
  Ptr<IUnknown> pat;
  ASSERT_EQ(bs->GetPatternProvider(UIA_InvokePatternId, pat.out()), S_OK);
  ASSERT_TRUE(pat.p);
  int before = wakes.load();
  EXPECT_EQ(static_cast<IInvoke*>(static_cast<IUnknown*>(pat.p))->Invoke(), S_OK);
  auto presses = b->take();
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].region, 2);
  EXPECT_EQ(presses[0].name, "build");
  EXPECT_FALSE(presses[0].focusOnly);
  EXPECT_GT(wakes.load(), before);
  EXPECT_EQ(build->SetFocus(), S_OK);
  presses = b->take();
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_TRUE(presses[0].focusOnly);

  // A button drawn off: there, not enabled, nothing to invoke.
  auto off = child(rootFrag.p, "Choose what to build");
  ASSERT_TRUE(off.p);
  EXPECT_EQ(number(simple(off.p).p, UIA_IsEnabledPropertyId), 0);
  Ptr<IUnknown> none;
  EXPECT_EQ(simple(off.p)->GetPatternProvider(UIA_InvokePatternId, none.out()), S_OK);
  EXPECT_FALSE(none.p);

  // The tick toggles through its own pattern and tells its state; no Invoke on it.
  auto tick = child(rootFrag.p, "HD textures");
  ASSERT_TRUE(tick.p);
  Ptr<IUnknown> tp, ip;
  ASSERT_EQ(simple(tick.p)->GetPatternProvider(UIA_TogglePatternId, tp.out()), S_OK);
  ASSERT_TRUE(tp.p);
  EXPECT_EQ(simple(tick.p)->GetPatternProvider(UIA_InvokePatternId, ip.out()), S_OK);
  EXPECT_FALSE(ip.p);
  auto* toggle = static_cast<IToggle*>(static_cast<IUnknown*>(tp.p));
  int state = -1;
  EXPECT_EQ(toggle->get_ToggleState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(toggle->Toggle(), S_OK);
  presses = b->take();
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].name, "toggle:hd");

  // The progress, read only, in per cent.
  auto bar = child(rootFrag.p, "Building your vessora");
  ASSERT_TRUE(bar.p);
  Ptr<IUnknown> rp;
  ASSERT_EQ(simple(bar.p)->GetPatternProvider(UIA_RangeValuePatternId, rp.out()), S_OK);
  ASSERT_TRUE(rp.p);
  auto* range = static_cast<IRangeValue*>(static_cast<IUnknown*>(rp.p));
  double value = 0;
  BOOL ro = FALSE;
  EXPECT_EQ(range->get_Value(&value), S_OK);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(range->get_IsReadOnly(&ro), S_OK);
  EXPECT_TRUE(ro);
  EXPECT_NE(range->SetValue(10), S_OK);

  // Another screen's tree: the old nodes are gone, and pressing one asks for nothing.
  b->publish(startTree(2), {{plat::AccessEvent::screen, 0, "YOUR GAME"}, {plat::AccessEvent::focus, 3, "Build"}});
  EXPECT_EQ(bs->GetPropertyValue(UIA_NamePropertyId, &v), kNotAvailable);
  EXPECT_EQ(static_cast<IInvoke*>(static_cast<IUnknown*>(pat.p))->Invoke(), kNotAvailable);
  EXPECT_TRUE(b->take().empty());
  auto fresh = child(rootFrag.p, "Build");
  ASSERT_TRUE(fresh.p) << "the root finds the new tree's nodes";

  // A disabled node of the current tree refuses the press.
  AccessTree t = startTree(2);
  t.nodes[3].enabled = false;
  b->publish(t, {});
  auto again = child(rootFrag.p, "Build");
  Ptr<IUnknown> ap;
  ASSERT_EQ(simple(again.p)->GetPatternProvider(UIA_InvokePatternId, ap.out()), S_OK);
  ASSERT_TRUE(ap.p);
  EXPECT_EQ(static_cast<IInvoke*>(static_cast<IUnknown*>(ap.p))->Invoke(), kNotEnabled);

  // The bridge goes (the window closes): elements clients still hold answer "not available",
  // and the window's procedure is its own again.
  auto held = simple(again.p);
  b.reset();
  EXPECT_EQ(held->GetPropertyValue(UIA_NamePropertyId, &v), kNotAvailable);
  EXPECT_EQ(GetWindowLongPtrW(w.h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcW));
}

// UI Automation's own client calls read the provider as a screen reader's client would:
// the node of the window, its children and their names and control types.
TEST(Uia, ClientCallsReadTheProvider) {
  HMODULE core = LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_TRUE(core);
  using Node = void*;
  auto fromHandle = reinterpret_cast<HRESULT(WINAPI*)(HWND, Node*)>(reinterpret_cast<void*>(GetProcAddress(core, "UiaNodeFromHandle")));
  auto property = reinterpret_cast<HRESULT(WINAPI*)(Node, PROPERTYID, VARIANT*)>(reinterpret_cast<void*>(GetProcAddress(core, "UiaGetPropertyValue")));
  auto release = reinterpret_cast<BOOL(WINAPI*)(Node)>(reinterpret_cast<void*>(GetProcAddress(core, "UiaNodeRelease")));
  ASSERT_TRUE(fromHandle && property && release);
  Window w;
  std::atomic<int> wakes{0};
  auto b = plat::startAccess("Demo Quest", [&] { wakes++; }, w.h);
  ASSERT_TRUE(b);
  b->publish(startTree(1), {});
  Node n = nullptr;
  ASSERT_EQ(fromHandle(w.h, &n), S_OK);
  ASSERT_TRUE(n);
  EXPECT_TRUE(b->listening()) << "UiaNodeFromHandle asked the window";
  VARIANT v;
  ASSERT_EQ(property(n, UIA_NamePropertyId, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(win::u8(v.bstrVal, SysStringLen(v.bstrVal)), "Demo Quest");
  VariantClear(&v);
  ASSERT_EQ(property(n, UIA_FrameworkIdPropertyId, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR) << "the provider's own property, not only the window's";
  EXPECT_EQ(win::u8(v.bstrVal, SysStringLen(v.bstrVal)), "vessora");
  VariantClear(&v);
  release(n);
}

// Another process reads the window through UI Automation, as a screen reader does: the
// tree with its control types, names, automation ids and bounds crosses the process
// boundary, and it asks to invoke Build (what the system lets it do is printed).
TEST(Uia, AnotherProcessReadsTheTree) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  dir.resize(dir.find_last_of(L'\\') + 1);
  Window w;
  SetWindowTextW(w.h, L"Demo Quest (tree)");
  std::atomic<int> wakes{0};
  auto b = plat::startAccess("Demo Quest", [&] { wakes++; }, w.h);
  ASSERT_TRUE(b);
  b->publish(startTree(1), {});
  std::wstring out = dir + L"uia_client.out";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE f = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = f;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + dir + L"uia_client.exe\" \"Demo Quest (tree)\" build";
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  CloseHandle(f);
  // The window answers the client's messages while it waits.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
    if (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  std::string text;
  if (FILE* in = _wfopen(out.c_str(), L"rb")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    fclose(in);
  }
  DeleteFileW(out.c_str());
  ASSERT_EQ(code, 0u) << text;
  for (const char* want : {"\"type\":50020,\"name\":\"YOUR GAME\",\"id\":\"\",\"enabled\":1",
                           "\"type\":50000,\"name\":\"Build\",\"id\":\"build\",\"enabled\":1",
                           "\"type\":50000,\"name\":\"Choose what to build\",\"id\":\"\",\"enabled\":0",
                           "{\"depth\":1,\"type\":50007,\"name\":\"Steam: found\",\"id\":\"folder-open:0\"",
                           "\"type\":50002,\"name\":\"HD textures\",\"id\":\"toggle:hd\"",
                           "\"type\":50012,\"name\":\"Building your vessora\""})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Bounds, where the system's client gives them, from the window's client corner: the node's own place.
  if (text.find("\"bounds\":true") != std::string::npos) {
    EXPECT_NE(text.find("\"name\":\"Build\",\"id\":\"build\",\"enabled\":1,\"x\":700,\"y\":500,\"w\":164,\"h\":50,\"bounds\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\":\"YOUR GAME\",\"id\":\"\",\"enabled\":1,\"x\":36,\"y\":120,\"w\":120,\"h\":20"), std::string::npos) << text;
  } else {
    std::printf("(the system's UI Automation client gives no bounds across processes)\n");
  }
  // What the client could do with Build: done, and the press is here; or the system's
  // client has no patterns (Wine 8), and nothing was pressed.
  auto presses = b->take();
  if (text.find("# invoke: done") != std::string::npos) {
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].name, "build");
  } else {
    EXPECT_NE(text.find("# invoke: not available"), std::string::npos) << text;
    EXPECT_TRUE(presses.empty());
    std::printf("(the system's UI Automation client cannot invoke: %s)\n", text.substr(text.find("# invoke")).c_str());
  }
  std::printf("%s", text.substr(0, text.find('\n') + 1).c_str());
}
