#pragma once
// Handing files, e-mail addresses and web links to the desktop: the program asks for a
// target to be opened with the program the user's desktop associates with it, or starts
// a program of its own folder with arguments.
//
// Opening goes through "xdg-open", started directly (never through a command
// interpreter) with the target as its one argument, so that blanks, quotes and other
// special characters in a file name or address reach it unchanged.
//
// Results follow the shell convention the forms test: a value above 32 means success,
// 32 or less is a failure whose value says why (see the constants below).
//
// All calls go through one replaceable launcher. Tests install a RecordingLauncher, which
// records the targets instead of starting anything.

#include <string>
#include <vector>

#include "platform/rtl/RtlString.h"

namespace shell {

constexpr int kOpenOk = 42;             // started
constexpr int kOutOfResources = 0;      // the process could not be started
constexpr int kFileNotFound = 2;        // no file of that name (or an empty target)
constexpr int kPathNotFound = 3;        // the folder of the file does not exist
constexpr int kAccessDenied = 5;        // no right to read the file or start the program
constexpr int kNoAssociation = 31;      // no program to open it with, or opening failed

inline bool succeeded(int result) { return result > 32; }

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens a file, a "mailto:" address or a web link with the associated program.
  virtual int openTarget(const String& target) = 0;
  // Starts program (a path) with the given arguments in workingDir (empty: the current
  // folder); does not wait for it.
  virtual int startProgram(const String& program, const std::vector<String>& arguments,
                           const String& workingDir) = 0;
};

// The real launcher: "xdg-open" for targets, the program itself for startProgram.
class DesktopLauncher : public Launcher {
 public:
  // opener: the program that opens targets (looked up in PATH when it has no "/").
  // waitMs: how long to wait for the opener to report failure, on rtl::clock(). An opener
  // still running then (on some desktops it stays until the opened program ends) counts as
  // started.
  explicit DesktopLauncher(std::string opener = "xdg-open", int waitMs = 2000);

  int openTarget(const String& target) override;
  int startProgram(const String& program, const std::vector<String>& arguments,
                   const String& workingDir) override;

  // The argument the opener is given for target: a web or mail address unchanged; an
  // address beginning with "www." with "http://" in front; otherwise a file path with "\"
  // turned into "/" and made absolute against the current folder. Empty for an empty
  // target.
  static std::string openerArgument(const String& target);

 private:
  std::string FOpener;
  int FWaitMs;
};

// The test seam: records every call and answers Result without starting anything.
class RecordingLauncher : public Launcher {
 public:
  struct Start {
    String Program;
    std::vector<String> Arguments;
    String WorkingDir;
  };

  int openTarget(const String& target) override;
  int startProgram(const String& program, const std::vector<String>& arguments,
                   const String& workingDir) override;

  std::vector<String> Targets;
  std::vector<Start> Starts;
  int Result = kOpenOk;
};

// The launcher in use (a DesktopLauncher unless replaced).
Launcher& launcher();
// Replaces the launcher in use; nullptr goes back to the desktop launcher. The caller
// keeps ownership and must restore before the launcher ends (ScopedLauncher does).
void setLauncher(Launcher* replacement);

class ScopedLauncher {
 public:
  explicit ScopedLauncher(Launcher& replacement);
  ~ScopedLauncher();
  ScopedLauncher(const ScopedLauncher&) = delete;
  ScopedLauncher& operator=(const ScopedLauncher&) = delete;

 private:
  Launcher* FPrevious;
};

// Opens target with the launcher in use.
int openDocument(const String& target);
// Opens the mail program for address: the target is "mailto:" followed by address as
// given (an empty address opens "mailto:" alone).
int openEmail(const String& address);
// Starts program with the launcher in use.
int startProgram(const String& program, const std::vector<String>& arguments = {},
                 const String& workingDir = {});

}  // namespace shell
