// The player's backups: the part's list and restore on a task of their own, and the
// session's side, which moves the screens and opens the backups' folder.
#include <ctime>

#include "session.h"
#include "text/i18n.h"
#include "platform/files.h"
#include "data/diagnostics.h"
#include "core/paths.h"

namespace vessora {

std::string Session::backupDir() const { return backupFolder(m->name()); }

void Saves::list(const std::string& dir, const std::string& name) {
  task_ = std::jthread([post = post_, dir, name] { post(ev::BackupsListed{listBackups(dir, name)}); });
}

bool Saves::restore(size_t i, std::shared_ptr<const Manifest> m, const std::string& dir, const std::string& repo,
                    const std::string& root) {
  if (restoring_ || i >= backups_.size()) return false;
  restoring_ = true;
  task_ = std::jthread([post = post_, b = backups_[i], dir, repo, root, m = std::move(m)] {
    auto say = [&](bool ok, std::string text) {
      post(ev::Restored{ok, std::move(text)});
      post(ev::BackupsListed{listBackups(dir, m->name())});
    };
    // A build that starts meanwhile would unpack under the restore: the build root's lock
    // keeps the two apart, as it keeps two installers.
    bool busy = false;
    auto lock = FileLock::take(buildLockPath(root), busy);
    if (!lock) return say(false, busy ? otherInstaller() : trf("The build folder cannot be locked: {}", lock.error().message()));
    // What is there now is saved first, so that a restore can be undone by another.
    auto saved = backUp(repo, m->keep, dir, m->name(), std::time(nullptr), 10, b.path);
    if (!saved) return say(false, trf("Your files could not be backed up, so nothing was restored: {}", saved.error().message()));
    auto put = restoreBackup(b.path, repo, m->keep);
    if (!put) return say(false, trf("The restore stopped: {}", put.error().message()));
    for (auto& n : put->skipped) note("restore of {}: {} not restored", b.path, printable(n));
    say(true, restoredText(*put, b.time));
  });
  return true;
}

void Session::showSaves() {
  if (scr != savesScreen) savesFrom = scr;
  scr = savesScreen;
  if (!saves.restoring()) saves.list(backupDir(), m->name());
}

void Session::restore(size_t i) {
  if (saves.restoring() || i >= saves.backups().size()) return;
  if (run.job() && !view().ended) {
    msg = tr("Wait for the build to end, then restore.");
    return;
  }
  if (saves.restore(i, m, backupDir(), repoDir(), st.root)) msg = tr("Restoring\u2026");
}

void Session::openBackups() {
  std::string dir = backupDir();
  if (dir.empty()) return;
  (void)makeFolders(dir);  // the system's file manager shows nothing for a folder that is not there
  open(dir);
}

}  // namespace vessora
