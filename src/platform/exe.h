// The installer's own executable: where it is, putting another file in its place while it
// runs (the old one kept), and whose Authenticode certificate signed a file.
#pragma once
#include <string>

#include "core/error.h"
#include "platform/files.h"

namespace vessora::plat {

// The running executable's full path, links resolved; empty when the system does not say.
std::string exePath();
// The file this process was started from. On Linux it stays that file when another takes
// its path; on Windows it is the file at exePath() when asked, so ask at the start.
FileId exeId();

// Puts next in the place of exe. keepAs non-empty: the file exe was is kept there (an
// older one there replaced). On Windows the running file is renamed to keepAs and next
// moved in, each with write-through; elsewhere exe is copied to keepAs and next renamed
// over it. Any failure leaves exe as it was (and next where it was).
Error swapExecutable(const std::string& exe, const std::string& next, const std::string& keepAs);

// Who signed path with Authenticode: the SHA-1 thumbprint of the signer's certificate in
// hexadecimal, empty when the file carries no signature (always, elsewhere than Windows).
// trusted: the system's trust check (WinVerifyTrust) passed for the file.
struct Signer {
  std::string thumbprint;
  bool trusted = false;
};
Signer signerOf(const std::string& path);

}  // namespace vessora::plat
