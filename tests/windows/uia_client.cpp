// A UI Automation client of our own for the Wine tests: it finds the installer's window by
// its title, says whether IUIAutomation is served, reads the window's tree through UI
// Automation's node calls (one JSON line a node: depth, control type, name, automation id,
// enabled, bounds from the window's client corner) and invokes the node whose automation
// id is given, printing what the system allowed.
//   uia_client.exe TITLE [AUTOMATION-ID-TO-INVOKE]
#include <windows.h>
#include <ole2.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

#include <cstdio>
#include <string>

namespace {

using Node = void*;
struct Condition {
  int type;  // 0: true
};
struct CacheRequest {
  Condition* view;
  int scope;  // 1: the element
  int* props;
  int nprops;
  int* patterns;
  int npatterns;
  int mode;  // 1: full
};

struct Core {
  HRESULT(WINAPI* fromHandle)(HWND, Node*);
  HRESULT(WINAPI* property)(Node, int, VARIANT*);
  HRESULT(WINAPI* navigate)(Node, int, Condition*, CacheRequest*, SAFEARRAY**, BSTR*);
  HRESULT(WINAPI* nodeOf)(VARIANT*, Node*);
  BOOL(WINAPI* release)(Node);
  HRESULT(WINAPI* pattern)(Node, int, void**);
  HRESULT(WINAPI* invoke)(void*);
} core;

std::string utf8(const wchar_t* w, int n) {
  int k = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(k), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), k, nullptr, nullptr);
  return s;
}
std::string json(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\', r += c;
    else if (static_cast<unsigned char>(c) < 0x20) r += ' ';
    else r += c;
  }
  return r + "\"";
}
std::string text(Node n, int id) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED(core.property(n, id, &v)) || v.vt != VT_BSTR) return "";
  std::string s = utf8(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal)));
  VariantClear(&v);
  return s;
}
long number(Node n, int id) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED(core.property(n, id, &v))) return -1;
  long r = v.vt == VT_I4 ? v.lVal : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -1;
  VariantClear(&v);
  return r;
}
// The bounds as UI Automation gives them: an array of four doubles.
bool bounds(Node n, double r[4]) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED(core.property(n, UIA_BoundingRectanglePropertyId, &v)) || v.vt != (VT_ARRAY | VT_R8)) return false;
  bool ok = false;
  double* d = nullptr;
  LONG hi = -1;
  if (SUCCEEDED(SafeArrayGetUBound(v.parray, 1, &hi)) && hi >= 3 && SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&d)))) {
    for (int i = 0; i < 4; i++) r[i] = d[i];
    SafeArrayUnaccessData(v.parray);
    ok = true;
  }
  VariantClear(&v);
  return ok;
}

// The node next to n in direction d (3 first child, 1 next sibling), or null.
Node step(Node n, int d) {
  Condition all{0};
  CacheRequest req{&all, 1, nullptr, 0, nullptr, 0, 1};
  SAFEARRAY* data = nullptr;
  BSTR tree = nullptr;
  if (FAILED(core.navigate(n, d, &all, &req, &data, &tree)) || !data) return nullptr;
  Node r = nullptr;
  VARIANT v;
  VariantInit(&v);
  LONG at[2] = {0, 0};
  if (SUCCEEDED(SafeArrayGetElement(data, at, &v))) core.nodeOf(&v, &r);
  VariantClear(&v);
  SafeArrayDestroy(data);
  SysFreeString(tree);
  return r;
}

POINT origin;
int lines = 0;
Node wanted = nullptr;
std::string want;

void walk(Node n, int depth) {
  for (Node c = step(n, 3); c;) {
    double r[4] = {0, 0, 0, 0};
    bool b = bounds(c, r);
    std::string id = text(c, UIA_AutomationIdPropertyId);
    std::printf("{\"depth\":%d,\"type\":%ld,\"name\":%s,\"id\":%s,\"enabled\":%ld,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"bounds\":%s}\n",
                depth, number(c, UIA_ControlTypePropertyId), json(text(c, UIA_NamePropertyId)).c_str(), json(id).c_str(),
                number(c, UIA_IsEnabledPropertyId), static_cast<int>(r[0] - origin.x), static_cast<int>(r[1] - origin.y),
                static_cast<int>(r[2]), static_cast<int>(r[3]), b ? "true" : "false");
    lines++;
    walk(c, depth + 1);
    Node next = step(c, 1);
    if (!want.empty() && id == want && !wanted) wanted = c;
    else core.release(c);
    c = next;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (argc > 2) want = utf8(argv[2], -1), want.pop_back();
  HWND w = nullptr;
  for (int i = 0; i < 600 && !(w = FindWindowW(nullptr, argv[1])); i++) Sleep(100);
  if (!w) return std::printf("no window\n"), 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const CLSID cuia = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
  const IID iuia = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
  IUnknown* uia = nullptr;
  HRESULT h = CoCreateInstance(cuia, nullptr, CLSCTX_INPROC_SERVER, iuia, reinterpret_cast<void**>(&uia));
  std::printf("# IUIAutomation: %s (0x%08lx)\n", SUCCEEDED(h) ? "served" : "not served", static_cast<unsigned long>(h));
  if (uia) uia->Release();
  HMODULE m = LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return std::printf("no UIAutomationCore.dll\n"), 1;
  auto get = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(m, name))); };
  get(core.fromHandle, "UiaNodeFromHandle");
  get(core.property, "UiaGetPropertyValue");
  get(core.navigate, "UiaNavigate");
  get(core.nodeOf, "UiaHUiaNodeFromVariant");
  get(core.release, "UiaNodeRelease");
  get(core.pattern, "UiaGetPatternProvider");
  get(core.invoke, "InvokePattern_Invoke");
  if (!core.fromHandle || !core.property || !core.navigate || !core.nodeOf || !core.release) return std::printf("no node calls\n"), 1;
  ClientToScreen(w, &origin);
  // The window builds its tree once a client has asked: a few tries until it is there.
  for (int tries = 0; tries < 100 && lines == 0; tries++) {
    Node root = nullptr;
    if (FAILED(core.fromHandle(w, &root)) || !root) return std::printf("no node for the window\n"), 1;
    if (tries == 0) std::printf("# window: %s\n", json(text(root, UIA_NamePropertyId)).c_str());
    walk(root, 0);
    core.release(root);
    if (lines == 0) Sleep(200);
  }
  if (!want.empty()) {
    if (!wanted) return std::printf("# invoke: no node %s\n", want.c_str()), 1;
    void* p = nullptr;
    // Wine 8 exports both as stubs that end the process when called.
    auto wine = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    bool stubs = wine && std::string(wine()) < "9";
    HRESULT hp = core.pattern && core.invoke && !stubs ? core.pattern(wanted, UIA_InvokePatternId, &p) : E_NOTIMPL;
    HRESULT hi = SUCCEEDED(hp) && p ? core.invoke(p) : hp;
    std::printf("# invoke: %s (0x%08lx)\n", SUCCEEDED(hi) && p ? "done" : "not available", static_cast<unsigned long>(hi));
    core.release(wanted);
  }
  std::fflush(stdout);
  return 0;
}
