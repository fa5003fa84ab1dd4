// The running executable on Windows: its path, its replacement (a running .exe may be
// renamed but not overwritten), and the Authenticode certificate that signed a file.
#include "platform/exe.h"

#include "platform/windows/win.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <vector>

namespace vessora::plat {

using win::u16;
using win::u8;

namespace {

// Finds the running program's path and identity, puts a new executable in its place, and reads who
// signed a file. exeId asks about the path exePath gives at that moment, so after a swap it
// describes whatever file now has the name. swapExecutable works by renames alone and reports a
// failed one through moveFailed. signerOf stands apart: it reads the certificate's thumbprint
// first and asks Windows whether the signature is trusted second, and a file without an embedded
// signature gets an untouched Signer.
Error moveFailed(const std::string& from, const std::string& to, DWORD code) {
  return Error("rename " + from + " " + to + ": " + win::errorText(code), static_cast<int>(code));
}

}  // namespace

std::string exePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result as long as the buffer means the path was cut off, so only a shorter one is taken.
    // Otherwise the buffer doubles, from 260 to 520 to 1040 characters, and the call is repeated.
    if (n < buf.size()) return u8(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

FileId exeId() { return fileIdAt(exePath()); }

// With keepAs empty, next moves straight over exe and the old file is gone; otherwise the old file
// lives on as keepAs, replacing an earlier one there. Copying is not allowed as a fallback, so the
// names must be on one volume.
Error swapExecutable(const std::string& exe, const std::string& next, const std::string& keepAs) {
  constexpr DWORD through = MOVEFILE_WRITE_THROUGH;
  if (keepAs.empty()) {
    if (!MoveFileExW(u16(next).c_str(), u16(exe).c_str(), MOVEFILE_REPLACE_EXISTING | through))
      return moveFailed(next, exe, GetLastError());
    return {};
  }
  // The running file may be renamed, not replaced: out of the way first, then the new one in.
  if (!MoveFileExW(u16(exe).c_str(), u16(keepAs).c_str(), MOVEFILE_REPLACE_EXISTING | through))
    return moveFailed(exe, keepAs, GetLastError());
  if (!MoveFileExW(u16(next).c_str(), u16(exe).c_str(), through)) {
    // Saved now, because the move back sets a last error of its own.
    DWORD code = GetLastError();
    Error e = moveFailed(next, exe, code);
    // The old program is put back so that exe still names a file. The first failure is returned
    // either way, wrapped when the move back fails too and the old program stays at keepAs.
    if (!MoveFileExW(u16(keepAs).c_str(), u16(exe).c_str(), through))
      return Error::wrap("putting " + exe + " back after: ", e);
    return e;
  }
  return {};
}

Signer signerOf(const std::string& path) {
  Signer s;
  std::wstring w = u16(path);
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, w.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &msg, nullptr))
    return s;  // no signature
  DWORD size = 0;
  if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<unsigned char> buf(size);
    if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buf.data(), &size)) {
      auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(buf.data());
      // The signer info names its certificate by issuer and serial number, and this search
      // compares just those two, so the rest of id stays zero.
      CERT_INFO id{};
      id.Issuer = info->Issuer;
      id.SerialNumber = info->SerialNumber;
      PCCERT_CONTEXT cert =
          CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &id, nullptr);
      if (cert) {
        unsigned char hash[20];
        DWORD hn = sizeof hash;
        if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hn)) {
          char hex[3];
          for (DWORD i = 0; i < hn; i++) {
            std::snprintf(hex, sizeof hex, "%02x", hash[i]);
            s.thumbprint += hex;
          }
        }
        CertFreeCertificateContext(cert);
      }
    }
  }
  CryptMsgClose(msg);
  CertCloseStore(store, 0);
  if (s.thumbprint.empty()) s.thumbprint = "unreadable";  // signed, but by whom cannot be told
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  // Only the pointer is stored, so w must outlive both WinVerifyTrust calls.
  file.pcwszFilePath = w.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  s.trusted = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) == ERROR_SUCCESS;
  // The verify call leaves state attached to data; closing with the same structure frees it,
  // whatever the verdict was.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return s;
}

}  // namespace vessora::plat
