// The system's answers about drives and folders on Windows, read from the registry and the
// volume functions.
#include "platform/system.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/windows/win.h"

namespace vessora::plat {

using win::u16;
using win::u8;

namespace {

// An open registry key, closed when it goes.
struct Key {
  HKEY h = nullptr;
  Key(const std::string& path) {
    auto first = path.find('\\');
    // With `HKCU\Software\X` the root is `HKCU` and the rest `Software\X`. A root other than the
    // two short names leaves h null, which callers must test before they use the key.
    std::string rootName = path.substr(0, first), rest = first == std::string::npos ? "" : path.substr(first + 1);
    HKEY root = rootName == "HKLM" ? HKEY_LOCAL_MACHINE : rootName == "HKCU" ? HKEY_CURRENT_USER : nullptr;
    if (root && RegOpenKeyExW(root, u16(rest).c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) h = nullptr;
  }
  ~Key() {
    if (h) RegCloseKey(h);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* p = nullptr;
  std::string r;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) r = u8(p, wcslen(p));
  // The shell wants this memory freed whether or not the call succeeded, and CoTaskMemFree accepts
  // null.
  CoTaskMemFree(p);
  return r;
}

}  // namespace

// The part after the last backslash is the value's name, the part before it the key: `HKCU\A\B`
// reads value B of `HKCU\A`.
std::optional<uint32_t> regNumber(const std::string& p) {
  auto last = p.rfind('\\');
  if (last == std::string::npos) return std::nullopt;
  Key k(p.substr(0, last));
  if (!k.h) return std::nullopt;
  DWORD type = 0, v = 0, size = sizeof v;
  // The buffer holds four bytes, so longer data fails here. Shorter data of another type could
  // still fit, hence the check of the type.
  if (RegQueryValueExW(k.h, u16(p.substr(last + 1)).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::vector<std::string> regValueNames(const std::string& key) {
  std::vector<std::string> r;
  Key k(key);
  if (!k.h) return r;
  for (DWORD i = 0; i < 10000; i++) {
    wchar_t name[16384];
    // A value name has at most 16383 characters, plus the NUL. The call overwrites n with the
    // length found, so it must be set again in each round.
    DWORD n = 16384;
    LONG rc = RegEnumValueW(k.h, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    r.push_back(u8(name, n));
  }
  return r;
}

std::vector<std::string> guardedFolders() {
  std::vector<std::string> r;
  for (auto id : {FOLDERID_Documents, FOLDERID_Pictures, FOLDERID_Videos, FOLDERID_Music, FOLDERID_Desktop,
                  FOLDERID_Favorites})
    if (std::string f = knownFolder(id); !f.empty()) r.push_back(f);
  return r;
}

std::string fileSystemName(const std::string& path) {
  wchar_t vol[MAX_PATH + 1], fsName[MAX_PATH + 1];
  // The volume query wants the root of a volume, not a path inside it, so the mount point is found
  // first.
  if (!GetVolumePathNameW(u16(path).c_str(), vol, MAX_PATH + 1)) return "";
  if (!GetVolumeInformationW(vol, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH + 1)) return "";
  return u8(fsName, wcslen(fsName));
}

std::vector<std::string> preferredLanguages() {
  ULONG count = 0, size = 0;
  // Without a buffer the call only reports the size needed, in characters and with the NULs.
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring buf(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size)) return {};
  // A list of names, each ended by a NUL, the list by another.
  std::vector<std::string> r;
  // For `de-DE\0en-US\0\0` the names start at 0 and 6, and the NUL at 12 ends the loop.
  for (size_t at = 0; at < buf.size() && buf[at] != L'\0';) {
    size_t end = buf.find(L'\0', at);
    if (end == std::wstring::npos) end = buf.size();
    r.push_back(u8(buf.data() + at, end - at));
    at = end + 1;
  }
  return r;
}

}  // namespace vessora::plat
