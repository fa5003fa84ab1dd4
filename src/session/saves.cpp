// The session's side of the player's backups: the saves screen's list, read in the
// background, a restore on a task of its own, and the backups' folder.
#include <ctime>

#include "session.h"
#include "text/i18n.h"
#include "platform/files.h"

namespace vessora {

std::string Session::backupDir() const { return backupsDir.empty() ? backupFolder(m->name()) : backupsDir; }

void Session::listBackupsLater() {
  // Reading each zip's directory is a disk's work: never the window's.
  backupTask_ = std::jthread([this, dir = backupDir()] { inbox.post(ev::BackupsListed{listBackups(dir)}); });
}

void Session::showSaves() {
  if (scr != savesScreen) savesFrom = scr;
  scr = savesScreen;
  if (!restoring) listBackupsLater();
}

void Session::restore(size_t i) {
  if (restoring || i >= backups.size()) return;
  if (run.job() && !view().ended) {
    msg = tr("Wait for the build to end, then restore.");
    return;
  }
  restoring = true;
  msg = tr("Restoring\u2026");
  backupTask_ = std::jthread([this, b = backups[i], dir = backupDir(), repo = repoDir(), root = st.root, m = m] {
    auto say = [&](bool ok, std::string text) {
      inbox.post(ev::Restored{ok, std::move(text)});
      inbox.post(ev::BackupsListed{listBackups(dir)});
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
    say(true, trn("Restored {} file from {}.", "Restored {} files from {}.", *put, *put, backupWhen(b.time)));
  });
}

void Session::openBackups() {
  std::string dir = backupDir();
  if (dir.empty()) return;
  (void)makeFolders(dir);  // the system's file manager shows nothing for a folder that is not there
  open(dir);
}

}  // namespace vessora
