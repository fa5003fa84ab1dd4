// Screen readers on Linux: AT-SPI2 spoken over D-Bus with the system's libdbus-1, loaded
// when the window opens (a portable executable starts where it is missing). The bridge's
// thread watches org.a11y.Status on the session bus; only while an assistive technology
// is on does it join the accessibility bus, embed the window in the registry and answer
// for its nodes. The UI thread only hands trees over and takes presses back, under a lock
// held for a copy: it never waits for the bus.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/note.h"
#include "platform/access.h"
#include "platform/posix/library.h"

namespace vessora::plat {

namespace {

// The few libdbus types and calls the bridge uses, as the library's ABI has them.
struct DBusConnection;
struct DBusMessage;
// The library writes into this struct through the pointer errorInit and the calls receive, so the
// order and size of the fields must stay as the ABI has them, the unread ones included.
struct DBusError {
  const char* name;
  const char* message;
  unsigned d1 : 1, d2 : 1, d3 : 1, d4 : 1, d5 : 1;
  void* pad;
};
struct Iter {  // DBusMessageIter: opaque, 72 bytes on 64-bit systems; room to spare
  alignas(8) unsigned char b[128];
};
using Bool = uint32_t;
constexpr int kSession = 0;
constexpr int kCall = 1, kReturn = 2, kError = 3, kSignal = 4;

struct Dbus {
  void (*errorInit)(DBusError*);
  void (*errorFree)(DBusError*);
  Bool (*threadsInit)();
  DBusConnection* (*open)(const char*, DBusError*);
  Bool (*registerBus)(DBusConnection*, DBusError*);
  void (*setExit)(DBusConnection*, Bool);
  void (*close)(DBusConnection*);
  void (*unref)(DBusConnection*);
  Bool (*fd)(DBusConnection*, int*);
  Bool (*readWrite)(DBusConnection*, int);
  DBusMessage* (*pop)(DBusConnection*);
  Bool (*send)(DBusConnection*, DBusMessage*, uint32_t*);
  void (*flush)(DBusConnection*);
  DBusMessage* (*call)(DBusConnection*, DBusMessage*, int, DBusError*);
  void (*addMatch)(DBusConnection*, const char*, DBusError*);
  const char* (*uniqueName)(DBusConnection*);
  DBusMessage* (*newCall)(const char*, const char*, const char*, const char*);
  DBusMessage* (*newReturn)(DBusMessage*);
  DBusMessage* (*newError)(DBusMessage*, const char*, const char*);
  DBusMessage* (*newSignal)(const char*, const char*, const char*);
  void (*msgUnref)(DBusMessage*);
  int (*type)(DBusMessage*);
  uint32_t (*replySerial)(DBusMessage*);
  const char* (*path)(DBusMessage*);
  const char* (*iface)(DBusMessage*);
  const char* (*member)(DBusMessage*);
  Bool (*iterInit)(DBusMessage*, Iter*);
  void (*iterAppendInit)(DBusMessage*, Iter*);
  int (*argType)(Iter*);
  void (*getBasic)(Iter*, void*);
  Bool (*next)(Iter*);
  void (*recurse)(Iter*, Iter*);
  Bool (*appendBasic)(Iter*, int, const void*);
  Bool (*openBox)(Iter*, int, const char*, Iter*);
  Bool (*closeBox)(Iter*, Iter*);
  // Stays false unless each name below was found and libdbus set up its locks. startAccess and run
  // both test it before any other pointer here is called.
  bool ok = false;
};

// The table is filled on the first call and shared from then on. A function's static is
// initialised once even when two threads arrive together, which matters because both the UI thread
// and the bridge's thread come through here.
const Dbus& dbus() {
  static const Dbus d = [] {
    Dbus r{};
    Library lib("libdbus-1.so.3");
    auto get = [&](auto& fn, const char* name) { lib.bind(fn, name); };
    get(r.errorInit, "dbus_error_init");
    get(r.errorFree, "dbus_error_free");
    get(r.threadsInit, "dbus_threads_init_default");
    get(r.open, "dbus_connection_open_private");
    get(r.registerBus, "dbus_bus_register");
    get(r.setExit, "dbus_connection_set_exit_on_disconnect");
    get(r.close, "dbus_connection_close");
    get(r.unref, "dbus_connection_unref");
    get(r.fd, "dbus_connection_get_unix_fd");
    get(r.readWrite, "dbus_connection_read_write");
    get(r.pop, "dbus_connection_pop_message");
    get(r.send, "dbus_connection_send");
    get(r.flush, "dbus_connection_flush");
    get(r.call, "dbus_connection_send_with_reply_and_block");
    get(r.addMatch, "dbus_bus_add_match");
    get(r.uniqueName, "dbus_bus_get_unique_name");
    get(r.newCall, "dbus_message_new_method_call");
    get(r.newReturn, "dbus_message_new_method_return");
    get(r.newError, "dbus_message_new_error");
    get(r.newSignal, "dbus_message_new_signal");
    get(r.msgUnref, "dbus_message_unref");
    get(r.type, "dbus_message_get_type");
    get(r.replySerial, "dbus_message_get_reply_serial");
    get(r.path, "dbus_message_get_path");
    get(r.iface, "dbus_message_get_interface");
    get(r.member, "dbus_message_get_member");
    get(r.iterInit, "dbus_message_iter_init");
    get(r.iterAppendInit, "dbus_message_iter_init_append");
    get(r.argType, "dbus_message_iter_get_arg_type");
    get(r.getBasic, "dbus_message_iter_get_basic");
    get(r.next, "dbus_message_iter_next");
    get(r.recurse, "dbus_message_iter_recurse");
    get(r.appendBasic, "dbus_message_iter_append_basic");
    get(r.openBox, "dbus_message_iter_open_container");
    get(r.closeBox, "dbus_message_iter_close_container");
    // The order matters: threadsInit is itself one of the pointers just looked up, so it may be
    // called only after complete() has said that nothing is missing.
    r.ok = lib.complete() && r.threadsInit();
    return r;
  }();
  return d;
}

// The X server's key codes for key symbols, from the system's libX11 on a connection of the
// bridge's own: a screen reader matches its commands by the code of the key pressed.
class KeyCodes {
 public:
  // Gives the key code for a symbol, from known_ when it was asked before. A symbol without a key
  // gives 0, and so does a display that could not be opened; that 0 is remembered too, until
  // close() empties the map.
  uint32_t of(uint32_t sym) {
    if (auto it = known_.find(sym); it != known_.end()) return it->second;
    if (!tried_) open();
    uint32_t code = dpy_ ? x().code(dpy_, sym) : 0;
    return known_[sym] = code;
  }
  ~KeyCodes() { close(); }
  // Forgets the codes and the failed attempt along with the display, so the next of() after a
  // rejoin opens a fresh connection and sees the keyboard layout of that time.
  void close() {
    if (dpy_) x().close(dpy_);
    dpy_ = nullptr;
    tried_ = false;
    known_.clear();
  }

 private:
  struct X {
    void* (*open)(const char*);
    int (*close)(void*);
    unsigned char (*code)(void*, unsigned long);
    bool ok = false;
  };
  static const X& x() {
    static const X r = [] {
      X v{};
      Library lib("libX11.so.6");
      lib.bind(v.open, "XOpenDisplay");
      lib.bind(v.close, "XCloseDisplay");
      lib.bind(v.code, "XKeysymToKeycode");
      v.ok = lib.complete();
      return v;
    }();
    return r;
  }
  // tried_ is set before anything can fail, so without DISPLAY or libX11 the attempt is made once
  // and not again for each key.
  void open() {
    tried_ = true;
    const char* d = std::getenv("DISPLAY");
    if (d && *d && x().ok) dpy_ = x().open(d);
  }
  void* dpy_ = nullptr;
  bool tried_ = false;
  std::map<uint32_t, uint32_t> known_;
};

// A message owned.
struct Msg {
  DBusMessage* m = nullptr;
  Msg() = default;
  explicit Msg(DBusMessage* x) : m(x) {}
  Msg(const Msg&) = delete;
  Msg(Msg&& o) noexcept : m(std::exchange(o.m, nullptr)) {}
  // Swapping hands this object's old message to o, whose destructor releases it. Neither message
  // is released twice, and none is leaked.
  Msg& operator=(Msg&& o) noexcept {
    std::swap(m, o.m);
    return *this;
  }
  ~Msg() {
    if (m) dbus().msgUnref(m);
  }
};

// A connection owned: private, closed and released at the end.
struct Conn {
  DBusConnection* c = nullptr;
  Conn() = default;
  Conn(Conn&& o) noexcept : c(std::exchange(o.c, nullptr)) {}
  Conn& operator=(Conn&& o) noexcept {
    std::swap(c, o.c);
    return *this;
  }
  ~Conn() { reset(); }
  // A private connection has to be closed before its last reference is dropped; libdbus does not
  // close it by itself. Clearing c makes a second reset, or the destructor after one, do nothing.
  void reset() {
    if (!c) return;
    dbus().close(c);
    dbus().unref(c);
    c = nullptr;
  }
  // Gives -1 without a connection, or when libdbus has no descriptor to give. poll skips negative
  // descriptors, so run can put the result in its array as it is.
  int fd() const {
    int f = -1;
    return c && dbus().fd(c, &f) ? f : -1;
  }
};

// Text for the bus: libdbus refuses strings that are not UTF-8, and a build's output may be anything.
std::string utf8(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A continuation byte standing alone, such as 0x80, fits none of the patterns
    // and gives 0, which marks it as bad.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is bad, and so is a zero byte: the text goes to
    // libdbus as a C string, which would end there.
    bool good = n > 0 && i + n <= s.size() && c != 0;
    for (size_t k = 1; good && k < n; k++) good = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    // A bad byte costs one step and not the length it announced, so the text after it survives:
    // 0xC3 followed by "(" becomes the replacement and then "(".
    if (good) r.append(s, i, n), i += n;
    else r += "\xEF\xBF\xBD", i++;
  }
  return r;
}

// Writes a message's arguments.
struct Out {
  Iter it;
  // libdbus wants the address of the char pointer, not the pointer itself, and copies the text
  // while appending. The cleaned copy v therefore has to live only until the call returns.
  void str(const std::string& s, int type = 's') {
    std::string v = utf8(s);
    const char* p = v.c_str();
    dbus().appendBasic(&it, type, &p);
  }
  void obj(const std::string& p) { str(p, 'o'); }
  void i32(int32_t v) { dbus().appendBasic(&it, 'i', &v); }
  void u32(uint32_t v) { dbus().appendBasic(&it, 'u', &v); }
  void i16(int16_t v) { dbus().appendBasic(&it, 'n', &v); }
  void boolean(bool v) {
    // A D-Bus boolean is read as 32 bits, so the address of a one-byte bool would make the library
    // read past it.
    Bool b = v;
    dbus().appendBasic(&it, 'b', &b);
  }
  void dbl(double v) { dbus().appendBasic(&it, 'd', &v); }
  // Writes a container: f fills it through an iterator of its own, and the container is closed
  // before the parent is written again, as libdbus requires. sig is the signature of the contents
  // for arrays ('a') and variants ('v'), and null for structs ('r') and dictionary entries ('e'),
  // whose contents define it.
  template <class F>
  void box(int type, const char* sig, F&& f) {
    Out sub;
    dbus().openBox(&it, type, sig, &sub.it);
    f(sub);
    dbus().closeBox(&it, &sub.it);
  }
  void ref(const std::string& bus, const std::string& path) {
    box('r', nullptr, [&](Out& o) {
      o.str(bus);
      o.obj(path);
    });
  }
};

// The iterator points into the message without holding a reference, so the Msg that owns m must
// outlive the Out returned here.
Out writer(DBusMessage* m) {
  Out o;
  dbus().iterAppendInit(m, &o.it);
  return o;
}

// Reads a message's arguments, basic ones in order.
struct In {
  Iter it;
  // True while an argument is left to read. It turns false after the last one, and from then on
  // type() gives 0 and the readers give their fallbacks, so a call with too few arguments reads as
  // zeros and empty strings.
  bool any = false;
  explicit In(DBusMessage* m) { any = dbus().iterInit(m, &it); }
  In() = default;
  int type() { return any ? dbus().argType(&it) : 0; }
  // Reads the argument at the cursor and moves on. T must have the size of the type on the wire,
  // since getBasic writes through a bare pointer; the callers therefore check type() first.
  template <class T>
  T basic(T fallback) {
    if (!any) return fallback;
    T v = fallback;
    dbus().getBasic(&it, &v);
    any = dbus().next(&it);
    return v;
  }
  std::string str() {
    // An argument of another type gives an empty string and leaves the cursor where it is, so
    // later reads see that same argument. i32 and u32 act alike, with 0.
    int t = type();
    if (t != 's' && t != 'o') return {};
    return basic<const char*>("");
  }
  int32_t i32() { return type() == 'i' ? basic<int32_t>(0) : 0; }
  uint32_t u32() { return type() == 'u' ? basic<uint32_t>(0) : 0; }
  // Steps into the container at the cursor and moves this reader past it, so calling inner()
  // repeatedly walks the elements of an array. An empty container gives a reader whose type() is 0
  // from the start, which ends such a loop.
  In inner() {
    In r;
    if (!any) return r;
    dbus().recurse(&it, &r.it);
    r.any = dbus().argType(&r.it) != 0;
    any = dbus().next(&it);
    return r;
  }
};

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Prefix of the bridge's own object paths: "window" for node 0, "generation/index" for the other
// nodes and "note/number" for notifications. pathIn, nodeAt and notePath have to agree on these
// forms.
constexpr const char* kNodes = "/org/vessora/a11y/";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kKeysPath = "/org/a11y/atspi/registry/deviceeventcontroller";
constexpr const char* kKeys = "org.a11y.atspi.DeviceEventController";
// The reader answers a key at once; one that hangs must not keep the window's keys. Once
// it left one unanswered, keys are only told to it until it answers one within that time.
constexpr auto kKeyWait = std::chrono::milliseconds(1500);

// AT-SPI's numbers for roles and states (atspi-constants.h).
uint32_t atspiRole(Role r) {
  switch (r) {
    case Role::window: return 23;       // frame
    case Role::heading: return 83;
    case Role::label: return 29;
    case Role::button: return 43;       // push button
    case Role::checkBox: return 7;
    case Role::progressBar: return 42;
    case Role::panel: return 61;        // text
    case Role::list: return 31;
    case Role::listItem: return 32;
    case Role::link: return 88;
  }
  return 29;
}
// Has to name the same roles as atspiRole, fallback included: a reader may ask GetRole and
// GetRoleName about one node and should get matching answers.
const char* roleName(Role r) {
  switch (r) {
    case Role::window: return "frame";
    case Role::heading: return "heading";
    case Role::label: return "label";
    case Role::button: return "push button";
    case Role::checkBox: return "check box";
    case Role::progressBar: return "progress bar";
    case Role::panel: return "text";
    case Role::list: return "list";
    case Role::listItem: return "list item";
    case Role::link: return "link";
  }
  return "label";
}
// These are bit positions and not masks; states() turns them into the two 32-bit words that AT-SPI
// sends.
enum : int { sActive = 1, sBusy = 3, sChecked = 4, sDefunct = 6, sEnabled = 8, sFocusable = 11, sFocused = 12,
             sMultiLine = 17, sSensitive = 24, sShowing = 25, sVisible = 30, sCheckable = 41, sReadOnly = 43 };

// Two threads meet here. mu_ guards published_, presses_, keys_, verdicts_ and deaf_; the fields
// from session_ down to noteCount_ are used by the bridge's thread without a lock. The UI side
// leaves work in a queue and calls poke(); the bridge's side leaves results in a queue and calls
// wake_.
class Bridge final : public AccessBridge {
 public:
  Bridge(std::string title, std::function<void()> wake) : title_(std::move(title)), wake_(std::move(wake)) {
    // Neither end may block: poke() writes from the UI thread, and run reads until the pipe is
    // empty, which a blocking read would never report.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    thread_ = std::jthread([this](std::stop_token) { run(); });
  }
  ~Bridge() override {
    // The flag is set before the poke, so the thread finds it when it wakes. The pipe is closed
    // after the join because the thread polls it until then. A bus call under way can hold the
    // join up for its timeout of three seconds.
    stop_ = true;
    poke();
    if (thread_.joinable()) thread_.join();
    for (int f : pipe_)
      if (f >= 0) ::close(f);
  }
  bool listening() const override { return listening_.load(); }
  void publish(AccessTree tree, std::vector<AccessEvent> events) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      // Each tree keeps its own events: they name its nodes, which the next may have moved.
      published_.emplace_back(std::move(tree), std::move(events));
      // Beyond 64 waiting trees the oldest goes, together with its events. The newest stays, so
      // questions about nodes are still answered from the latest tree once the thread catches up.
      if (published_.size() > 64) published_.pop_front();  // a reader that stopped reading
    }
    poke();
  }
  std::vector<AccessPress> take() override {
    std::lock_guard<std::mutex> l(mu_);
    return std::exchange(presses_, {});
  }
  // Presses wait for the reader's answer; a release only tells it (the window acts on
  // none), and is sent without waiting: a reader busy with the press's command may be
  // waiting for the registry, which would wait for the reader.
  bool offerKey(AccessKey k) override {
    // The result is a promise to the window. True means it must hold the key until one answer for
    // it arrives through verdicts(); false means it may act at once, because the key is a release,
    // nobody listens or the reader is deaf.
    bool asked;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Tested under the lock that turn() holds while it switches off and clears keys_. A key thus
      // either enters the queue in time to be counted there, or is turned down here; none is left
      // held without an answer.
      if (!listening_) return false;
      asked = k.down && !deaf_;
      keys_.push_back({std::move(k), asked});
    }
    poke();
    return asked;
  }
  // Answers to the presses for which offerKey returned true, in the order they were offered. True
  // means the reader took the key, false that it is the window's to act on.
  std::vector<bool> verdicts() override {
    std::lock_guard<std::mutex> l(mu_);
    return std::exchange(verdicts_, {});
  }

 private:
  std::string title_;
  std::function<void()> wake_;
  int pipe_[2] = {-1, -1};
  std::atomic<bool> stop_{false}, listening_{false};
  std::mutex mu_;
  std::deque<std::pair<AccessTree, std::vector<AccessEvent>>> published_;  // not yet sent
  std::vector<AccessPress> presses_;
  struct Offered {
    AccessKey k;
    bool asked;  // the window holds it for the reader's answer
  };
  std::deque<Offered> keys_;     // offered, not yet sent to the registry
  std::vector<bool> verdicts_;   // answered, not yet taken
  bool deaf_ = false;            // the reader left a key unanswered and has not answered since
  // The bridge thread's own.
  Conn session_, bus_;
  // The tree that calls from the bus are answered from. flushTree replaces it as a published
  // tree's events go out, so it can lag behind the newest tree the UI has handed over.
  AccessTree tree_;
  std::string registry_ = "org.a11y.atspi.Registry", desktopPath_ = kRootPath;
  // Mirrors whether the accessibility bus is joined. turn() compares against it, so repeated
  // status signals that change nothing cost no reconnect.
  bool on_ = false;
  uint32_t keySent_ = 0;  // the serial of the key call awaiting its answer; 0: none
  std::chrono::steady_clock::time_point keyDue_;
  // Key calls sent while the reader is deaf, and the one it left unanswered: when each was sent.
  std::deque<std::pair<uint32_t, std::chrono::steady_clock::time_point>> unwaited_;
  KeyCodes codes_;
  bool heardKnown_ = false, heard_ = false;               // a client listens for announcements
  std::deque<std::pair<uint32_t, std::string>> notes_;  // the last announcements, as notifications
  // Goes on counting when turn() empties notes_, so a notification after a rejoin does not take
  // the path of an earlier one.
  uint32_t noteCount_ = 0;
  std::jthread thread_;  // last: it starts once everything it uses is made

  // Wakes the bridge's thread out of poll. The result of the write is ignored on purpose: a full
  // pipe already holds bytes that will wake it, and the byte itself carries no meaning.
  void poke() {
    if (pipe_[1] >= 0) {
      char c = 1;
      (void)!::write(pipe_[1], &c, 1);
    }
  }

  // Opens and registers a private connection; the result is empty when either step fails.
  // Registering gives the connection its unique name, which Embed and the node references need
  // later.
  static Conn openBus(const std::string& address) {
    Conn c;
    DBusError e;
    dbus().errorInit(&e);
    c.c = dbus().open(address.c_str(), &e);
    if (c.c && !dbus().registerBus(c.c, &e)) c.reset();
    // Turns off libdbus's option of ending the whole process when a bus connection drops. Losing
    // the bus must not take the window with it; run looks at the result of readWrite instead.
    if (c.c) dbus().setExit(c.c, 0);
    dbus().errorFree(&e);
    return c;
  }

  // A call answered within a few seconds on this thread; empty when it was not.
  static Msg ask(DBusConnection* c, DBusMessage* m) {
    // The caller keeps ownership of m, and the details of an error are dropped: callers learn only
    // that there is no reply. The wait blocks this thread for up to 3000 ms, and messages that
    // arrive meanwhile stay queued until drain() takes them.
    DBusError e;
    dbus().errorInit(&e);
    Msg r(dbus().call(c, m, 3000, &e));
    dbus().errorFree(&e);
    return r;
  }

  // Whether an assistive technology is on: org.a11y.Status's IsEnabled or ScreenReaderEnabled.
  bool statusOn() {
    bool on = false;
    // Either property is enough. One that is missing, fails or has the wrong type counts as off,
    // and the loop still asks for the other.
    for (const char* prop : {"IsEnabled", "ScreenReaderEnabled"}) {
      Msg m(dbus().newCall("org.a11y.Bus", "/org/a11y/bus", kProps, "Get"));
      Out o = writer(m.m);
      o.str("org.a11y.Status");
      o.str(prop);
      Msg r = ask(session_.c, m.m);
      if (!r.m || dbus().type(r.m) != 2) continue;
      In in(r.m);
      // Properties.Get wraps its result in a variant, so the boolean is one level down, reached
      // through inner().
      if (in.type() != 'v') continue;
      In v = in.inner();
      if (v.type() == 'b' && v.basic<Bool>(0)) on = true;
    }
    return on;
  }

  void run() {
    if (!dbus().ok) return;
    std::string address;
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) address = a;
    else if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d && ::access((std::string(d) + "/bus").c_str(), F_OK) == 0)
      address = "unix:path=" + std::string(d) + "/bus";
    if (address.empty()) return;  // never the X11 autolaunch: it would start a bus of its own
    session_ = openBus(address);
    if (!session_.c) return;
    // Both matches are added before the first statusOn(), so a change that happens between the two
    // still arrives as a signal. With a null error, addMatch does not wait for the bus, hence the
    // flush after them.
    dbus().addMatch(session_.c, "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='/org/a11y/bus'", nullptr);
    dbus().addMatch(session_.c, "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.a11y.Bus'", nullptr);
    dbus().flush(session_.c);
    turn(statusOn());
    // Each round first handles what has come, then sends what is waiting, then sleeps. drain()
    // goes before poll because messages libdbus has already read no longer make the descriptor
    // ready.
    while (!stop_) {
      drain();
      if (bus_.c) flushTree();
      if (bus_.c) sendKey();
      int wait = -1;
      if (keySent_) {
        // Rounded up so that poll does not time out ahead of the deadline: with 0.4 ms left,
        // rounding down would give 0 and call the reader deaf early. A deadline already past gives
        // 0, and poll then still reports a reply that is waiting before it reports a timeout.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(keyDue_ - std::chrono::steady_clock::now()).count();
        wait = static_cast<int>(std::max<long long>(left, 0));
      }
      pollfd fds[3] = {{pipe_[0], POLLIN, 0}, {session_.fd(), POLLIN, 0}, {bus_.fd(), POLLIN, 0}};
      int ready = ::poll(fds, bus_.c ? 3 : 2, wait);
      if (ready == 0 && keySent_) deafen();  // the reader did not answer in time: the key is the window's
      // Covers a timeout and an interrupted poll alike; the revents of neither are worth reading,
      // and the next round computes the wait anew.
      if (ready <= 0) continue;
      if (fds[0].revents) {
        char buf[64];
        // Empties the pipe, so that many pokes lead to one round. The queues are read in full
        // under their lock, and the number of bytes does not matter.
        while (::read(pipe_[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[1].revents && !dbus().readWrite(session_.c, 0)) return;  // the session bus went
      // Losing the accessibility bus is treated as switching off: held keys go back to the window,
      // and since on_ turns false, a later status signal can join again.
      if (bus_.c && fds[2].revents && !dbus().readWrite(bus_.c, 0)) turn(false);
    }
  }

  // Handles every message read so far: blocking calls may have queued some on the way.
  void drain() {
    bool check = false;
    for (;;) {
      Msg m{dbus().pop(session_.c)};
      if (!m.m) break;
      // The content of a session signal is not looked at: it merely asks for the status to be read
      // afresh, once for the whole batch however many signals came.
      if (dbus().type(m.m) == kSignal) check = true;
    }
    if (check) turn(statusOn());
    while (bus_.c) {
      Msg m{dbus().pop(bus_.c)};
      if (!m.m) break;
      int t = dbus().type(m.m);
      if (t == kCall) answer(m.m);
      else if (t == kSignal) heardKnown_ = false;  // a client of the registry listens for more, or less
      else if ((t == kReturn || t == kError) && keySent_ && dbus().replySerial(m.m) == keySent_) {
        In in(m.m);
        // The reader has the key only if the registry returned true. An error, a false or a reply
        // of another type leaves the key to the window.
        answerKey(t == kReturn && in.type() == 'b' && in.basic<Bool>(0));
      } else if (t == kReturn || t == kError) {
        heardAgain(dbus().replySerial(m.m));
      }
    }
    if (bus_.c) dbus().flush(bus_.c);
  }

  // Joins or leaves the accessibility bus.
  void turn(bool on) {
    if (on == on_) return;
    on_ = on;
    if (!on) {
      // Closing comes first; codes_ then gives up its X connection, and the verdicts below settle
      // what the closed bus can no longer answer.
      bus_.reset();
      codes_.close();
      {
        // Keys offered and not yet answered are the window's.
        std::lock_guard<std::mutex> l(mu_);
        listening_ = false;
        // Each press the window still holds gets a false, so its count of held keys comes out
        // even. With one key sent and awaiting its answer, two presses queued and one release
        // queued, three are added: the release was never held.
        size_t waiting = static_cast<size_t>(std::count_if(keys_.begin(), keys_.end(), [](const Offered& o) { return o.asked; }));
        verdicts_.insert(verdicts_.end(), waiting + (keySent_ ? 1 : 0), false);
        keys_.clear();
        keySent_ = 0;
        deaf_ = false;
        unwaited_.clear();
      }
      if (wake_) wake_();
      return;
    }
    Msg m(dbus().newCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    Msg r = ask(session_.c, m.m);
    In in(r.m ? r.m : nullptr);
    std::string address = r.m ? in.str() : "";
    if (!address.empty()) bus_ = openBus(address);
    if (!bus_.c) {
      plat::note("accessibility: the accessibility bus cannot be reached");
      // Back to off, so that the next status signal tries again; with on_ left true, the test at
      // the top would turn it away.
      on_ = false;
      return;
    }
    // The window joins the registry's desktop as an application.
    Msg e(dbus().newCall(registry_.c_str(), kRootPath, "org.a11y.atspi.Socket", "Embed"));
    Out o = writer(e.m);
    // Hands the registry this connection's unique name and the path of its root object. The reply
    // names the desktop object, which parentRef later gives as the application's parent.
    o.ref(dbus().uniqueName(bus_.c), kRootPath);
    Msg er = ask(bus_.c, e.m);
    if (er.m && dbus().type(er.m) == 2) {
      In ein(er.m);
      In ref = ein.inner();
      registry_ = ref.str();
      desktopPath_ = ref.str();
    }
    dbus().addMatch(bus_.c, "type='signal',interface='org.a11y.atspi.Registry'", nullptr);
    heardKnown_ = false;
    notes_.clear();
    // An empty tree marks the start of a session: send() takes it as the first screen and reports
    // the window as activated.
    tree_ = {};
    {
      // Clearing old trees and starting to listen happen under one lock, so a tree built in answer
      // to the wake below cannot be among those thrown away.
      std::lock_guard<std::mutex> l(mu_);
      published_.clear();  // trees of an earlier time on, if any came late
      listening_ = true;
    }
    if (wake_) wake_();  // the application builds its first tree now
  }

  // Sends what the UI thread published, tree by tree: its events as AT-SPI signals.
  void flushTree() {
    std::deque<std::pair<AccessTree, std::vector<AccessEvent>>> trees;
    {
      std::lock_guard<std::mutex> l(mu_);
      // The whole queue is taken in one step and sent without the lock, because sending may ask
      // the registry something and wait; the UI thread must not wait along with it.
      trees = std::exchange(published_, {});
    }
    for (auto& [t, evs] : trees) {
      // The new tree is put in place before its events go out: their node numbers refer to it, and
      // a reader that asks back about a node must find it there. The old tree is kept for the
      // removals.
      AccessTree was = std::exchange(tree_, std::move(t));
      send(was, evs);
    }
    if (!trees.empty()) dbus().flush(bus_.c);
  }
  void send(const AccessTree& was, const std::vector<AccessEvent>& evs) {
    bool first = was.nodes.empty();
    for (auto& e : evs) {
      // An event whose node is not in its tree is skipped, since its path would name nothing.
      if (e.node < 0 || static_cast<size_t>(e.node) >= tree_.nodes.size()) continue;
      std::string p = pathOf(e.node);
      const AccessNode& n = tree_.nodes[static_cast<size_t>(e.node)];
      switch (e.kind) {
        // Removed children are named from the old tree, so their paths carry its generation. With
        // four old nodes the countdown visits 3, 2 and 1 and leaves out 0, the window, which
        // stays; an empty old tree gives no round at all.
        case AccessEvent::screen:
          // The window's children are new: the old ones went, these came.
          for (size_t i = was.nodes.size(); i-- > 1;)
            if (was.nodes[i].parent == 0) signal(pathOf(0), "Object", "ChildrenChanged", "remove", static_cast<int>(i), 0, refTo(was, static_cast<int>(i)));
          for (size_t i = 1; i < tree_.nodes.size(); i++)
            if (tree_.nodes[i].parent == 0) signal(pathOf(0), "Object", "ChildrenChanged", "add", static_cast<int>(i), 0, refTo(tree_, static_cast<int>(i)));
          if (!e.text.empty()) {
            if (first) signal(pathOf(0), "Window", "Activate", "", 0, 0, e.text);
            signal(pathOf(0), "Object", "StateChanged", "active", 1, 0, 0);
            announce(e.text);
          }
          break;
        case AccessEvent::focus: signal(p, "Object", "StateChanged", "focused", 1, 0, 0); break;
        case AccessEvent::checked: signal(p, "Object", "StateChanged", "checked", n.checked ? 1 : 0, 0, 0); break;
        // AT-SPI keeps these as separate states, and a reader may follow just one of them, so each
        // is reported even where it has not changed.
        case AccessEvent::enabled:
          signal(p, "Object", "StateChanged", "enabled", n.enabled ? 1 : 0, 0, 0);
          signal(p, "Object", "StateChanged", "sensitive", n.enabled ? 1 : 0, 0, 0);
          signal(p, "Object", "StateChanged", "focusable", n.focusable ? 1 : 0, 0, 0);
          break;
        case AccessEvent::busy: signal(p, "Object", "StateChanged", "busy", n.busy ? 1 : 0, 0, 0); break;
        case AccessEvent::value: signal(p, "Object", "PropertyChange", "accessible-value", 0, 0, n.value); break;
        case AccessEvent::name: signal(p, "Object", "PropertyChange", "accessible-name", 0, 0, n.name); break;
        case AccessEvent::announce: announce(e.text); break;
      }
    }
  }

  // Sends the registry the next key offered, one at a time so that answers come in order.
  void sendKey() {
    // Runs until a key is awaiting its answer or the queue is empty. Say A is awaited with B and C
    // queued: when A times out it gets false, and the next call sends B and C without waiting and
    // gives each its false, so the verdicts still come as A, B, C.
    while (!keySent_) {
      Offered o;
      bool wait;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (keys_.empty()) return;
        o = std::move(keys_.front());
        keys_.pop_front();
        // deaf_ is read again here because the reader may have gone deaf after offerKey promised
        // the window an answer.
        wait = o.asked && !deaf_;
      }
      uint32_t serial = sendKey(o.k);
      if (wait && serial) {
        keySent_ = serial;
        keyDue_ = std::chrono::steady_clock::now() + kKeyWait;
        continue;
      }
      // Told only: a key asked before the reader went deaf is the window's now, unwaited.
      if (serial && o.k.down) unwaited(serial);
      if (o.asked) answerKey(false, true);
    }
  }
  // Sends a key to the registry; the call's serial, 0 when it was not sent.
  uint32_t sendKey(const AccessKey& k) {
    // A press uses the call that reports whether a listener took the key; a release uses the one
    // that just tells them.
    Msg m(dbus().newCall(registry_.c_str(), kKeysPath, kKeys, k.down ? "NotifyListenersSync" : "NotifyListenersAsync"));
    Out o = writer(m.m);
    // The registry reads the key's code and modifiers as 16-bit numbers and refuses the
    // 32-bit ones its own interface description names.
    o.box('r', nullptr, [&](Out& e) {
      e.u32(k.down ? 0 : 1);  // pressed, released
      e.i32(static_cast<int32_t>(k.sym));
      e.i16(static_cast<int16_t>(codes_.of(k.sym)));
      e.i16(static_cast<int16_t>(k.mods));
      e.i32(static_cast<int32_t>(k.time));
      e.str(k.name);
      e.boolean(k.typed);
    });
    uint32_t serial = 0;
    bool sent = dbus().send(bus_.c, m.m, &serial) && serial != 0;
    // Sent out at once and not with the next batch, since the time allowed for the answer starts
    // to run as soon as the serial is returned.
    dbus().flush(bus_.c);
    return sent ? serial : 0;
  }
  void unwaited(uint32_t serial, std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now()) {
    // Remembers when the call was sent, so heardAgain can tell a prompt answer from a late one.
    // The list is held to 64, as a reader that hangs may never answer any of them.
    unwaited_.emplace_back(serial, sent);
    if (unwaited_.size() > 64) unwaited_.pop_front();
  }
  // The key awaited went unanswered: it is the window's, and so are the keys after it,
  // without a wait, until the reader answers again.
  void deafen() {
    // The time of sending is worked out from the deadline. Recorded as sent now, an answer 1700 ms
    // after the key would look 200 ms old and end the deafness; measured from the real start it is
    // over 1500 ms and counts as late. This has to come before answerKey, which clears keySent_.
    unwaited(keySent_, keyDue_ - kKeyWait);
    {
      std::lock_guard<std::mutex> l(mu_);
      deaf_ = true;
    }
    answerKey(false);
  }
  // An answer to a key not waited for: one that came in time says the reader listens
  // again (a late one only that it is slow).
  void heardAgain(uint32_t serial) {
    // A serial not in the list belongs to no key, such as the reply to some other call, and is
    // ignored.
    auto it = std::find_if(unwaited_.begin(), unwaited_.end(), [&](auto& u) { return u.first == serial; });
    if (it == unwaited_.end()) return;
    bool inTime = std::chrono::steady_clock::now() - it->second < kKeyWait;
    unwaited_.erase(it);
    if (!inTime) return;
    // One prompt answer settles the matter, so the other calls are forgotten; their replies, if
    // they still come, find no entry and change nothing.
    unwaited_.clear();
    std::lock_guard<std::mutex> l(mu_);
    deaf_ = false;
  }
  void answerKey(bool taken, bool unsent = false) {
    // Without a key awaited there is nothing to answer, and an extra verdict would shift all later
    // ones to the wrong keys. unsent is for a press the window holds that was not waited for.
    if (!keySent_ && !unsent) return;
    keySent_ = 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      verdicts_.push_back(taken);
    }
    if (wake_) wake_();
  }

  void announce(const std::string& text) {
    if (announcementsHeard()) return signal(pathOf(0), "Object", "Announcement", "", 1 /* polite */, 0, text);
    // Readers that predate announcements speak a notification as it shows. Each is one at
    // a path of its own: a reader drops an event that a newer one of its source replaces.
    notes_.emplace_back(++noteCount_, text);
    // The last eight stay answerable, because a reader gets only the signal and then comes back to
    // ask for the text. Older ones become unknown objects.
    if (notes_.size() > 8) notes_.pop_front();
    signal(notePath(noteCount_), "Object", "StateChanged", "showing", 1, 0, 0);
  }
  static std::string notePath(uint32_t n) { return std::string(kNodes) + "note/" + std::to_string(n); }
  // The pointer leads into notes_, so it holds only until the next announcement changes that list;
  // answerNote uses it up within the same call.
  const std::string* noteAt(const std::string& p) const {
    for (auto& [n, text] : notes_)
      if (p == notePath(n)) return &text;
    return nullptr;
  }

  // Whether a client of the registry listens for announcements; asked again when one
  // starts or stops listening for something.
  bool announcementsHeard() {
    if (heardKnown_) return heard_;
    // Marked as known before asking, so a failed call counts as nobody listening and is not
    // repeated for each announcement. A signal from the registry clears the mark.
    heardKnown_ = true;
    heard_ = false;
    Msg m(dbus().newCall(registry_.c_str(), "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "GetRegisteredEvents"));
    Msg r = ask(bus_.c, m.m);
    if (!r.m || dbus().type(r.m) != kReturn) return heard_;
    In in(r.m);
    for (In list = in.inner(); list.type() == 'r';) {
      In e = list.inner();
      e.str();  // who listens
      std::string ev = e.str();
      // Event names come in various spellings: "Object:Announcement:" is lowered and loses its
      // last colon to become "object:announcement". A bare "object" or an empty name covers the
      // whole family and counts as well.
      for (char& c : ev) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      while (ev.ends_with(':')) ev.pop_back();
      if (ev.empty() || ev == "object" || ev == "object:announcement") heard_ = true;
    }
    return heard_;
  }

  // A notification answers for itself: its text, its window, showing.
  void answerNote(DBusMessage* call, const std::string& iface, const std::string& member, const std::string& text, In& in) {
    // Writes the named property as a variant and returns true; for an unknown name it writes
    // nothing and returns false, which Get turns into an error.
    auto value = [&](const std::string& name, Out& o) {
      if (name == "Name") return o.box('v', "s", [&](Out& x) { x.str(text); }), true;
      if (name == "Description" || name == "Locale" || name == "AccessibleId") return o.box('v', "s", [](Out& x) { x.str(""); }), true;
      if (name == "ChildCount") return o.box('v', "i", [](Out& x) { x.i32(0); }), true;
      // The window is the parent, or the application while there is no tree and so no window to
      // name.
      if (name == "Parent") return o.box('v', "(so)", [&](Out& x) { refOf(x, tree_.nodes.empty() ? -1 : 0); }), true;
      return false;
    };
    if (iface == kProps && member == "Get") {
      std::string want = in.str(), name = in.str();
      Msg r(dbus().newReturn(call));
      Out o = writer(r.m);
      if (want != kAccessible || !value(name, o)) return refuse(call, "org.freedesktop.DBus.Error.UnknownProperty", name);
      dbus().send(bus_.c, r.m, nullptr);
      return;
    }
    if (iface == kProps && member == "GetAll") {
      bool mine = in.str() == kAccessible;
      return reply(call, [&](Out& o) {
        o.box('a', "{sv}", [&](Out& a) {
          for (const char* name : {"Name", "Description", "Locale", "AccessibleId", "ChildCount", "Parent"})
            if (mine) a.box('e', nullptr, [&](Out& e) { e.str(name), (void)value(name, e); });
        });
      });
    }
    if (iface == kAccessible) {
      if (member == "GetChildren") return reply(call, [](Out& o) { o.box('a', "(so)", [](Out&) {}); });
      // The notification is not among the window's children as childrenOf lists them, so it has no
      // position to give.
      if (member == "GetIndexInParent") return reply(call, [](Out& o) { o.i32(-1); });
      if (member == "GetRole") return reply(call, [](Out& o) { o.u32(101); });  // notification
      if (member == "GetRoleName" || member == "GetLocalizedRoleName") return reply(call, [](Out& o) { o.str("notification"); });
      if (member == "GetState")
        return reply(call, [](Out& o) { o.box('a', "u", [](Out& a) { a.u32(1u << sShowing | 1u << sVisible), a.u32(0); }); });
      if (member == "GetAttributes") return reply(call, [](Out& o) { o.box('a', "{ss}", [](Out&) {}); });
      if (member == "GetRelationSet") return reply(call, [](Out& o) { o.box('a', "(ua(so))", [](Out&) {}); });
      if (member == "GetApplication") return reply(call, [&](Out& o) { refOf(o, -1); });
      if (member == "GetInterfaces") return reply(call, [](Out& o) { o.box('a', "s", [](Out& a) { a.str(kAccessible); }); });
    }
    refuse(call, "org.freedesktop.DBus.Error.UnknownMethod", iface + "." + member + " is not answered here");
  }

  struct Ref {
    std::string bus, path;
  };
  // Takes the tree as an argument because a node that went away has to be named by the generation
  // it belonged to.
  Ref refTo(const AccessTree& t, int i) const { return {dbus().uniqueName(bus_.c), pathIn(t, i)}; }

  // An event: kind, two numbers, a value, and no properties.
  template <class V>
  void signal(const std::string& path, const char* family, const char* member, const char* kind, int d1, int d2, const V& v) {
    std::string iface = std::string("org.a11y.atspi.Event.") + family;
    Msg m(dbus().newSignal(path.c_str(), iface.c_str(), member));
    Out o = writer(m.m);
    o.str(kind);
    o.i32(d1);
    o.i32(d2);
    // The type of v picks the variant's signature at compile time: a progress value goes out as
    // "d", a name as "s", a child as "(so)" and whatever else as an integer.
    if constexpr (std::is_same_v<V, Ref>) o.box('v', "(so)", [&](Out& x) { x.ref(v.bus, v.path); });
    else if constexpr (std::is_same_v<V, std::string>) o.box('v', "s", [&](Out& x) { x.str(v); });
    else if constexpr (std::is_same_v<V, double>) o.box('v', "d", [&](Out& x) { x.dbl(v); });
    else o.box('v', "i", [&](Out& x) { x.i32(v); });
    o.box('a', "{sv}", [](Out&) {});
    dbus().send(bus_.c, m.m, nullptr);
  }

  // The window keeps one path through all trees, while other nodes carry their tree's generation:
  // node 3 of generation 7 is "/org/vessora/a11y/7/3". A path kept from another generation thus
  // cannot be mistaken for a current node.
  static std::string pathIn(const AccessTree& t, int i) {
    if (i == 0) return std::string(kNodes) + "window";
    return std::string(kNodes) + std::to_string(t.generation) + "/" + std::to_string(i);
  }
  std::string pathOf(int i) const { return pathIn(tree_, i); }

  // The node a path names in the tree shown: -1 the application, -2 none (gone or unknown).
  int nodeAt(const std::string& p) const {
    if (p == kRootPath) return -1;
    if (p == std::string(kNodes) + "window") return tree_.nodes.empty() ? -2 : 0;
    std::string pre = std::string(kNodes) + std::to_string(tree_.generation) + "/";
    if (!p.starts_with(pre)) return -2;
    char* end;
    long i = std::strtol(p.c_str() + pre.size(), &end, 10);
    // The whole rest of the path must be a number within the tree: "7/3x" fails on what follows
    // the digits, and "7/0" because the window answers only at its own path.
    return *end == 0 && i > 0 && static_cast<size_t>(i) < tree_.nodes.size() ? static_cast<int>(i) : -2;
  }
  std::vector<int> childrenOf(int i) const {
    std::vector<int> r;
    if (i == -1) {
      if (!tree_.nodes.empty()) r.push_back(0);
      return r;
    }
    // Starts at 1, as the window is the application's child and no node's. The order of nodes in
    // the tree is the order of children that GetChildAtIndex and GetIndexInParent count by.
    for (size_t k = 1; k < tree_.nodes.size(); k++)
      if (tree_.nodes[k].parent == i) r.push_back(static_cast<int>(k));
    return r;
  }
  void refOf(Out& o, int i) const {
    if (i == -1) o.ref(dbus().uniqueName(bus_.c), kRootPath);
    else o.ref(dbus().uniqueName(bus_.c), pathOf(i));
  }
  // The application hangs under the registry's desktop, the window under the application, and
  // other nodes under the parent their tree names.
  void parentRef(Out& o, int i) const {
    if (i == -1) o.ref(registry_, desktopPath_);
    else refOf(o, i == 0 ? -1 : tree_.nodes[static_cast<size_t>(i)].parent);
  }
  std::vector<std::string> interfaces(int i) const {
    if (i == -1) return {kAccessible, kApplication};
    const AccessNode& n = tree_.nodes[static_cast<size_t>(i)];
    std::vector<std::string> r{kAccessible, kComponent};
    if (n.region >= 0) r.push_back(kAction);
    if (n.role == Role::progressBar) r.push_back(kValue);
    if (n.role == Role::label || n.role == Role::heading || n.role == Role::panel) r.push_back(kText);
    return r;
  }
  std::string textOf(int i) const {
    const AccessNode& n = tree_.nodes[static_cast<size_t>(i)];
    // Cleaned here already, so the offsets and lengths counted on this text match the characters
    // the reader receives.
    return utf8(n.role == Role::panel ? n.text : n.name);
  }
  std::pair<uint32_t, uint32_t> states(int i) const {
    std::vector<int> s;
    if (i == -1) s = {};
    else if (i == -2) s = {sDefunct};
    else {
      const AccessNode& n = tree_.nodes[static_cast<size_t>(i)];
      s = {sShowing, sVisible};
      if (n.enabled) s.push_back(sEnabled), s.push_back(sSensitive);
      if (n.focusable) s.push_back(sFocusable);
      if (n.focused) s.push_back(sFocused);
      if (n.checkable) s.push_back(sCheckable);
      if (n.checked) s.push_back(sChecked);
      if (n.busy) s.push_back(sBusy);
      if (i == 0) s.push_back(sActive);
      if (n.role == Role::panel) s.push_back(sReadOnly), s.push_back(sMultiLine);
    }
    uint32_t lo = 0, hi = 0;
    // A state's number picks the word and the bit in it: 12 (focused) is bit 12 of the first, 41
    // (checkable) is bit 41 % 32 = 9 of the second.
    for (int b : s) (b < 32 ? lo : hi) |= 1u << (b % 32);
    return {lo, hi};
  }

  // Where characters a to b of node i's text are drawn: its lines share its height, the
  // characters of a line its width (the text is not measured here; a reader wants the line).
  std::array<int, 4> rangeBox(int i, int a, int b, uint32_t coords) const {
    const AccessNode& n = tree_.nodes[static_cast<size_t>(i)];
    int ox = coords == 0 ? tree_.originX : 0, oy = coords == 0 ? tree_.originY : 0;
    std::vector<std::pair<int, int>> lines;  // first character, count
    std::string t = textOf(i);
    int at = 0, from = 0;
    // Goes one step past the end so the last line is closed as well. An empty text still gives one
    // line of length 0, so the division by the number of lines below is never by zero.
    for (size_t k = 0, start = 0; k <= t.size(); k++)
      if (k == t.size() || t[k] == '\n') {
        int len = static_cast<int>(chars(t.substr(start, k - start)));
        lines.emplace_back(from, len);
        from += len + 1;
        start = k + 1;
      }
    for (size_t l = 0; l < lines.size(); l++)
      if (a >= lines[l].first) at = static_cast<int>(l);
    auto [first, len] = lines[static_cast<size_t>(at)];
    int lh = n.h / static_cast<int>(lines.size());
    int x0 = len > 0 ? n.w * std::clamp(a - first, 0, len) / len : 0;
    // For a node 400 wide and 60 high with lines of 4, 6 and 2 characters, character 7 lies in the
    // second line, which starts at 5. The lines are 20 high, x runs from 400 * 2 / 6 = 133 to 400
    // * 3 / 6 = 200, and a range running on into the next line is cut off at the right edge.
    int x1 = len > 0 ? n.w * std::clamp(b - first, 0, len) / len : n.w;
    return {n.x + ox + x0, n.y + oy + lh * at, std::max(1, x1 - x0), lh};
  }

  void reply(DBusMessage* call, const std::function<void(Out&)>& f) {
    Msg r(dbus().newReturn(call));
    Out o = writer(r.m);
    f(o);
    dbus().send(bus_.c, r.m, nullptr);
  }
  void refuse(DBusMessage* call, const char* name, const std::string& why) {
    Msg r(dbus().newError(call, name, why.c_str()));
    dbus().send(bus_.c, r.m, nullptr);
  }

  // One property of node i (or the application, -1), written into a variant.
  bool property(int i, const std::string& iface, const std::string& name, Out& o) {
    // Writes the property into o and returns true, or returns false with nothing written, so Get
    // can drop its reply and send an error instead. n is null for the application, which keeps it
    // out of the interfaces that nodes alone have.
    const AccessNode* n = i >= 0 ? &tree_.nodes[static_cast<size_t>(i)] : nullptr;
    auto s = [&](const std::string& v) { o.box('v', "s", [&](Out& x) { x.str(v); }); };
    auto in = [&](int32_t v) { o.box('v', "i", [&](Out& x) { x.i32(v); }); };
    auto d = [&](double v) { o.box('v', "d", [&](Out& x) { x.dbl(v); }); };
    if (iface == kAccessible) {
      if (name == "Name") return s(n ? n->name : title_), true;
      if (name == "Description") return s(n ? n->description : ""), true;
      if (name == "Locale") return s(""), true;
      if (name == "AccessibleId") return s(n ? n->regionName : ""), true;
      if (name == "ChildCount") return in(static_cast<int32_t>(childrenOf(i).size())), true;
      if (name == "Parent") return o.box('v', "(so)", [&](Out& x) { parentRef(x, i); }), true;
    } else if (iface == kApplication) {
      if (name == "ToolkitName") return s("vessora"), true;
      if (name == "Version") return s("1"), true;
      if (name == "AtspiVersion") return s("2.1"), true;
      if (name == "Id") return in(0), true;
    } else if (iface == kAction && n) {
      if (name == "NActions") return in(n->region >= 0 ? 1 : 0), true;
    } else if (iface == kValue && n) {
      if (name == "MinimumValue") return d(0), true;
      if (name == "MaximumValue") return d(100), true;
      if (name == "MinimumIncrement") return d(0), true;
      // A value below 0 is reported as 0, keeping within the minimum given above.
      if (name == "CurrentValue") return d(std::max(0.0, n->value)), true;
      if (name == "Text") return s(""), true;
    } else if (iface == kText && n) {
      if (name == "CharacterCount") return in(static_cast<int32_t>(chars(textOf(i)))), true;
      if (name == "CaretOffset") return in(0), true;
    }
    return false;
  }

  static size_t chars(const std::string& s) {
    size_t n = 0;
    // Counts the bytes that start a character and passes over continuation bytes (10xxxxxx), so a
    // letter of two bytes counts once.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  // The code points from a to b (b < 0: to the end) of s.
  static std::string slice(const std::string& s, int a, int b) {
    std::string r;
    int at = -1;
    for (size_t i = 0; i < s.size(); i++) {
      // at moves on only where a character starts, so continuation bytes follow their lead byte in
      // or out: from "aéb", 1 to 2 gives both bytes of "é" and nothing else.
      if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at++;
      if (at >= a && (b < 0 || at < b)) r += s[i];
    }
    return r;
  }

  void answer(DBusMessage* call) {
    std::string path = dbus().path(call) ? dbus().path(call) : "";
    std::string iface = dbus().iface(call) ? dbus().iface(call) : "";
    std::string member = dbus().member(call) ? dbus().member(call) : "";
    int i = nodeAt(path);
    // One reader serves the branches below, so arguments have to be taken in the order the method
    // declares them; an extra or skipped read shifts the rest.
    In in(call);
    // Notifications are looked up first, because nodeAt knows no note paths and would report them
    // as gone.
    if (const std::string* note = noteAt(path)) return answerNote(call, iface, member, *note, in);
    // Clients ask for the whole tree at once when the window joins; none is offered, so they
    // ask each node as they need it (nodes come and go with every screen).
    if (path == kCachePath && iface == "org.a11y.atspi.Cache" && member == "GetItems")
      return reply(call, [](Out& o) { o.box('a', "((so)(so)(so)iiassusau)", [](Out&) {}); });
    // A reader may still hold a path from an earlier screen. It is told that the object is defunct
    // when it asks for the state, and gets an error for anything else.
    if (i == -2) {
      if (iface == kAccessible && member == "GetState")
        return reply(call, [&](Out& o) { o.box('a', "u", [&](Out& a) { auto [lo, hi] = states(-2); a.u32(lo), a.u32(hi); }); });
      return refuse(call, "org.freedesktop.DBus.Error.UnknownObject", "no such object: " + path);
    }
    if (iface == kProps) {
      std::string want = in.str();
      if (member == "Get") {
        std::string name = in.str();
        Msg r(dbus().newReturn(call));
        Out o = writer(r.m);
        // Returning here drops the half-made reply, which its Msg releases, and the call gets the
        // error as its single answer.
        if (!property(i, want, name, o)) return refuse(call, "org.freedesktop.DBus.Error.UnknownProperty", name);
        dbus().send(bus_.c, r.m, nullptr);
        return;
      }
      if (member == "GetAll") {
        static const std::vector<std::pair<std::string, std::vector<const char*>>> names{
            {kAccessible, {"Name", "Description", "Locale", "AccessibleId", "ChildCount", "Parent"}},
            {kApplication, {"ToolkitName", "Version", "AtspiVersion", "Id"}},
            {kAction, {"NActions"}},
            {kValue, {"MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue", "Text"}},
            {kText, {"CharacterCount", "CaretOffset"}}};
        // Keeps GetAll to interfaces that fit the object: a node has no Application properties,
        // and the application has none of the node ones. Otherwise the dictionary comes back
        // empty.
        bool mine = i >= 0 ? want != kApplication : want == kAccessible || want == kApplication;
        return reply(call, [&](Out& o) {
          o.box('a', "{sv}", [&](Out& a) {
            for (auto& [of, list] : names)
              if (mine && of == want)
                for (const char* name : list)
                  a.box('e', nullptr, [&](Out& e) {
                    e.str(name);
                    (void)property(i, want, name, e);
                  });
          });
        });
      }
      if (member == "Set") return reply(call, [](Out&) {});
    }
    if (iface == kApplication && member == "GetLocale") return reply(call, [](Out& o) { o.str(""); });
    if (iface == kAccessible) {
      if (member == "GetChildren")
        return reply(call, [&](Out& o) { o.box('a', "(so)", [&](Out& a) { for (int c : childrenOf(i)) refOf(a, c); }); });
      if (member == "GetChildAtIndex") {
        auto kids = childrenOf(i);
        int32_t k = in.i32();
        if (k < 0 || static_cast<size_t>(k) >= kids.size()) return refuse(call, "org.freedesktop.DBus.Error.InvalidArgs", "no such child");
        return reply(call, [&](Out& o) { refOf(o, kids[static_cast<size_t>(k)]); });
      }
      if (member == "GetIndexInParent") {
        int at = 0;
        // The window's siblings are the application's children, which gives it position 0; the
        // application itself is answered with -1 below.
        auto kids = childrenOf(i <= 0 ? -1 : tree_.nodes[static_cast<size_t>(i)].parent);
        for (size_t k = 0; k < kids.size(); k++)
          if (kids[k] == i) at = static_cast<int>(k);
        return reply(call, [&](Out& o) { o.i32(i == -1 ? -1 : at); });
      }
      if (member == "GetRole") return reply(call, [&](Out& o) { o.u32(i == -1 ? 75 : atspiRole(tree_.nodes[static_cast<size_t>(i)].role)); });
      if (member == "GetRoleName" || member == "GetLocalizedRoleName")
        return reply(call, [&](Out& o) { o.str(i == -1 ? "application" : roleName(tree_.nodes[static_cast<size_t>(i)].role)); });
      if (member == "GetState")
        return reply(call, [&](Out& o) { o.box('a', "u", [&](Out& a) { auto [lo, hi] = states(i); a.u32(lo), a.u32(hi); }); });
      if (member == "GetAttributes") return reply(call, [](Out& o) { o.box('a', "{ss}", [](Out&) {}); });
      if (member == "GetRelationSet") return reply(call, [](Out& o) { o.box('a', "(ua(so))", [](Out&) {}); });
      if (member == "GetApplication") return reply(call, [&](Out& o) { refOf(o, -1); });
      if (member == "GetInterfaces")
        return reply(call, [&](Out& o) { o.box('a', "s", [&](Out& a) { for (auto& s : interfaces(i)) a.str(s); }); });
    }
    if (i >= 0 && iface == kComponent) {
      const AccessNode& n = tree_.nodes[static_cast<size_t>(i)];
      auto origin = [&](uint32_t coords) {
        // Node positions are relative to the window. Coordinate type 0 means the screen, so the
        // window's origin is added; other types get the positions as they are.
        return coords == 0 ? std::pair{tree_.originX, tree_.originY} : std::pair{0, 0};
      };
      if (member == "GetExtents") {
        auto [ox, oy] = origin(in.u32());
        return reply(call, [&](Out& o) { o.box('r', nullptr, [&](Out& b) { b.i32(n.x + ox), b.i32(n.y + oy), b.i32(n.w), b.i32(n.h); }); });
      }
      if (member == "GetPosition") {
        auto [ox, oy] = origin(in.u32());
        return reply(call, [&](Out& o) { o.i32(n.x + ox), o.i32(n.y + oy); });
      }
      if (member == "GetSize") return reply(call, [&](Out& o) { o.i32(n.w), o.i32(n.h); });
      if (member == "Contains") {
        int x = in.i32(), y = in.i32();
        auto [ox, oy] = origin(in.u32());
        // The right and bottom edges are outside: a node at x 10 with width 5 contains 10 to 14
        // and not 15, so neighbours that touch do not both claim a point.
        bool inside = x >= n.x + ox && x < n.x + ox + n.w && y >= n.y + oy && y < n.y + oy + n.h;
        return reply(call, [&](Out& o) { o.boolean(inside); });
      }
      if (member == "GetAccessibleAtPoint") {
        int x = in.i32(), y = in.i32();
        auto [ox, oy] = origin(in.u32());
        int hit = -2;
        // Looks at direct children and goes on after a hit, so where two overlap the later one in
        // the tree wins. With no hit, the reader gets AT-SPI's null reference and not an error.
        for (int c : childrenOf(i)) {
          const AccessNode& k = tree_.nodes[static_cast<size_t>(c)];
          if (x >= k.x + ox && x < k.x + ox + k.w && y >= k.y + oy && y < k.y + oy + k.h) hit = c;
        }
        return reply(call, [&](Out& o) {
          if (hit >= 0) refOf(o, hit);
          else o.ref("", "/org/a11y/atspi/null");
        });
      }
      if (member == "GetLayer") return reply(call, [&](Out& o) { o.u32(i == 0 ? 7 : 3); });
      if (member == "GetMDIZOrder") return reply(call, [](Out& o) { o.i16(0); });
      if (member == "GetAlpha") return reply(call, [](Out& o) { o.dbl(1); });
      if (member == "GrabFocus") {
        // True says that the request was passed on, not that the focus has moved: the window acts
        // when it calls take(), and the change comes back later as a focus event.
        bool can = n.focusable && n.region >= 0;
        if (can) request(AccessPress{n.region, n.regionName, true});
        return reply(call, [&](Out& o) { o.boolean(can); });
      }
    }
    if (i >= 0 && iface == kAction) {
      const AccessNode& n = tree_.nodes[static_cast<size_t>(i)];
      const char* verb = n.role == Role::checkBox ? "toggle" : "click";
      if (member == "GetName" || member == "GetLocalizedName") return reply(call, [&](Out& o) { o.str(n.region >= 0 ? verb : ""); });
      if (member == "GetDescription" || member == "GetKeyBinding") return reply(call, [](Out& o) { o.str(""); });
      if (member == "GetActions")
        return reply(call, [&](Out& o) {
          o.box('a', "(sss)", [&](Out& a) {
            if (n.region >= 0) a.box('r', nullptr, [&](Out& t) { t.str(verb), t.str(verb), t.str(""); });
          });
        });
      if (member == "DoAction") {
        // The one action has index 0, and a disabled node refuses it. As with GrabFocus, the reply
        // goes out before the window has acted.
        bool can = n.region >= 0 && n.enabled && in.i32() == 0;
        if (can) request(AccessPress{n.region, n.regionName, false});
        return reply(call, [&](Out& o) { o.boolean(can); });
      }
    }
    if (i >= 0 && iface == kValue && member == "SetCurrentValue") return reply(call, [](Out&) {});
    if (i >= 0 && iface == kText) {
      std::string t = textOf(i);
      if (member == "GetText") {
        int a = in.i32(), b = in.i32();
        return reply(call, [&](Out& o) { o.str(slice(t, a, b)); });
      }
      if (member == "GetCharacterAtOffset") {
        std::string c = slice(t, in.i32(), -1);
        int32_t cp = 0;
        if (!c.empty()) {
          unsigned char c0 = static_cast<unsigned char>(c[0]);
          int n = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
          // The mask strips the length marks from the lead byte, and the loop adds six bits for
          // each byte after it: for "é", 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9. An offset
          // past the end gives 0.
          cp = n == 1 ? c0 : c0 & (0x7F >> n);
          for (int k = 1; k < n && k < static_cast<int>(c.size()); k++) cp = (cp << 6) | (static_cast<unsigned char>(c[static_cast<size_t>(k)]) & 0x3F);
        }
        return reply(call, [&](Out& o) { o.i32(cp); });
      }
      if (member == "GetStringAtOffset" || member == "GetTextAtOffset" || member == "GetTextBeforeOffset" || member == "GetTextAfterOffset") {
        // Lines are what a panel has; any finer unit is given as its line.
        int at = in.i32(), start = 0, count = 0;
        std::string line;
        for (size_t k = 0, from = 0; k <= t.size(); k++) {
          if (k == t.size() || t[k] == '\n') {
            std::string l = t.substr(from, k - from);
            // The line break counts towards its own line, so each offset inside the text falls in
            // exactly one line. In "ab\ncde" the first covers 0 to 2 and the second 3 to 5; offset
            // 4 gives "cde" from 3 to 6. An offset past the end gives an empty line at 0.
            int n = static_cast<int>(chars(l)) + (k < t.size() ? 1 : 0);
            if (at >= count && at < count + n) line = l, start = count;
            count += n;
            from = k + 1;
          }
        }
        int end = start + static_cast<int>(chars(line));
        return reply(call, [&](Out& o) { o.str(line), o.i32(start), o.i32(end); });
      }
      if (member == "GetRangeExtents" || member == "GetCharacterExtents") {
        // GetCharacterExtents carries no end, so it is taken as a range of one character; reading
        // a second number there would swallow the coordinate type that follows.
        int a = in.i32(), b = member == "GetRangeExtents" ? in.i32() : a + 1;
        auto [x, y, w, h] = rangeBox(i, a, b, in.u32());
        return reply(call, [&](Out& o) { o.i32(x), o.i32(y), o.i32(w), o.i32(h); });
      }
      if (member == "GetOffsetAtPoint") return reply(call, [](Out& o) { o.i32(-1); });
      if (member == "GetNSelections") return reply(call, [](Out& o) { o.i32(0); });
      if (member == "GetAttributeRun" || member == "GetDefaultAttributeSet" || member == "GetAttributes") {
        if (member == "GetDefaultAttributeSet") return reply(call, [](Out& o) { o.box('a', "{ss}", [](Out&) {}); });
        return reply(call, [&](Out& o) { o.box('a', "{ss}", [](Out&) {}), o.i32(0), o.i32(static_cast<int32_t>(chars(t))); });
      }
    }
    if (iface == "org.freedesktop.DBus.Peer" && member == "Ping") return reply(call, [](Out&) {});
    refuse(call, "org.freedesktop.DBus.Error.UnknownMethod", iface + "." + member + " is not answered here");
  }

  void request(AccessPress p) {
    {
      std::lock_guard<std::mutex> l(mu_);
      presses_.push_back(std::move(p));
    }
    // Called after the lock is released, so a window that answers the wake by calling take() does
    // not run into a lock still held here.
    if (wake_) wake_();
  }
};

}  // namespace

std::unique_ptr<AccessBridge> startAccess(const std::string& title, std::function<void()> wake, void*) {
  // Without a usable libdbus there is no bridge and the caller gets null. Testing it here also
  // means libdbus has set up its locks before the bridge's thread starts.
  if (!dbus().ok) return nullptr;
  return std::make_unique<Bridge>(title, std::move(wake));
}

}  // namespace vessora::plat
