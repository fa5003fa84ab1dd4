// Screen readers on Windows: a UI Automation provider for the window, fed by the same
// trees as the Linux bridge. UIAutomationCore.dll is loaded from the system folder the
// first time a client asks the window for its provider (WM_GETOBJECT), so the executable
// imports nothing more and a window no client asks about costs nothing. UI Automation
// calls providers on threads of its own: they read the tree under a lock held for a copy,
// and a press is queued for the UI thread, which the wake brings round. Events are raised
// from the bridge's own thread, so the UI thread never waits for a client.
#include <windows.h>
#include <ole2.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/access.h"
#include "platform/windows/uia.h"
#include "platform/windows/win.h"

namespace vessora::plat {

namespace {

// The control patterns' interfaces, which mingw-w64's headers leave out.
struct IInvokeProvider : IUnknown {
  // Calls arrive by vtable slot, so the methods of these three interfaces must keep UI
  // Automation's own order and signatures.
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
struct IToggleProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* state) = 0;
};
struct IRangeValueProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(double v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(double* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* v) = 0;
};
// QueryInterface compares these ids with what a client asks for, so they must match the published
// ones bit for bit.
const IID kInvoke = {0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
const IID kToggle = {0x56d00bd0, 0xc4f4, 0x433c, {0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92}};
const IID kRangeValue = {0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};
const IID kSimple = {0xd6dd68d1, 0x86fd, 0x4332, {0x86, 0x66, 0x9a, 0xbe, 0xde, 0xa2, 0xd2, 0x4c}};
const IID kFragment = {0xf7063da8, 0x8359, 0x439c, {0x92, 0x97, 0xbb, 0xc5, 0x29, 0x9a, 0x7d, 0x87}};
const IID kFragmentRoot = {0x620ce2a5, 0xab8f, 0x40a9, {0x86, 0xcb, 0xde, 0x3c, 0x75, 0x59, 0x9b, 0x58}};

// UI Automation's numbers the headers lack (their API header does not compile as C++):
// object and runtime ids, errors, control types and events.
constexpr LONG UiaRootObjectId = -25;
// As the first number of a runtime id, this tells UI Automation to put the host window's own id in
// front of the rest.
constexpr int UiaAppendRuntimeId = 3;
// The literals are unsigned and HRESULT is signed. The cast keeps the top bit, which is what makes
// FAILED() true for these.
constexpr HRESULT UIA_E_ELEMENTNOTENABLED = static_cast<HRESULT>(0x80040200), UIA_E_ELEMENTNOTAVAILABLE = static_cast<HRESULT>(0x80040201),
                  UIA_E_INVALIDOPERATION = static_cast<HRESULT>(0x80131509);
using EVENTID = int;
enum : int {
  ctButton = 50000, ctCheckBox = 50002, ctHyperlink = 50005, ctListItem = 50007, ctList = 50008,
  ctProgressBar = 50012, ctText = 50020, ctDocument = 50030, ctWindow = 50032,
  evStructureChanged = 20002, evFocusChanged = 20005, evInvoked = 20009, evLiveRegionChanged = 20024,
  propLiveSetting = 30135, propHeadingLevel = 30173, headingLevel1 = 80051,
  structureChildrenInvalidated = 2, runtimeIdWindow = 42, notificationOther = 4, processingAll = 2,
};

// UIAutomationCore.dll's calls, looked up when the first client asks.
struct Api {
  LRESULT(WINAPI* returnProvider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
  HRESULT(WINAPI* hostProvider)(HWND, IRawElementProviderSimple**) = nullptr;
  HRESULT(WINAPI* raise)(IRawElementProviderSimple*, EVENTID) = nullptr;
  HRESULT(WINAPI* raiseProperty)(IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) = nullptr;
  HRESULT(WINAPI* raiseStructure)(IRawElementProviderSimple*, int, int*, int) = nullptr;
  BOOL(WINAPI* listening)() = nullptr;
  // Windows 8 and 10 1709 added these; older systems and Wine 8 lack them.
  HRESULT(WINAPI* disconnect)(IRawElementProviderSimple*) = nullptr;
  HRESULT(WINAPI* notify)(IRawElementProviderSimple*, int, int, BSTR, BSTR) = nullptr;
  // True only when the six required calls were found; disconnect and notify may still be null and
  // are tested before each use.
  bool ok = false;
};

const Api& api() {
  // A function-local static is initialised once even when threads race for it, which matters
  // because the UI thread, the bridge's thread and client calls all come here. The library is not
  // freed, so the pointers stay valid.
  static const Api a = [] {
    Api r;
    HMODULE m = LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return r;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      return fn != nullptr;
    };
    // The chain stops at the first call missing and leaves ok false. proc then passes WM_GETOBJECT
    // on to the window's old procedure, and run drops its events.
    bool all = get(r.returnProvider, "UiaReturnRawElementProvider") && get(r.hostProvider, "UiaHostProviderFromHwnd") &&
               get(r.raise, "UiaRaiseAutomationEvent") && get(r.raiseProperty, "UiaRaiseAutomationPropertyChangedEvent") &&
               get(r.raiseStructure, "UiaRaiseStructureChangedEvent") && get(r.listening, "UiaClientsAreListening");
    get(r.disconnect, "UiaDisconnectProvider");
    get(r.notify, "UiaRaiseNotificationEvent");
    r.ok = all;
    return r;
  }();
  return a;
}

// What the providers share with the bridge; it outlives the bridge while a client holds one.
struct Shared {
  // Guards all the fields below. It is not recursive, so code already holding it must not call
  // anything that locks it again.
  std::mutex mu;
  HWND hwnd = nullptr;  // null once the bridge is gone: every element is then unavailable
  std::string title;
  AccessTree tree;
  std::vector<AccessPress> presses;
  std::function<void()> wake;

  // Queues a press for the UI thread to collect with take(). The wake runs with mu held, so it
  // must only signal: calling take() or publish() from inside it would deadlock. In return, once
  // ~Bridge has cleared wake under the same lock, no late request can call it.
  void request(AccessPress p) {
    std::lock_guard<std::mutex> l(mu);
    if (!hwnd) return;
    presses.push_back(std::move(p));
    if (wake) wake();
  }
};

int controlType(Role r) {
  switch (r) {
    case Role::window: return ctWindow;
    case Role::heading:
    case Role::label: return ctText;
    case Role::button: return ctButton;
    case Role::checkBox: return ctCheckBox;
    case Role::progressBar: return ctProgressBar;
    case Role::panel: return ctDocument;
    case Role::list: return ctList;
    case Role::listItem: return ctListItem;
    case Role::link: return ctHyperlink;
  }
  // Reached only by a value outside the cases above, which is then read as plain text.
  return ctText;
}

// A node can be pressed when it has a region. Check boxes are left out because they offer Toggle
// instead.
bool invocable(const AccessNode& n) { return n.region >= 0 && n.role != Role::checkBox; }

// The caller owns the result: it is freed with SysFreeString, or by clearing the VARIANT that
// holds it.
BSTR bstr(const std::string& s) {
  std::wstring w = win::u16(s);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// One node of one tree (node 0, the window, is the same in every tree), with every
// interface UI Automation may ask of it; a pattern is handed out only where it fits.
class Element final : public IRawElementProviderSimple,
                      public IRawElementProviderFragment,
                      public IRawElementProviderFragmentRoot,
                      public IInvokeProvider,
                      public IToggleProvider,
                      public IRangeValueProvider {
 public:
  // An element stores only an index and the generation of the tree it indexes, no copy of the
  // node. Node 0 is given 0 in places, since read() does not compare generations for the window.
  Element(std::shared_ptr<Shared> s, int node, int generation) : s_(std::move(s)), node_(node), gen_(generation) {}

  // IUnknown: the interfaces share one count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is kept in a local because refs_ is gone after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Each base has its own vtable pointer, so the cast to the exact interface before storing in a
  // void* is essential. IUnknown goes by way of IRawElementProviderSimple each time, which keeps
  // the object's COM identity the same. The pattern tests take the lock through has(), so this
  // must not be called while mu is held.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, kSimple)) *out = static_cast<IRawElementProviderSimple*>(this);
    else if (IsEqualIID(id, kFragment)) *out = static_cast<IRawElementProviderFragment*>(this);
    else if (IsEqualIID(id, kFragmentRoot) && node_ == 0) *out = static_cast<IRawElementProviderFragmentRoot*>(this);
    else if (IsEqualIID(id, kInvoke) && has(invocable)) *out = static_cast<IInvokeProvider*>(this);
    else if (IsEqualIID(id, kToggle) && has([](const AccessNode& n) { return n.role == Role::checkBox; }))
      *out = static_cast<IToggleProvider*>(this);
    else if (IsEqualIID(id, kRangeValue) && has([](const AccessNode& n) { return n.role == Role::progressBar; }))
      *out = static_cast<IRangeValueProvider*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* r) override {
    if (!r) return E_POINTER;
    *r = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID id, IUnknown** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    // A pattern not offered here is no error: the answer is S_OK with a null provider.
    IID want = id == UIA_InvokePatternId ? kInvoke : id == UIA_TogglePatternId ? kToggle : id == UIA_RangeValuePatternId ? kRangeValue : IID_NULL;
    if (IsEqualIID(want, IID_NULL)) return S_OK;
    // Reads nothing, but tells a vanished element from one that merely lacks the pattern. Without
    // it, both would end as S_OK and null.
    HRESULT h = read([](const AccessNode&, const AccessTree&) {});
    if (FAILED(h)) return h;
    void* p = nullptr;
    // QueryInterface has already added the reference that the caller receives.
    if (SUCCEEDED(QueryInterface(want, &p))) *r = static_cast<IUnknown*>(p);
    // QueryInterface hands out the pattern's own interface; its IUnknown is the same object.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID id, VARIANT* v) override {
    if (!v) return E_POINTER;
    // A property left at VT_EMPTY counts as not supplied, and UI Automation falls back on the host
    // window or its default.
    VariantInit(v);
    std::string title;
    {
      // Copied in a lock of its own that ends before read() takes the same mutex.
      std::lock_guard<std::mutex> l(s_->mu);
      title = s_->title;
    }
    return read([&](const AccessNode& n, const AccessTree&) {
      auto i4 = [&](int x) { v->vt = VT_I4, v->lVal = x; };
      // VARIANT_TRUE is -1, not 1, so a bool cannot be stored as it is.
      auto b = [&](bool x) { v->vt = VT_BOOL, v->boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; };
      auto s = [&](const std::string& x) {
        if (!x.empty()) v->vt = VT_BSTR, v->bstrVal = bstr(x);
      };
      switch (id) {
        case UIA_ControlTypePropertyId: i4(controlType(n.role)); break;
        // The window falls back on its title when its node has no name, as it does before the
        // first tree is published.
        case UIA_NamePropertyId: s(node_ == 0 && n.name.empty() ? title : n.name); break;
        // A panel without a description offers its text here instead.
        case UIA_HelpTextPropertyId: s(n.description.empty() && n.role == Role::panel ? n.text : n.description); break;
        case UIA_IsEnabledPropertyId: b(n.enabled); break;
        case UIA_HasKeyboardFocusPropertyId: b(n.focused); break;
        case UIA_IsKeyboardFocusablePropertyId: b(n.focusable); break;
        case UIA_AutomationIdPropertyId: s(n.regionName); break;
        case UIA_IsControlElementPropertyId:
        case UIA_IsContentElementPropertyId: b(true); break;
        case UIA_IsOffscreenPropertyId: b(false); break;
        case UIA_FrameworkIdPropertyId: s("vessora"); break;
        case propLiveSetting:
          if (n.announce) i4(1);  // polite
          break;
        case propHeadingLevel:
          if (n.role == Role::heading) i4(headingLevel1);
          break;
        default: break;
      }
    });
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    // Only the window's node has an HWND behind it; the others are reached through it by Navigate.
    if (node_ != 0) return S_OK;
    HWND h;
    {
      std::lock_guard<std::mutex> l(s_->mu);
      h = s_->hwnd;
    }
    if (!h) return UIA_E_ELEMENTNOTAVAILABLE;
    return api().hostProvider(h, r);
  }

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection d, IRawElementProviderFragment** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    // The generation is taken in the same read as the index, so the new element still names the
    // right tree if another is published before it is made.
    int to = -1, gen = 0;
    HRESULT h = read([&](const AccessNode& n, const AccessTree& t) {
      gen = t.generation;
      // Children are found by scanning for their parent's index, in tree order. Node 0 is skipped,
      // being the root.
      auto kids = [&](int of) {
        std::vector<int> k;
        for (size_t i = 1; i < t.nodes.size(); i++)
          if (t.nodes[i].parent == of) k.push_back(static_cast<int>(i));
        return k;
      };
      if (d == NavigateDirection_Parent) {
        to = node_ == 0 ? -1 : n.parent;
      } else if (d == NavigateDirection_FirstChild || d == NavigateDirection_LastChild) {
        auto k = kids(node_);
        if (!k.empty()) to = d == NavigateDirection_FirstChild ? k.front() : k.back();
      } else if (node_ != 0) {
        auto k = kids(n.parent);
        // Position among the parent's children: with children 3, 5 and 8, node 5 is at 1, so next
        // is 8 and previous is 3. Previous from node 3 gives -1, which leaves the result null.
        auto at = std::find(k.begin(), k.end(), node_) - k.begin();
        long next = d == NavigateDirection_NextSibling ? at + 1 : at - 1;
        if (next >= 0 && next < static_cast<long>(k.size())) to = k[static_cast<size_t>(next)];
      }
    });
    // Running out of nodes returns S_OK with null, which is how a client learns that there is
    // nothing further that way.
    if (FAILED(h) || to < 0) return h;
    *r = static_cast<IRawElementProviderFragment*>(new Element(s_, to, gen));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    if (node_ == 0) return S_OK;  // the window's own, from its host
    HRESULT h = read([](const AccessNode&, const AccessTree&) {});
    if (FAILED(h)) return h;
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 3);
    if (!a) return E_OUTOFMEMORY;
    // Node 4 of generation 7 gets {3, 7, 4}. With the generation in it, the same index in a later
    // tree is a different element to the client.
    LONG id[3] = {UiaAppendRuntimeId, gen_, node_};
    for (LONG i = 0; i < 3; i++) SafeArrayPutElement(a, &i, &id[i]);
    *r = a;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* r) override {
    if (!r) return E_POINTER;
    *r = {};
    if (node_ == 0) return S_OK;  // the window's, from its host
    HWND hwnd;
    {
      std::lock_guard<std::mutex> l(s_->mu);
      hwnd = s_->hwnd;
    }
    return read([&](const AccessNode& n, const AccessTree&) {
      // Nodes are placed in client coordinates and clients want screen ones: with the client
      // area's corner at (100, 200), a node at (20, 30) is reported at (120, 230). A null hwnd
      // does not get this far, as read() refuses it.
      POINT o{0, 0};
      ClientToScreen(hwnd, &o);
      *r = {static_cast<double>(o.x + n.x), static_cast<double>(o.y + n.y), static_cast<double>(n.w), static_cast<double>(n.h)};
    });
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return S_OK;
  }
  // The focus request goes through the same queue as presses, with the last field true where
  // press() gives false. S_OK means queued, not yet carried out. The request is made after read()
  // returns because both lock mu.
  HRESULT STDMETHODCALLTYPE SetFocus() override {
    AccessPress p;
    HRESULT h = read([&](const AccessNode& n, const AccessTree&) {
      if (n.focusable && n.region >= 0) p = {n.region, n.regionName, true};
    });
    if (FAILED(h)) return h;
    if (p.region < 0) return UIA_E_INVALIDOPERATION;
    s_->request(std::move(p));
    return S_OK;
  }
  // The window's node can be made afresh at will: an element for node 0 answers alike whichever
  // object it is.
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** r) override {
    if (!r) return E_POINTER;
    *r = static_cast<IRawElementProviderFragmentRoot*>(new Element(s_, 0, 0));
    return S_OK;
  }

  // IRawElementProviderFragmentRoot (the window's node alone)
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    HWND hwnd;
    {
      std::lock_guard<std::mutex> l(s_->mu);
      hwnd = s_->hwnd;
    }
    POINT o{0, 0};
    // Gives the client area's corner on the screen, to be taken off the point before it is
    // compared with the nodes.
    if (hwnd) ClientToScreen(hwnd, &o);
    int best = -1, gen = 0;
    long long area = 0;
    HRESULT h = read([&](const AccessNode&, const AccessTree& t) {
      gen = t.generation;
      // The smallest node holding the point: a button before the card it sits on.
      for (size_t i = 1; i < t.nodes.size(); i++) {
        const AccessNode& n = t.nodes[i];
        double cx = x - o.x, cy = y - o.y;
        // Left and top edges belong to a node, right and bottom do not, so a point on the border
        // of two touching nodes hits just one.
        if (cx < n.x || cy < n.y || cx >= n.x + n.w || cy >= n.y + n.h) continue;
        long long a = static_cast<long long>(n.w) * n.h;
        // A button of 80 by 24 (1920) wins over its card of 300 by 200 (60000). On equal areas the
        // earlier node stays.
        if (best < 0 || a < area) best = static_cast<int>(i), area = a;
      }
    });
    // A point on no node gives S_OK and null.
    if (FAILED(h) || best < 0) return h;
    *r = static_cast<IRawElementProviderFragment*>(new Element(s_, best, gen));
    return S_OK;
  }
  // If several nodes were marked as focused, the last would be taken.
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    int at = -1, gen = 0;
    HRESULT h = read([&](const AccessNode&, const AccessTree& t) {
      gen = t.generation;
      for (size_t i = 1; i < t.nodes.size(); i++)
        if (t.nodes[i].focused) at = static_cast<int>(i);
    });
    if (FAILED(h) || at < 0) return h;
    *r = static_cast<IRawElementProviderFragment*>(new Element(s_, at, gen));
    return S_OK;
  }

  // IInvokeProvider and IToggleProvider: a press, as a click gives it, carried out by the UI thread.
  HRESULT STDMETHODCALLTYPE Invoke() override { return press(); }
  // Only queues the press, so get_ToggleState keeps its old answer until the UI thread has acted
  // and published a new tree.
  HRESULT STDMETHODCALLTYPE Toggle() override { return press(); }
  HRESULT STDMETHODCALLTYPE get_ToggleState(int* r) override {
    if (!r) return E_POINTER;
    return read([&](const AccessNode& n, const AccessTree&) { *r = n.checked ? 1 : 0; });
  }

  // IRangeValueProvider: the build's progress, read only, in per cent.
  HRESULT STDMETHODCALLTYPE SetValue(double) override { return UIA_E_INVALIDOPERATION; }
  HRESULT STDMETHODCALLTYPE get_Value(double* r) override {
    if (!r) return E_POINTER;
    // A negative value is reported as 0, to stay within the range given below.
    return read([&](const AccessNode& n, const AccessTree&) { *r = std::max(0.0, n.value); });
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* r) override { return r ? (*r = TRUE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_Maximum(double* r) override { return r ? (*r = 100, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_Minimum(double* r) override { return r ? (*r = 0, S_OK) : E_POINTER; }
  // Both steps are 0, as the value cannot be set.
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* r) override { return r ? (*r = 0, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* r) override { return r ? (*r = 0, S_OK) : E_POINTER; }

 private:
  // A new element starts with one reference, which belongs to whoever made it: a method that hands
  // one out adds none, and raise() releases its own.
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<Shared> s_;
  int node_, gen_;

  // Private, so that an element can end only through Release.
  ~Element() = default;

  // Runs f on this element's node under the lock; the node of a tree gone is not available.
  template <class F>
  HRESULT read(F&& f) {
    // f runs with mu held, so it must only copy out what it needs; creating elements, queueing
    // presses and further reads wait until this has returned. The references passed to f are not
    // valid afterwards.
    std::lock_guard<std::mutex> l(s_->mu);
    const AccessTree& t = s_->tree;
    if (!s_->hwnd) return UIA_E_ELEMENTNOTAVAILABLE;
    if (node_ == 0) {
      // Stands in for the window until the first tree arrives, so that a client's first questions
      // are answered.
      static const AccessNode bare{.role = Role::window};
      f(t.nodes.empty() ? bare : t.nodes[0], t);
      return S_OK;
    }
    // The generation is tested as well as the index, because the same index in a newer tree may be
    // quite another control.
    if (t.generation != gen_ || static_cast<size_t>(node_) >= t.nodes.size()) return UIA_E_ELEMENTNOTAVAILABLE;
    f(t.nodes[static_cast<size_t>(node_)], t);
    return S_OK;
  }
  // False also when the element is no longer available, since pred is then not run.
  template <class P>
  bool has(P&& pred) {
    bool yes = false;
    (void)read([&](const AccessNode& n, const AccessTree&) { yes = pred(n); });
    return yes;
  }
  // The checks run from gone, to disabled, to not pressable, so a disabled node reports that it is
  // disabled even when it has no region.
  HRESULT press() {
    AccessPress p;
    bool on = false;
    HRESULT h = read([&](const AccessNode& n, const AccessTree&) {
      on = n.enabled;
      if (n.region >= 0) p = {n.region, n.regionName, false};
    });
    if (FAILED(h)) return h;
    if (!on) return UIA_E_ELEMENTNOTENABLED;
    if (p.region < 0) return UIA_E_INVALIDOPERATION;
    s_->request(std::move(p));
    return S_OK;
  }
};

// The window property under which the static proc finds its Bridge.
constexpr const wchar_t* kProp = L"vessora.access";

// Ties the three threads' work together. The UI thread publishes trees and takes presses, clients
// read and press through elements on Shared, and run() raises the events. Two locks keep these
// apart: s_->mu for the shared state and qmu_ for the event queue.
class Bridge final : public AccessBridge {
 public:
  Bridge(HWND hwnd, const std::string& title, std::function<void()> wake) : s_(std::make_shared<Shared>()) {
    s_->hwnd = hwnd;
    s_->title = title;
    s_->wake = std::move(wake);
    root_ = new Element(s_, 0, 0);
    // Set before the window procedure is replaced, since proc hands any message to DefWindowProcW
    // while the property is missing.
    SetPropW(hwnd, kProp, this);
    old_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&proc)));
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~Bridge() override {
    // The thread is stopped and joined first because it uses root_, the queue and the window
    // handle, all taken down below.
    thread_.request_stop();
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    HWND hwnd = s_->hwnd;
    // Restored only if proc is still the outermost procedure. Putting old_ back over a later
    // subclass would cut that one off.
    if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&proc))
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_));
    RemovePropW(hwnd, kProp);
    if (listening_) {
      // The window's provider goes: clients let go of it and of every element.
      api().returnProvider(hwnd, 0, 0, nullptr);
      if (api().disconnect) api().disconnect(root_);
    }
    // Gives up the bridge's own reference. A client may still hold others, and Shared lives on
    // with them.
    root_->Release();
    // From here on, elements still held answer that they are not available, and request() drops
    // presses.
    std::lock_guard<std::mutex> l(s_->mu);
    s_->hwnd = nullptr;
    s_->wake = {};
  }
  bool listening() const override { return listening_.load(); }
  void publish(AccessTree tree, std::vector<AccessEvent> events) override {
    // Read before the tree is moved away.
    int gen = tree.generation;
    {
      std::lock_guard<std::mutex> l(s_->mu);
      // The tree goes in before its events are queued, so that a client reacting to an event finds
      // the nodes it speaks of.
      s_->tree = std::move(tree);
    }
    if (events.empty()) return;
    {
      std::lock_guard<std::mutex> l(qmu_);
      for (auto& e : events) queue_.push_back({std::move(e), gen});
    }
    cv_.notify_one();
  }
  std::vector<AccessPress> take() override {
    std::lock_guard<std::mutex> l(s_->mu);
    // Empties the list under the same lock, so each press is handed over once.
    return std::exchange(s_->presses, {});
  }
  IRawElementProviderSimple* root() const { return root_; }

 private:
  std::shared_ptr<Shared> s_;
  WNDPROC old_ = nullptr;
  Element* root_ = nullptr;  // the window's node, handed to every client
  // Set by the first client's request and not reset; whether anyone listens at the moment is asked
  // of UI Automation in run().
  std::atomic<bool> listening_{false};
  std::mutex qmu_;
  std::condition_variable_any cv_;
  std::deque<std::pair<AccessEvent, int>> queue_;  // events and the generation of their tree
  std::jthread thread_;  // last: it starts once everything it uses is made

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* b = static_cast<Bridge*>(GetPropW(hwnd, kProp));
    if (!b) return DefWindowProcW(hwnd, msg, wp, lp);
    // Compared as 32 bits, because the upper half of a 64-bit lParam may be zero or sign-extended:
    // 0xFFFFFFE7 is -25 either way.
    if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == UiaRootObjectId && api().ok) {
      if (!b->listening_.exchange(true)) {
        // The first client: from now on the application hands over its trees.
        std::lock_guard<std::mutex> l(b->s_->mu);
        if (b->s_->wake) b->s_->wake();
      }
      // The lock taken above has ended by now, as UI Automation may call straight back into the
      // root element, which locks mu itself.
      return api().returnProvider(hwnd, wp, lp, b->root());
    }
    return CallWindowProcW(b->old_, hwnd, msg, wp, lp);
  }

  void run(std::stop_token st) {
    for (;;) {
      std::deque<std::pair<AccessEvent, int>> batch;
      {
        std::unique_lock<std::mutex> l(qmu_);
        // Returns false only when a stop is asked for and the queue is empty, so events already
        // queued get one last round.
        if (!cv_.wait(l, st, [&] { return !queue_.empty(); })) return;
        // Taken out whole, so that qmu_ is free while clients are told and publish() does not wait
        // for them.
        batch.swap(queue_);
      }
      // With nobody listening the batch is dropped, not kept for later.
      if (!api().ok || !api().listening()) continue;
      for (auto& [e, gen] : batch) raise(e, gen);
    }
  }

  void raise(const AccessEvent& e, int gen) {
    const Api& a = api();
    // Carries the generation the event was queued with. If a newer tree has come since, reads on
    // this element fail, and the checked and value cases below then raise nothing.
    auto* el = new Element(s_, e.node, e.node == 0 ? 0 : gen);
    IRawElementProviderSimple* p = el;
    VARIANT was, now;
    // The old value stays VT_EMPTY in the property events, as the bridge does not keep it.
    VariantInit(&was);
    VariantInit(&now);
    switch (e.kind) {
      case AccessEvent::screen: {
        HWND hwnd;
        {
          std::lock_guard<std::mutex> l(s_->mu);
          hwnd = s_->hwnd;
        }
        // The window's children changed: named by the window's own runtime id.
        int id[2] = {runtimeIdWindow, static_cast<int>(reinterpret_cast<intptr_t>(hwnd))};
        a.raiseStructure(root(), structureChildrenInvalidated, id, 2);
        if (!e.text.empty()) announce(p, e.text);
        break;
      }
      case AccessEvent::focus: a.raise(p, evFocusChanged); break;
      case AccessEvent::checked:
        now.vt = VT_I4;
        // The state is read from the tree at this moment, not carried by the event.
        if (SUCCEEDED(el->get_ToggleState(reinterpret_cast<int*>(&now.lVal)))) a.raiseProperty(p, UIA_ToggleToggleStatePropertyId, was, now);
        break;
      case AccessEvent::value:
        now.vt = VT_R8;
        if (SUCCEEDED(el->get_Value(&now.dblVal))) a.raiseProperty(p, UIA_RangeValueValuePropertyId, was, now);
        break;
      case AccessEvent::name:
        now.vt = VT_BSTR;
        // Unlike the two above, the name comes with the event. VariantClear below frees the
        // string.
        now.bstrVal = bstr(e.text);
        a.raiseProperty(p, UIA_NamePropertyId, was, now);
        break;
      case AccessEvent::announce: announce(p, e.text); break;
    }
    VariantClear(&now);
    // Drops the reference from new; a client that kept the element holds its own.
    el->Release();
  }

  // Said politely: after what is being read. Systems without notifications read a live region's change.
  void announce(IRawElementProviderSimple* p, const std::string& text) {
    if (api().notify) {
      // Both strings stay ours and are freed after the call.
      BSTR what = bstr(text), why = SysAllocString(L"vessora");
      api().notify(p, notificationOther, processingAll, what, why);
      SysFreeString(what);
      SysFreeString(why);
    } else {
      api().raise(p, evLiveRegionChanged);
    }
  }
};

}  // namespace

// Valid only for a bridge made by startAccess, as the cast is unchecked. No reference is added, so
// the caller must not release the result.
IRawElementProviderSimple* accessRoot(AccessBridge& b) { return static_cast<Bridge&>(b).root(); }

// Null without a live window, so callers must be ready to run with no bridge.
std::unique_ptr<AccessBridge> startAccess(const std::string& title, std::function<void()> wake, void* window) {
  if (!window || !IsWindow(static_cast<HWND>(window))) return nullptr;
  return std::make_unique<Bridge>(static_cast<HWND>(window), title, std::move(wake));
}

}  // namespace vessora::plat
