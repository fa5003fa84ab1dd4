/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into readable text and owns raw
 * handles. Both conversions ask Windows for the length first, then fill a string of just that
 * size; errorText passes the system's message through the same u8. Handle closes what it holds
 * when it is destroyed or given another handle, so each handle has a single owner.
 */
#pragma once
// Helpers shared by the Windows implementations: UTF-16 conversion and error texts.
#include <windows.h>

#include <string>

namespace vessora::win {

inline std::wstring u16(const std::string& s) {
  // Windows treats a length of 0 as an error, so empty text never reaches the call.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string u8(const wchar_t* w, size_t len) {
  if (!len) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}
inline std::string u8(const std::wstring& w) { return u8(w.data(), w.size()); }

// The system's text for an error code, without its trailing line end.
inline std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system writes a pointer into buf, hence the cast of its address and
  // the LocalFree below.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s = n ? u8(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

// An owned handle, closed when it goes.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE x) : h(x) {}
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
  // The caller must close the result: the destructor no longer will.
  HANDLE release() {
    HANDLE x = h;
    h = nullptr;
    return x;
  }
  explicit operator bool() const { return h && h != INVALID_HANDLE_VALUE; }
};

}  // namespace vessora::win
