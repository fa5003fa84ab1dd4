// The process host: a program in its own pseudo console, its output read and its input
// written, and its process tree ended.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <stop_token>
#include <vector>

#include "core/error.h"

namespace vessora::term {

// A program running in its own pseudo console of 250 x 50.
class Proc {
 public:
  virtual ~Proc() = default;
  // Reads what the console rendered; blocks until something is there. Returns the
  // number of bytes, or -1 once the program has ended and everything was read.
  virtual long Read(char* buf, size_t n) = 0;
  // Typed input for the console. False on failure.
  virtual bool Write(std::string_view s) = 0;
  virtual int64_t Pid() const = 0;
  // Waits for the program to end, closes both streams and returns the exit code
  // (128 + the signal for a program killed by a signal on POSIX systems;
  // the unsigned 32-bit code widened on Windows). Call once, after the reads have ended.
  virtual int64_t Wait() = 0;
};

Result<std::unique_ptr<Proc>> Start(const std::string& dir, const std::string& name,
                                    const std::vector<std::string>& args);

// Ends pid, its process group and every descendant by force, also those that left its
// session and came back to the installer as orphans; returns when they are gone. It
// waits for them: never call it on the UI thread.
void Kill(int64_t pid);
// Reaps orphans that came back to the installer and have ended.
void reapOrphans();

// An ordinary child process without a console window.
struct Command {
  std::string name;
  std::vector<std::string> args;
  std::string dir;                           // working folder; empty: the installer's
  std::map<std::string, std::string> extraEnv;  // added to the installer's environment
  // In a process group of its own (on Windows, its tree): a stop ends the whole group, as
  // does the child's end, and Run reads its output only until the child itself ended.
  bool group = false;
  // Its standard error goes nowhere instead of to the installer's (on Windows a command
  // whose output is kept never has the installer's).
  bool quiet = false;

  // Runs to the end; fills out with standard output when given. Returns the exit code.
  // A stop request ends the child at once (the result is then its killed status).
  Result<int> Run(std::string* out = nullptr, std::stop_token stop = {}) const;
  // Starts without waiting; a background waiter reaps the child when it ends.
  Error StartDetached() const;
};
Command MakeCommand(std::string name, std::vector<std::string> args);

// Windows command line of program path and arguments, as CommandLineToArgvW reads it back.
// Arguments holding cmd's operators (& | < > ^ ( )) or its delimiters (, ; =) are quoted
// as well, so that cmd neither starts a second command nor splits the argument.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);
std::string QuoteArg(const std::string& a);

// Rewrites or removes the console's escape sequences in one piece of output.
std::string Clean(std::string_view s);

// Cleans a stream piece by piece: an escape sequence, a CR LF pair or a UTF-8
// character split between two pieces is held back and treated whole.
class Cleaner {
 public:
  std::string Feed(std::string_view piece);
  std::string Flush();  // whatever is held back, at the end of the stream

 private:
  std::string carry_;
};

// Text only, for a terminal that is the user's: every escape sequence (however long and
// however split), every C0 control but tab and line feed, and every C1 control goes;
// invalid UTF-8 becomes U+FFFD. Fed piece by piece, it gives what the whole would give.
class TextOnly {
 public:
  std::string Feed(std::string_view piece);
  std::string Flush();  // a character cut short at the end of the stream

 private:
  enum State { ground, escape, intermediate, csi, osc, string, stringEscape };
  static State afterEscape(unsigned char c);
  State state_ = ground;
  std::string utf8_;  // a character begun but not ended
};

}  // namespace vessora::term
