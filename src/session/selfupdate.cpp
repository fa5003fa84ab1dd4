// The installer's update of itself as the window and the terminal build offer it: when it
// may be offered, the update on a task of its own, going back, and --self-test.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/buildinfo.h"
#include "data/diagnostics.h"
#include "core/paths.h"
#include "fetch/download.h"
#include "update/selfupdate.h"
#include "platform/exe.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "session.h"
#include "text/i18n.h"
#include "ui/kit.h"

namespace vessora {

namespace {

// Players whose package manager updates the installer turn this off, in the environment
// or in the state file.
bool updatesAllowed(const State& st) { return plat::getEnv("VESSORA_NO_UPDATE") != "1" && st.selfUpdate; }

// The hosts a release's files come from: the main host, then the port's web mirrors.
std::vector<std::string> releaseBases(const Manifest& m) {
  std::string base = plat::getEnv("VESSORA_ARCHIVE_BASE");
  // The environment replaces the main host alone; the mirrors still follow it in the list.
  std::vector<std::string> r{base.empty() ? "https://github.com" : base};
  for (auto& b : m.mirrors)
    if (b.starts_with("https://") || b.starts_with("http://")) r.push_back(b);
  return r;
}

UpdateRequest requestFor(const Session& s, const std::string& exe, FileId id, const std::string& tag) {
  UpdateRequest r;
  r.exe = exe;
  // This is the identity noted when the path was first asked for, not one looked up now, so a file
  // put at that path since can be told apart.
  r.startedFrom = id;
  r.running = version;
  r.tag = tag;
  r.port = s.m->name();
  r.repo = s.m->repo;
  r.bases = releaseBases(*s.m);
  r.keys = s.m->updateKeys;
  return r;
}

}  // namespace

// Path and identity are filled together, which is why exeId() calls this first. A path set through
// use() is kept, and the system is then not asked. An empty answer is not remembered: the next
// call asks again.
const std::string& Updates::exe() {
  if (exe_.empty()) {
    exe_ = plat::exePath();
    exeId_ = plat::exeId();
  }
  return exe_;
}

void Updates::findPrevious(const std::string& running) {
  std::string own = exe();
  removeUpdateLeftovers(own);
  if (own.empty() || factsAt(previousPath(own)).kind != PathFacts::file) return;
  // A close of the window ends the look (the same flag as an update's cancel).
  task_ = std::jthread([post = post_, own, running, cancel = &cancel_] {
    // A .previous of the running version posts nothing, so previousTag_ stays as it was and no
    // pointless going back is offered.
    auto v = selfTestVersion(previousPath(own), cancel);
    if (v && *v != running) post(ev::PreviousFound{*v});
  });
}

void Updates::update(UpdateRequest r) {
  running_ = updating_ = true;
  // An earlier cancel leaves the flag set; without this reset the new update would start out
  // cancelled.
  cancel_ = false;
  r.fetch.cancel = &cancel_;
  task_ = std::jthread([post = post_, r = std::move(r)]() mutable {
    // Starting one second in the past lets the first report through the 250 ms test below; after
    // that, reports closer together than 250 ms are dropped.
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    r.fetch.onBytes = [&, tag = r.tag](long long got, long long total) {
      auto t = std::chrono::steady_clock::now();
      if (t - last < std::chrono::milliseconds(250)) return;
      last = t;
      // A total of zero or less means the size is not known, so only the bytes received are shown.
      std::string of = total > 0 ? " / " + megabytes(static_cast<unsigned long long>(total)) : "";
      post(ev::UpdateProgress{trf("Updating to {}\u2026 {}{}", tag, megabytes(static_cast<unsigned long long>(got)), of)});
    };
    UpdateTrouble why;
    Error e = updateExecutable(r, why);
    // What went wrong may quote the network (a host's answer, a signed comment).
    std::string said = printable(e ? e.message() : trf("Updated to {}.", r.tag));
    if (e) note("update to {}: {}", r.tag, said);
    else note("updated to {}", r.tag);
    post(ev::UpdateEnded{!e, why.kind == UpdateTrouble::unwritable, said, why.placed});
  });
}

void Updates::goBack(const std::string& running) {
  // updating_ stays false, so cancellable() is false and a going back cannot be cancelled from the
  // session; stop() still reaches it through cancel_.
  running_ = true;
  cancel_ = false;
  // exe() runs here, on the caller's thread, and the task gets a copy of the path, so it never
  // touches exe_ itself.
  task_ = std::jthread([post = post_, own = exe(), running, cancel = &cancel_] {
    auto v = vessora::goBack(own, running, cancel);
    if (!v) note("going back: {}", v.error().message());
    post(ev::UpdateEnded{v.has_value(), false, v ? trf("Back to {}.", *v) : v.error().message()});
  });
}

bool Session::mayUpdate() const {
  bool building = run.job() && !view().ended;
  const std::string& tag = updates.newTag();
  // The comparison matters because newer() only rules out a tag equal to this version. With v1.3.0
  // running and v1.2.0 first in the list, newer() returns v1.2.0, and only this test keeps the
  // older release from being offered.
  return !updates.running() && !building && !tour && !tag.empty() && !m->updateKeys.empty() && updatesAllowed(st) &&
         compareVersions(tag, version) > 0 && !assetName(m->name(), tag).empty();
}

bool Session::mayGoBack() const {
  bool building = run.job() && !view().ended;
  return !updates.running() && !building && !tour && !updates.previousTag().empty() && updatesAllowed(st);
}

void Session::findPrevious() {
  // Without this look no PreviousFound event comes, previousTag() stays empty and mayGoBack()
  // refuses.
  if (!updatesAllowed(st) || m->updateKeys.empty()) return;
  updates.findPrevious(version);
}

void Session::update() {
  if (!mayUpdate() || updates.exe().empty()) return;
  msg = trf("Updating to {}\u2026", updates.newTag());
  updates.update(requestFor(*this, updates.exe(), updates.exeId(), updates.newTag()));
}

void Session::cancelUpdate() {
  // Once cancel() has set the flag, cancellable() is false, so a second click does nothing. The
  // update still counts as running until its UpdateEnded event arrives, whose text then replaces
  // this message.
  if (!updates.cancellable()) return;
  updates.cancel();
  msg = tr("Cancelling the update\u2026");
}

void Session::goBackNow() {
  if (!mayGoBack()) return;
  msg = trf("Going back to {}\u2026", updates.previousTag());
  updates.goBack(version);
}

// Takes the end of an update and of a going back alike. ended() comes first, so that after a
// failure another try can be offered.
void updateEnded(Session& s, const ev::UpdateEnded& e) {
  s.updates.ended();
  s.msg = e.text;
  if (e.ok) {
    // The installer now in the executable's place takes over, if it is still the file
    // checked; this one ends.
    if (e.placed.known() && fileIdAt(s.updates.exe()) != e.placed)
      s.msg = trf("{} was changed after the update; it is not started.", s.updates.exe());
    else if (Error err = term::MakeCommand(s.updates.exe(), {}).StartDetached())
      s.msg = trf("{} Start the installer again.", e.text);
    else s.quitting = true;
    return;
  }
  // A going back always posts unwritable as false, so the release page opens only for an update
  // that could not write its file.
  if (e.unwritable && !s.updates.newURL().empty()) {
    s.msg = trf("{} The release page is open instead: download the new installer there.", e.text);
    open(s.updates.newURL());
  }
}

// Does the whole update on the calling thread, without the task or events the window uses. Returns
// 0 when updated or when no newer release was found, otherwise 1.
int updateInTerminal(Session& s) {
  // Each line may quote the network (a release's address, a host's answer).
  auto say = [](const std::string& line) {
    std::fputs((printable(line) + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  if (!updatesAllowed(s.st)) {
    say(tr("Updates of the installer are turned off (VESSORA_NO_UPDATE=1 or \"selfUpdate\": false in its state file)."));
    return 1;
  }
  if (s.m->updateKeys.empty()) {
    say(tr("The port names no key for its releases, so the installer does not update itself."));
    return 1;
  }
  std::string v = version;
  if (v.empty() || v[0] != 'v') {
    say(tr("This installer is a development build: it has no release to update from."));
    return 1;
  }
  std::string exe = s.updates.exe();
  removeUpdateLeftovers(exe);
  say(trf("This is {} {}; asking for newer releases of {}", s.m->title, v, s.m->repo));
  auto [tag, url] = latest(s.m->repo, v);
  if (tag.empty() || compareVersions(tag, v) <= 0) {
    say(trf("No newer release than {}.", v));
    return 0;
  }
  UpdateRequest r = requestFor(s, exe, s.updates.exeId(), tag);
  r.say = say;
  bool tty = plat::stdoutIsTerminal();
  // Progress is drawn only on a terminal, since it rewrites one line. It goes past say, which
  // would end each report with a newline; the escape clears what a longer earlier text left
  // behind.
  if (tty)
    r.fetch.onBytes = [](long long got, long long total) {
      std::string of = total > 0 ? " / " + megabytes(static_cast<unsigned long long>(total)) : "";
      std::fputs(("\r" + megabytes(static_cast<unsigned long long>(got)) + of + "\x1b[K").c_str(), stdout);
      std::fflush(stdout);
    };
  r.fetch.cancel = &plat::onCloseSignals();
  UpdateTrouble why;
  Error e = updateExecutable(r, why);
  // Wipes the last progress text, so that the result starts on an empty line.
  if (tty) std::fputs("\r\x1b[K", stdout);
  if (e) {
    say(e.message());
    if (why.kind == UpdateTrouble::unwritable) say(trf("Download the new installer from {}", url));
    say(trf("{} is unchanged.", exe));
    return 1;
  }
  say(trf("{} is now {}.", exe, tag));
  return 0;
}

// Standard output carries the version alone, and only after the manifest and the kit have loaded;
// errors go to standard error with exit code 1, so a caller can read the output as the version.
int selfTest() {
  auto m = loadManifest();
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().message().c_str());
    return 1;
  }
  Kit k;
  if (Error e = k.load()) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  std::printf("%s\n", version);
  return 0;
}

}  // namespace vessora
