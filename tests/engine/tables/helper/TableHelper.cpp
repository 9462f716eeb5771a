// A second session in its own process for the multi-user tests of tables: it reads one
// command per line from stdin, carries it out and answers one line on stdout:
//   "ok[ values...]" on success, "err <code> <message>" for an engine error.
//
// Lock-file commands (one lock file per helper):
//   login <base name> <level> <link table 0|1> <station> <connection name>
//   logout | lock <from> <to> <immediate 0|1> | unlock <from> <to> | exclusive | unexclusive
//   lockrec <record> | unlockrec | switchrec <from> <to> | checkupdate | info | slot <i>
//   addmove <from> <to> | readmove | writeindexcount <n>
//   churn <base name> <rounds>: logs in and out repeatedly, checking after every log-in that
//     its files are the ones their names show; answers "ok <failures>"
// Process commands:
//   hold <ms>: sleeps; die: ends the process at once (no log-out, no clean-up); quit.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvLockFile.h"
#include "platform/rtl/RtlString.h"

namespace {

void reply(const std::string& Line) {
  std::cout << Line << std::endl;  // flushed: the test waits for it
}

TVuvTableLockType lockType(int Value) { return static_cast<TVuvTableLockType>(Value); }

class Helper {
 public:
  void run() {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string cmd;
      in >> cmd;
      if (cmd.empty()) continue;
      if (cmd == "quit") break;
      try {
        reply(execute(cmd, in));
      } catch (const EVuvEngine& e) {
        reply("err " + std::to_string(e.Code()) + " " + rtl::toUtf8(e.Message()));
      } catch (const Exception& e) {
        reply("err 0 " + rtl::toUtf8(e.Message()));
      }
    }
    lockFile_.reset();
  }

 private:
  std::string execute(const std::string& cmd, std::istringstream& in) {
    if (cmd == "login") {
      std::string base, name;
      int level = 6, rel = 0;
      long long station = 0;
      in >> base >> level >> rel >> station >> name;
      lockFile_ = std::make_unique<TVuvLockFile>(fs_);
      lockFile_->SetSessionId(station);
      lockFile_->SetSessionName(rtl::fromUtf8(name));
      lockFile_->SetOnHijack([this] { ++hijacks_; });
      lockFile_->LogIn(rtl::fromUtf8(base), static_cast<std::int16_t>(level), rel != 0);
      return "ok " + std::to_string(lockFile_->SessionSlot());
    }
    if (cmd == "churn") {
      std::string base;
      int rounds = 0, failures = 0;
      std::string first;
      in >> base >> rounds;
      for (int i = 0; i < rounds; ++i) {
        TVuvLockFile lf(fs_);
        lf.SetSessionId(getpid());
        lf.SetSessionName(u"churn");
        lf.LogIn(rtl::fromUtf8(base), 6, false);
        const bool named = lf.filesStillNamed();
        if (!named || lf.SessionCount() < 1) {
          if (failures++ == 0)
            first = " round " + std::to_string(i) + (named ? " sessions " + std::to_string(lf.SessionCount()) : " deleted");
        }
        lf.LogOut();
      }
      return "ok " + std::to_string(failures) + first;
    }
    if (cmd == "hold") {
      int ms = 0;
      in >> ms;
      usleep(static_cast<useconds_t>(ms) * 1000);
      return "ok";
    }
    if (cmd == "die") {
      std::cout.flush();
      ::kill(::getpid(), SIGKILL);
      return "ok";
    }
    if (!lockFile_) return "err 0 not logged in";
    TVuvLockFile& lf = *lockFile_;
    if (cmd == "logout") {
      lf.LogOut();
      return "ok";
    }
    if (cmd == "lock") {
      int from = 0, to = 0, immediate = 1;
      in >> from >> to >> immediate;
      return std::string("ok ") + (lf.LockTable(lockType(from), lockType(to), immediate != 0) ? "1" : "0");
    }
    if (cmd == "unlock") {
      int from = 0, to = 0;
      in >> from >> to;
      lf.UnlockTable(lockType(from), lockType(to));
      return "ok";
    }
    if (cmd == "exclusive") return std::string("ok ") + (lf.LockExclusive() ? "1" : "0");
    if (cmd == "unexclusive") {
      lf.UnlockExclusive();
      return "ok";
    }
    if (cmd == "lockrec") {
      int rec = 0;
      in >> rec;
      return std::string("ok ") + (lf.LockRecord(rec) ? "1" : "0");
    }
    if (cmd == "unlockrec") {
      lf.UnlockRecord(0);
      return "ok";
    }
    if (cmd == "switchrec") {
      int from = 0, to = 0;
      in >> from >> to;
      lf.SwitchRecordLock(from, to);
      return "ok";
    }
    if (cmd == "checkupdate") return std::string("ok ") + (lf.CheckUpdate() ? "1" : "0");
    if (cmd == "info") {
      auto usage = std::make_unique<TVuvTableUsage>();
      lf.GetLockInfo(*usage);
      std::ostringstream out;
      out << "ok users=" << usage->UserCount << " read=" << usage->ReadCount << " upgrade=" << usage->UpgradeCount
          << " write=" << usage->WriteCount << " wait=" << usage->WaitCount << " waitwrite=" << usage->WaitWriteCount
          << " items=" << usage->ItemCount << " changes=" << usage->UpdateCount << " hijacks=" << hijacks_;
      return out.str();
    }
    if (cmd == "addmove") {
      int from = 0, to = 0;
      in >> from >> to;
      lf.AddRecordMove(from, to);
      return "ok";
    }
    if (cmd == "readmove") {
      std::int32_t from = 0, to = 0;
      if (!lf.ReadRecordMove(from, to)) return "ok 0";
      return "ok 1 " + std::to_string(from) + " " + std::to_string(to);
    }
    if (cmd == "writeindexcount") {
      int n = 0;
      in >> n;
      lf.WriteIndexCount(static_cast<std::int16_t>(n));
      return "ok";
    }
    return "err 0 unknown command " + cmd;
  }

  ZazOSFileSystem fs_;
  std::unique_ptr<TVuvLockFile> lockFile_;
  int hijacks_ = 0;
};

}  // namespace

int main() {
  Helper().run();
  return 0;
}
