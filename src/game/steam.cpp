/*
 * Adds launchers to Steam as shortcuts by editing each account's shortcuts.vdf and copying artwork
 * into its grid folder. steamAccounts finds the account folders and steamShortcuts describes the
 * launchers; addToSteam then merges them into every list in memory through withShortcuts before it
 * writes the first one. The id from shortcutAppId ties a list entry to its picture files, so both
 * must be made from the same exe and name. steamMessage turns the outcome into a sentence.
 */
#include "steam.h"

#include <array>
#include <filesystem>
#include <set>

#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "vdf.h"

namespace vessora {

namespace fs = std::filesystem;

static bool isFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(pathOf(p), ec);
}

static std::string inQuotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

uint32_t shortcutAppId(std::string_view exe, std::string_view name) {
  // Built once, on the first call: t[i] is what eight single-bit CRC steps make of the byte i, so
  // the loop below can take a whole byte at a time.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  std::string q = inQuotes(exe);
  // One running CRC over both parts equals the CRC of them joined: /a/b and Foo are hashed as
  // "/a/b"Foo, quotes included and nothing between.
  for (std::string_view part : {std::string_view(q), name})
    for (unsigned char b : part) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return ~c | 0x80000000u;
}

std::string launcherName(const std::string& launcher) {
  std::string n = baseName(launcher);
  // The order matters: the suffix is at the end only once the extension is gone. "Game (vessora)"
  // then loses 9 characters, and trimming takes the space left in "Game ".
  n.resize(n.size() - extOf(launcher).size());
  if (endsWith(n, "(vessora)")) n.resize(n.size() - 9);
  return trimSpace(n);
}

std::vector<SteamShortcut> steamShortcuts(const std::vector<std::string>& launchers, const SteamArt& art,
                                          const std::string& buildDir) {
  std::string icon = art.icon.empty() ? "" : joinPath(buildDir, art.icon);
  // A path that names no file is cleared, so the entries carry an empty icon instead of a dead
  // path.
  if (!icon.empty() && !isFile(icon)) icon.clear();
  std::vector<SteamShortcut> r;
  for (auto& l : launchers) r.push_back({launcherName(l), l, dirName(l), icon});
  return r;
}

static vdf::Node entry(const SteamShortcut& s, std::string_view index) {
  // The id has its top bit set, so it is negative as a signed number: 0x80000001 is stored as
  // -2147483647, with the same bits. Exe is written in quotes because withShortcuts looks for it
  // in that form.
  return vdf::mapNode(index, {vdf::numberNode("appid", static_cast<int32_t>(shortcutAppId(s.exe, s.name))),
                              vdf::textNode("AppName", s.name), vdf::textNode("Exe", inQuotes(s.exe)),
                              vdf::textNode("StartDir", inQuotes(s.startDir)), vdf::textNode("icon", s.icon),
                              vdf::textNode("ShortcutPath", ""), vdf::textNode("LaunchOptions", ""),
                              vdf::numberNode("IsHidden", 0), vdf::numberNode("AllowDesktopConfig", 1),
                              vdf::numberNode("AllowOverlay", 1), vdf::numberNode("OpenVR", 0),
                              vdf::numberNode("Devkit", 0), vdf::textNode("DevkitGameID", ""),
                              vdf::numberNode("DevkitOverrideAppID", 0), vdf::numberNode("LastPlayTime", 0),
                              vdf::textNode("FlatpakAppID", ""), vdf::mapNode("tags")});
}

Result<std::string> withShortcuts(std::string_view old, const std::vector<SteamShortcut>& ours) {
  vdf::Document d;
  if (old.empty()) {
    d.root.kids.push_back(vdf::mapNode("shortcuts"));
  } else {
    auto parsed = vdf::parse(old);
    if (!parsed) return fail(parsed.error());
    d = std::move(*parsed);
  }
  vdf::Node* list = d.root.find("shortcuts");
  // Other files can be well-formed in this format too; only a root holding the single map
  // "shortcuts" is accepted, so nothing else is rewritten as a list.
  if (!list || list->type != vdf::map || d.root.kids.size() != 1) return fail("not a shortcut list");
  // The entry is looked up afresh for each shortcut, because adding one may move the others in
  // memory and leave an older pointer dangling. Two shortcuts with the same exe end up in one
  // entry.
  for (auto& s : ours) {
    vdf::Node* mine = nullptr;
    for (auto& e : list->kids) {
      const vdf::Node* exe = e.type == vdf::map ? e.find("Exe") : nullptr;
      // Matched by exe rather than by name or id, so a launcher whose shown name changed still
      // updates its own entry.
      if (exe && exe->text() == inQuotes(s.exe)) {
        mine = &e;
        break;
      }
    }
    if (!mine) {
      // Steam numbers its entries 0, 1, 2...: the next free number.
      std::set<std::string> used;
      // Keys of all entries count, whatever their type: with 0, 1 and 3 taken, the new entry
      // becomes 2.
      for (auto& e : list->kids) used.insert(e.key);
      size_t i = 0;
      while (used.contains(std::to_string(i))) i++;
      list->kids.push_back(entry(s, std::to_string(i)));
      continue;
    }
    // Ours already: what names and starts it is made current; the user's own settings
    // (launch options, tags, hidden) stay.
    mine->setNumber("appid", static_cast<int32_t>(shortcutAppId(s.exe, s.name)));
    mine->setText("AppName", s.name);
    mine->setText("Exe", inQuotes(s.exe));
    mine->setText("StartDir", inQuotes(s.startDir));
    mine->setText("icon", s.icon);
  }
  return vdf::write(d);
}

std::vector<std::string> steamAccounts(const std::vector<std::string>& roots) {
  std::vector<std::string> r;
  std::set<fs::path> seen;
  for (auto& root : roots) {
    if (root.empty()) continue;
    std::error_code ec;
    // A root without a userdata folder sets ec and is passed over without an exception.
    for (fs::directory_iterator it(pathOf(joinPath(root, "userdata")), ec), end; !ec && it != end; it.increment(ec)) {
      std::string id = utf8Of(it->path().filename());
      // Numbered folders are accounts; 0 holds no one's settings.
      if (id.empty() || id == "0" || id.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code e2;
      if (!it->is_directory(e2)) continue;
      fs::path real = fs::canonical(it->path(), e2);
      // Compares the resolved folders, since one root may be a link to another. The path handed
      // back keeps the spelling of the first root that led there.
      if (e2 || !seen.insert(real).second) continue;
      r.push_back(joinPath(root, "userdata", id));
    }
  }
  return r;
}

std::vector<std::string> steamAccounts() { return steamAccounts(plat::steamRoots()); }

// Where a list's bytes go: the file itself, or the file a link names (the link stays, so
// a list kept elsewhere does not drift from Steam's view of it).
static Result<std::string> listTarget(const std::string& path) {
  std::error_code ec;
  // A file that does not exist yet is no link, so a new list is made at the path itself.
  if (!fs::is_symlink(pathOf(path), ec)) return path;
  fs::path to = fs::canonical(pathOf(path), ec);
  if (ec) return fail(path + " is a link to nothing: " + ec.message());
  return utf8Of(to);
}

// No write permission for anyone: the player has frozen the list on purpose.
static bool readOnly(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(pathOf(path), ec);
  constexpr auto anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // On POSIX systems a rename needs write access to the folder, not to the file, so replaceWith
  // would get past a frozen list without this test. Mode 0444 counts as read-only, 0644 does not,
  // and neither does a missing file.
  return !ec && fs::exists(st) && (st.permissions() & anyWrite) == fs::perms::none;
}

// The file's bytes when they differ from what it holds now; nothing written otherwise.
// The new file takes the old one's permissions.
static Error replaceWith(const std::string& path, const std::string& bytes) {
  unsigned mode = 0644;
  if (isFile(path)) {
    auto now = readSmallFile(path, 16u << 20);
    if (now && *now == bytes) return {};
    std::error_code ec;
    auto perms = fs::status(pathOf(path), ec).permissions();
    if (!ec) mode = static_cast<unsigned>(perms & fs::perms::mask);
  }
  std::string tmp;
  // Made in the target's own folder, so the rename stays within one file system and can swap the
  // file in one step.
  auto f = File::temp(dirName(path), baseName(path) + ".", ".tmp", tmp);
  if (!f) return f.error();
  Error e = f->write(bytes);
  // The bytes reach the disk before the rename, so a crash does not leave the real name on a
  // half-written file.
  if (!e) e = f->sync();
  // Closes even after a failed write, and keeps the first error rather than the one from closing.
  if (Error c = f->close(); !e) e = c;
  if (!e) e = setMode(tmp, mode);  // a temporary file is made private
  if (!e) e = replaceFile(tmp, path);
  // On failure the temporary file is cleared away instead of being left in Steam's folder.
  if (e) removeFile(tmp);
  return e;
}

// A picture Steam can show, by its first bytes: PNG or JPEG, whatever its name says.
static bool isPicture(std::string_view b) {
  return b.starts_with("\x89PNG\r\n\x1a\n") || b.starts_with("\xff\xd8\xff");
}

static Error makeDirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(pathOf(dir), ec);
  return ec ? Error(dir + ": " + ec.message()) : Error();
}

SteamAdded addToSteam(const std::vector<std::string>& accounts, const std::vector<SteamShortcut>& ours,
                      const SteamArt& art, const std::string& buildDir, bool steamRunning) {
  if (steamRunning) return {SteamAdded::running};
  // Every list is read before any is written: one that cannot be read changes nothing.
  std::vector<std::string> lists, files;
  for (auto& a : accounts) {
    auto target = listTarget(joinPath(a, "config", "shortcuts.vdf"));
    if (!target) return {SteamAdded::unreadable, 0, target.error().message()};
    std::string file = *target;
    if (readOnly(file)) return {SteamAdded::readOnly, 0, file};
    // files and lists run parallel to accounts: each account adds one to both or ends the call, so
    // index i fits all three below.
    files.push_back(file);
    std::string old;
    // With no file there, old stays empty and withShortcuts starts a new list.
    if (isFile(file)) {
      auto got = readSmallFile(file, 16u << 20);
      if (!got) return {SteamAdded::unreadable, 0, got.error().message()};
      old = *got;
    }
    auto made = withShortcuts(old, ours);
    if (!made) return {SteamAdded::unreadable, 0, file + ": " + made.error().message()};
    lists.push_back(std::move(*made));
  }
  // Each suffix follows the id: for 2147483649 the grid picture is 2147483649p.png and the hero
  // 2147483649_hero.png. JPEG bytes get the .png name too.
  const std::pair<const std::string*, const char*> images[] = {
      {&art.grid, "p.png"}, {&art.hero, "_hero.png"}, {&art.logo, "_logo.png"}, {&art.icon, ".png"}};
  SteamAdded r;
  for (size_t i = 0; i < accounts.size(); i++) {
    std::string config = joinPath(accounts[i], "config");
    if (Error e = makeDirs(config)) return {SteamAdded::failed, r.accounts, e.message()};
    // A failure here leaves the accounts before this one written; the count returned tells how
    // many were completed.
    if (Error e = replaceWith(files[i], lists[i]))
      return {SteamAdded::failed, r.accounts, e.message()};
    for (auto& s : ours) {
      std::string id = std::to_string(shortcutAppId(s.exe, s.name));
      for (auto [rel, suffix] : images) {
        std::string from = rel->empty() ? "" : joinPath(buildDir, *rel);
        if (from.empty() || !isFile(from)) continue;
        auto bytes = readSmallFile(from, 16u << 20);
        if (!bytes || !isPicture(*bytes)) continue;  // the shortcut works without its picture
        std::string grid = joinPath(config, "grid");
        if (Error e = makeDirs(grid)) return {SteamAdded::failed, r.accounts, e.message()};
        if (Error e = replaceWith(joinPath(grid, id + suffix), *bytes)) return {SteamAdded::failed, r.accounts, e.message()};
      }
    }
    // Counted only once the account's list and pictures are through.
    r.accounts++;
  }
  return r;
}

std::string steamMessage(const SteamAdded& r) {
  switch (r.outcome) {
    case SteamAdded::running: return tr("Close Steam, then press again.");
    case SteamAdded::unreadable: return tr("Steam's shortcut list could not be read; nothing was changed.");
    case SteamAdded::readOnly: return trf("Steam's shortcut list {} is read-only; nothing was changed.", r.detail);
    case SteamAdded::failed: return trf("Could not add it to Steam: {}", r.detail);
    case SteamAdded::added: break;
  }
  return trn("Added to Steam for {} account. Restart Steam to see it.", "Added to Steam for {} accounts. Restart Steam to see it.",
             static_cast<unsigned long long>(r.accounts), r.accounts);
}

bool gameMode() {
  // Any one of the three is enough: SteamDeck must be exactly "1", the other two need only be
  // non-empty.
  return plat::getEnv("SteamDeck") == "1" || !plat::getEnv("GAMESCOPE_WAYLAND_DISPLAY").empty() ||
         !plat::getEnv("SteamGamepadUI").empty();
}

}  // namespace vessora
