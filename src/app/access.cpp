// The screen reader's bridge, seen from the application: what it asked for, and the
// tree of the frame just drawn with what changed since the last one.
#include "app/app.h"

namespace vessora {

void App::setWake(std::function<void()> wake) {
  access_.reset();  // its thread ends before the wake it holds goes
  accessOn_ = false;
  if (wake) access_ = plat::startAccess(s.m->title, wake, in ? in->nativeWindow() : nullptr);
  s.inbox.setWake(std::move(wake));
}

void App::takeAccess() {
  if (!access_) return;
  for (auto& p : access_->take()) {
    // Asked of the picture the screen reader saw: only while its region is still there.
    if (p.region < 0 || static_cast<size_t>(p.region) >= ui.hits.size() || ui.hits[static_cast<size_t>(p.region)].name != p.name)
      continue;
    if (p.focusOnly) {
      ui.focus = p.region;
    } else {
      Action a = ui.hits[static_cast<size_t>(p.region)].act;
      s.apply(a);
    }
  }
  bool on = access_->listening();
  if (on == accessOn_) return;
  accessOn_ = on;
  accessTree_ = {};  // the next picture is drawn (the digest holds accessOn_) and told whole
  focusOwed_ = on && ui.focus < 0;
}

void App::publishAccess() {
  plat::AccessTree t = accessTree(drawn_, ui, accessBoxes_);
  if (in) std::tie(t.originX, t.originY) = in->origin();
  auto events = accessChanges(accessTree_, t, accessPace_, Steady::now());
  accessTree_ = t;
  access_->publish(std::move(t), std::move(events));
}

}  // namespace vessora
