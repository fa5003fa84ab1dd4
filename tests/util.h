#pragma once
#include <string>
#include <vector>
#include <functional>
#include <memory>
#include <optional>

#include "app/app.h"

namespace vt {

// A fresh temporary folder, removed with everything in it when the object goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& rel) const;
};

// Points HOME, XDG_CONFIG_HOME and TMPDIR at folders of its own for its lifetime.
struct FakeHome {
  TempDir dir;
  std::string oldHome, oldCfg, oldTmp;
  FakeHome();
  ~FakeHome();
  std::string home() const { return dir / "home"; }
  std::string cfg() const { return dir / "cfg"; }
  std::string tmp() const { return dir / "tmp"; }
};

void writeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> listDir(const std::string& path);
// What a shell command prints on its standard output.
std::string output(const std::string& command);
// Makes a zip archive at path holding entries (name, content, unix mode); a name ending in "/" is a folder.
struct ZipEntry {
  std::string name, data;
  unsigned mode = 0100644;
  bool symlink = false;
};
void makeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Sets an environment variable for its lifetime; the old value (or its absence) comes
// back on every way out, a failed assertion included.
struct ScopedEnv {
  std::string name, old;
  bool had;
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
};

// Runs fn in a child process with a mount namespace of its own, where it may mount (a
// read-only bind, a tiny tmpfs) without touching this system; the child's verdict, or
// nullopt when this system allows no such namespace.
std::optional<bool> inPrivateMounts(const std::function<bool()>& fn);

// Waits until cond holds or seconds pass; returns whether it held.
bool waitFor(const std::function<bool()>& cond, double seconds);

// True when a process with this id exists and is not a zombie.
bool alive(long pid);

// Runs work in a child process and kills it for good (SIGKILL, as a power cut would) the
// moment it calls the function it is given; false when the child ended without calling it.
bool killWhenCalled(const std::function<void(const std::function<void()>& kill)>& work);

// A synthetic pointer for driving Update.
struct FakeInput : vessora::Input {
  bool close = false;
  int x = 0, y = 0, held = 0;
  bool pointer = false;
  bool closeRequested() override { return close; }
  std::pair<int, int> cursor() override { return {x, y}; }
  int leftHeld() override { return held; }
  void setCursor(bool p) override { pointer = p; }
};

// The middle-ellipsis loop as first written: measure, cut, measure again. The
// reference that fit must agree with, and the baseline of its benchmark.
std::string loopFit(vessora::Kit& a, const std::string& s, double size, int kind, double w);

// An App over the given manifest text, with faces loaded and state read from the fake home.
std::unique_ptr<vessora::App> makeApp(const std::string& manifestJSON);
// Asks the session for a build and takes in its folder's probe: on return the build runs
// with its log named, or msg says why it does not.
void build(vessora::Session& s);
// Gives the session a changed copy of its manifest (the shared one never changes).
void editManifest(vessora::Session& s, const std::function<void(vessora::Manifest&)>& fn);

}  // namespace vt
