// A second session in its own process for the multi-user tests of tables: it reads one
// command per line from stdin, carries it out and answers one line on stdout:
//   "ok[ values...]" on success, "err <code> <message>" for an engine error.
//
// Lock-file commands (one lock file per helper):
//   login <base name> <level> <link table 0|1> <station> <connection name> [os]: "os" keeps the
//     lock file on the operating system's files (a table's own), not on the fault-injecting ones
//   logout | lock <from> <to> <immediate 0|1> | unlock <from> <to> | exclusive | unexclusive
//   lockannounced <from> <to> <immediate>: as lock, and answers "waiting" first once it waits
//   lockrec <record> | unlockrec | switchrec <from> <to> | checkupdate | info | slot <i>
//   addmove <from> <to> | readmove | writeindexcount <n>
//   churn <base name> <rounds>: logs in and out repeatedly, checking after every log-in that
//     its files are the ones their names show; answers "ok <failures>"
// Table commands (one base table per helper; the table's own locks, no unlock thread):
//   open <data file> <station> <isolation 0..3> [<container>] | close: with a container, the
//     data file is a name inside that single-file database (its lock file beside it)
//   beginread <wait 0|1> | endread | beginwrite <wait 0|1> | endwrite
//   insert <n>: writes a record whose first column holds n (inside a write lock)
//   append <n>: appends such a record as a client does | delete <rec>: deletes record rec
//   appendannounced <n>: as append, and answers "waiting" first once its lock waits
//   flush: writes the cached pages
//   unlock: lowers idle locks as the unlock thread would | records | checkedit <rec> | endedit <rec>
//   newindex <name>: an index on the first column
//   commit: ends the transaction (deletes the redo log)
// Accessor commands (one accessor on the table, made on first use):
//   timeout <ms>: the session's locking timeout | edit <rec> | post | cancel
//   setfield <field> <text> | delete <rec> | field <rec> <field>: the field's text (read locked)
//   goto <rec> <field>: stands on the record (read locked) and answers the field's text, which
//     its user has now seen | edithere <field>: edits the record it stands on, answering the
//     field's text as the edit read it | deletehere: deletes the record it stands on
// Database commands (one local session per helper, its catalog's default accessors):
//   dbopen <location>: opens the database (a folder or its control file); answers
//     "ok <relations open>" | dbclose
//   dbappend <table> <field> <text>...: appends a row, the texts (UTF-8, no blanks) going into
//     the fields from <field> on
//   dbedit <table> <key field> <key> <field> <text>: the first row whose key field reads key
//     gets the text | dbdelete <table> <key field> <key>: deletes that row
//   dbfulltext <table> <relation column> <fields> <mode>: builds the older full text of the
//     column from the comma-separated fields; answers "ok <links> <keywords> <records read>"
//   dbsearch3 <table> <relation column> <expression>: the older full-text search; answers
//     "ok" and the record numbers found
//   dbsearch <table> <expression>: the table's full-text search (its first full-text index;
//     the table is opened when it is not yet); answers "ok" and the record numbers found
//   dbposts <table> <first key>: rows appended through the table's accessor without a pause,
//     for ever (field 1 the key, counting up, field 2 the key divided by 10); says
//     "p <key> <window writes>" after each post, the table's count of its write windows
//   dbunlock: lowers the idle locks of every open table (writing the session's changes)
//   dbindex <table> <name> <index text>: adds an index (the text without blanks) to the table
//   dbbatch <table> <field> <first key> <size>: appends <size> rows through the table's
//     accessor under one write lock of the table, the key (counting up) in <field>, then lowers
//     the table's idle locks (writing the rows); answers "ok <records>"
//   dbtxloop <table> <first key> <transactions> <size>: transactions of <size> rows appended
//     through the table's accessor, field 1 the key (counting up from <first key>), field 2 the
//     key divided by 10; says "r <key>" after each row it posted, "c <n>" once transaction n
//     (from 0) is committed and "a <n> <code>" when one was refused and undone (it is tried
//     again), then "ok <commits>"
// SQL commands (the query layer's calculations, conditions and compiler on the database
// session, the query layer registered as at engine start-up):
//   sqlmaketable <table> goods|double: makes and opens a level-6 table: "goods" Azon, Qty,
//     Price, Nev, Total calculated in SQL as Qty * Price, a CHECK "Qty > 0" and index ByNev;
//     "double" Azon, Szam, Nev and the calculated index ByDupla "(Szam * 2)"
//   sqlcolumn <table> <field>: the field's values in record order
//   sqlfilter <table> <field> <filter text>: the filter through the default accessor's best
//     access; answers the index read by ("-" for none) and the field of each accepted record
//   sqlrename <table> <old> <new>: restructures the table with a column renamed; answers the
//     texts of its calculated indexes | sqlorder <table> <index> <field>: values in index order
//   sqltplcalc <table> <expression>: compiles a procedural expression with the table primary;
//     answers the type's SQL name
//   sqllink <table> <link text>: sets the link in the link model with the table primary; answers
//     the link as written back and "relation<parent:kind" for each relation with a parent
//   sqllinkrows <table> <key field> <key> <detail> <field> <link text>: a detail cursor linked
//     through the link text to the table's first record whose key field reads key; answers the
//     detail's field of each record shown, in that field's order
// Cursor commands (one table cursor of the database session, on the table opened last):
//   cursor <table>: opens a cursor on the table (opened when it is not yet) | cursorclose
//   cursoredit <rec>: goes to the record and edits it, keeping its edit lock | cursorcancel
//   cursordelete <rec>: goes to the record and deletes it (a heap fills the gap with its last)
//   cursorwrite: takes the table's write lock and keeps it | cursorendwrite
//   cursorread: takes a read lock on the table and keeps it | cursorendread
//   cursorunlock: lowers the table's idle locks (writing its changes) as the unlock thread would
// Power cuts (the table's files go through the fault-injecting file system):
//   powertrack: before "open", keeps every write that is not yet flushed to the disk
//   powercut: puts the files back as their last flushes left them and dies, as the machine
//     would with its power gone
// Component commands (a workstation of the program: a database and a table component):
//   compopen <location> <table>: connects and opens the table; answers "ok <records>"
//   compfilter <text>: the filter text (the rest of the line) | compfiltered <0|1>: answers
//     "ok <records>" | compappend <field> <text>...: a row with the texts in those fields
//   compdeleteall: deletes the rows of the filter text (every row without one) | compcount
//   compclose: closes the components and stops the engine the commands started
// Commands of the sets that higher layers register (HelperCommands.h), by their prefixes.
// Process commands:
//   lockrange <file> <start> <length>: holds an exclusive byte-range lock on the file (opened
//     once) | unlockrange: closes that file, which lets go of its locks
//   hold <ms>: sleeps; die: ends the process at once (no log-out, no clean-up); quit.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplCompiler.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextResult.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvLockFile.h"
#include "engine/tables/VuvSessions.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/helper/ComponentCommands.h"
#include "tests/engine/tables/helper/HelperCommands.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/IdleLocks.h"

namespace {

void reply(const std::string& Line) {
  std::cout << Line << std::endl;  // flushed: the test waits for it
}

TVuvTableLockType lockType(int Value) { return static_cast<TVuvTableLockType>(Value); }

// The system clock that says "waiting" on stdout at its first sleep on the commands' thread:
// a lock that has to wait sleeps only after it counted itself as a waiter in the lock file, so
// the test can look at the lock file as soon as it reads that line. The unlock thread sleeps on
// the clock in force too; its sleeps announce nothing.
class AnnouncingClock : public rtl::Clock {
 public:
  uint32_t tickCount() override { return rtl::systemClock().tickCount(); }
  void sleep(uint32_t Milliseconds) override {
    if (!FAnnounced && std::this_thread::get_id() == FOwner) {
      FAnnounced = true;
      reply("waiting");
    }
    rtl::systemClock().sleep(Milliseconds);
  }

 private:
  const std::thread::id FOwner = std::this_thread::get_id();
  bool FAnnounced = false;
};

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
        if (const HelperCommandSet* set = findHelperCommands(cmd)) {
          reply(set->Run(cmd, in));
          continue;
        }
        if (cmd.rfind("comp", 0) == 0) {
          reply(componentCommand(cmd, in));
          continue;
        }
        reply(execute(cmd, in));
      } catch (const EVuvEngine& e) {
        reply("err " + std::to_string(e.Code()) + " " + rtl::toUtf8(e.Message()));
      } catch (const Exception& e) {
        reply("err 0 " + rtl::toUtf8(e.Message()));
      }
    }
    accessor_.reset();
    table_.reset();
    lockFile_.reset();
    closeDatabase();
    closeComponents();
    closeHelperCommands();
  }

 private:
  std::string result(std::int16_t r) {
    if (r >= 0) return "ok " + std::to_string(r);
    return "err " + std::to_string(-r) + " " + rtl::toUtf8(services_.LastErrorMsg());
  }
  std::string tableCommand(const std::string& cmd, std::istringstream& in) {
    if (cmd == "open") {
      std::string file;
      unsigned station = 0;
      int isolation = 0;
      std::string container;
      in >> file >> station >> isolation >> container;
      GetPageManager()->RegisterClient(1, 4096);
      services_.SetOSFileSystem(&fs_);
      if (container.empty()) {
        services_.SetLockFileSystem(std::make_unique<ZazOSFileSystem>());
        services_.SetDataFileSystem(std::make_unique<ZazOSFileSystem>());
      } else {
        auto data = std::make_unique<ZazCompoundFileIntf>(rtl::fromUtf8(container));
        data->Open();
        auto locks = std::make_unique<ZazOSFileSystem>();
        locks->SetBaseDirectory(ExtractFilePath(rtl::fromUtf8(container)));
        services_.SetLockFileSystem(std::move(locks));
        services_.SetDataFileSystem(std::move(data));
        services_.SetDatabaseType(dbtSingleFile);
      }
      services_.SetStationId(station);
      services_.SetStationName(u"helper");
      services_.SetIsolationLevel(static_cast<TVuvIsolationLevel>(isolation));
      table_ = std::make_unique<TVuvBaseTable>(&services_);
      table_->SetFileName(rtl::fromUtf8(file));
      table_->SetRights(0x0F);
      const std::int16_t r = table_->Open(false);
      if (r < 0) return result(r);
      return result(table_->Setup(false));
    }
    TVuvBaseTable& t = *table_;
    int arg = 0;
    if (cmd == "close") {
      accessor_.reset();
      table_.reset();
      return "ok";
    }
    if (cmd == "beginread") return in >> arg, result(t.BeginRead(arg != 0));
    if (cmd == "endread") return result(t.EndRead());
    if (cmd == "beginwrite") return in >> arg, result(t.BeginWrite(arg != 0));
    if (cmd == "endwrite") return result(t.EndWrite());
    if (cmd == "unlock") {
      t.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
      return "ok " + std::to_string(t.UnlockAction());
    }
    if (cmd == "insert") {
      in >> arg;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), 0);
      ZazMemory::WriteInt32(record.data(), t.ColumnDefs()[0]->Position, arg);
      return "ok " + std::to_string(t.DataFile()->InsertRecord(record.data()));
    }
    if (cmd == "append" || cmd == "appendannounced") {
      in >> arg;
      AnnouncingClock announcing;
      std::optional<rtl::ClockOverride> announce;
      if (cmd == "appendannounced") announce.emplace(announcing);
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), 0);
      t.SetInt32(record.data(), 1, arg, false);
      TVuvBlobDataList blobs;
      const std::int32_t r = t.AppendRecord(record.data(), blobs);
      return r < 0 ? result(static_cast<std::int16_t>(r)) : "ok " + std::to_string(r);
    }
    if (cmd == "delete") {
      in >> arg;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), 0);
      const std::int16_t read = t.ReadRecord(arg, record.data());
      if (read != 0) return "err " + std::to_string(read) + " read";
      return result(t.DeleteRecord(record.data(), arg));
    }
    if (cmd == "flush") return result(t.Flush(1));
    if (cmd == "records") return "ok " + std::to_string(t.RecordCount());
    if (cmd == "checkedit") return in >> arg, result(t.CheckEdit(arg, nullptr));
    if (cmd == "endedit") return in >> arg, result(t.EndEdit(arg));
    if (cmd == "newindex") {
      std::string name;
      in >> name;
      std::unique_ptr<TVuvSortDef> def;
      const std::int16_t r = t.CalcIndexDefinition(t.ColumnDefs()[0]->Name, false, def);
      if (r < 0) return result(r);
      return result(t.NewIndex(rtl::fromUtf8(name), def.get(), 10, nullptr));
    }
    if (cmd == "commit") return result(t.CommitModifications());
    if (cmd == "holdbuild") return t.BeginIndexBuild(), "ok";
    if (cmd == "releasebuild") return t.EndIndexBuild(), "ok";
    if (!accessor_) accessor_ = std::make_unique<TVuvAccessor>(&t, u"helper");
    TVuvAccessor& a = *accessor_;
    if (cmd == "timeout") return in >> arg, services_.SetLockingTimeout(arg), "ok";
    if (cmd == "edit") {
      in >> arg;
      const std::int32_t r = a.GotoRecord(arg);
      return r < 0 ? result(static_cast<std::int16_t>(r)) : result(a.Edit());
    }
    if (cmd == "post") return result(a.Post());
    if (cmd == "cancel") return a.Cancel(), "ok";
    if (cmd == "setfield") {
      std::string text;
      in >> arg >> text;
      return result(a.SetAsStringA(static_cast<std::int16_t>(arg), text, false));
    }
    if (cmd == "delete") {
      in >> arg;
      const std::int32_t r = a.GotoRecord(arg);
      return r < 0 ? result(static_cast<std::int16_t>(r)) : result(a.DeleteRecord());
    }
    if (cmd == "goto") {
      int field = 0;
      in >> arg >> field;
      const std::int16_t lock = t.BeginRead(true);
      if (lock < 0) return result(lock);
      const std::int32_t r = a.GotoRecord(arg);
      AnsiString text;
      if (r >= 0) a.GetAsString(static_cast<std::int16_t>(field), text);
      t.EndRead();
      return r < 0 ? result(static_cast<std::int16_t>(r)) : "ok " + text;
    }
    if (cmd == "edithere") {
      int field = 0;
      in >> field;
      const std::int16_t r = a.Edit();
      if (r < 0) return result(r);
      AnsiString text;
      a.GetAsString(static_cast<std::int16_t>(field), text);
      return "ok " + text;
    }
    if (cmd == "deletehere") return result(a.DeleteRecord());
    if (cmd == "field") {
      int field = 0;
      in >> arg >> field;
      const std::int32_t r = a.GotoRecord(arg);
      if (r < 0) return result(static_cast<std::int16_t>(r));
      // Under a read lock, which brings in what other sessions changed.
      const std::int16_t lock = t.BeginRead(true);
      if (lock < 0) return result(lock);
      AnsiString text;
      a.GetAsString(static_cast<std::int16_t>(field), text);
      t.EndRead();
      return "ok " + text;
    }
    return "err 0 unknown command " + cmd;
  }

  void closeDatabase() {
    cursor_.reset();
    if (!session_) return;
    session_->CloseDb();
    SessionList().DeleteSession(sessionHandle_);
    session_ = nullptr;
  }
  std::string sessionResult(std::int16_t r) {
    if (r >= 0) return "ok " + std::to_string(r);
    return "err " + std::to_string(-r) + " " + rtl::toUtf8(session_->Services()->LastErrorMsg());
  }
  // The first row of the accessor whose field reads Key; false when none does.
  static bool findRow(TVuvAccessor& A, std::int16_t Field, const String& Key) {
    for (std::int16_t r = A.First(); r == 0; r = A.Next()) {
      String text;
      A.GetAsString(Field, text);
      if (text == Key) return true;
    }
    return false;
  }
  // The older full text through a relation column of a table (opened when it is not yet).
  std::string fullTextCommand(const std::string& cmd, std::istringstream& in) {
    std::string table, column, text;
    in >> table >> column >> text;
    TVuvCatalog& c = *session_->Catalog();
    TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
    if (idx <= 0) idx = c.TryOpenTable(rtl::fromUtf8(table), u"", 15, true, false);
    if (idx <= 0) return sessionResult(idx);
    if (cmd == "dbfulltext") {
      int mode = 0;
      in >> mode;
      std::int32_t links = 0, keywords = 0, read = 0;
      const std::int16_t r = c.CreateFullTextIndex(idx, rtl::fromUtf8(column), rtl::fromUtf8(text), u"_0123456789", 0,
                                                   0, String(), static_cast<std::uint16_t>(mode), 0, nullptr, links,
                                                   keywords, read);
      if (r < 0) return sessionResult(r);
      return "ok " + std::to_string(links) + " " + std::to_string(keywords) + " " + std::to_string(read);
    }
    auto* t = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
    TVuvFulltextResult hits(t->RecordCount());
    const std::int16_t r = t->SearchFullText3(rtl::fromUtf8(column), rtl::fromUtf8(text), &hits, 1);
    if (r < 0) return sessionResult(r);
    std::string answer = "ok";
    for (std::int32_t n = 1; n <= t->RecordCount(); ++n)
      if (hits.IsIncluded(n)) answer += " " + std::to_string(n);
    return answer;
  }
  std::string databaseCommand(const std::string& cmd, std::istringstream& in) {
    if (cmd == "dbopen") {
      std::string location;
      in >> location;
      std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
      session_ = static_cast<TVuvLocalSession*>(owned.get());
      sessionHandle_ = SessionList().AddSession(owned);
      session_->Initialize(sessionHandle_);
      session_->Catalog()->SetLocation(rtl::fromUtf8(location));
      const std::int16_t r = session_->OpenDb();
      return r < 0 ? sessionResult(r) : "ok " + std::to_string(session_->Catalog()->RelationCount());
    }
    if (!session_) return "err 0 no database";
    if (cmd == "dbclose") {
      closeDatabase();
      return "ok";
    }
    if (cmd == "dbfulltext" || cmd == "dbsearch3") return fullTextCommand(cmd, in);
    if (cmd == "dbsearch") {
      std::string table, expression;
      in >> table >> expression;
      TVuvCatalog& c = *session_->Catalog();
      TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
      if (idx <= 0) idx = c.TryOpenTable(rtl::fromUtf8(table), u"", 15, true, false);
      if (idx <= 0) return sessionResult(idx);
      auto* t = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
      TVuvFulltextResult hits(1);
      const std::int16_t r = t->SearchFullText({}, rtl::fromUtf8(expression), &hits, 0, nullptr);
      if (r < 0) return sessionResult(r);
      std::string answer = "ok";
      for (std::int32_t n = 1; n <= hits.MaxRecordCount(); ++n)
        if (hits.IsIncluded(n)) answer += " " + std::to_string(n);
      return answer;
    }
    if (cmd == "dbunlock") {
      // Lowers the idle locks of every open table, as the unlock thread would: the session's
      // changes reach the files and other sessions may lock the tables.
      TVuvCatalog& c = *session_->Catalog();
      for (TVuvRltnIdx i = 1; i <= c.MaxRltnIdx(); ++i)
        if (auto* t = dynamic_cast<TVuvBaseTable*>(c.GetRelation(i))) testsupport::lowerIdleLocks(*t);
      return "ok";
    }
    if (cmd == "dbtxloop") return transactionLoop(in);
    if (cmd == "dbposts") return postLoop(in);
    if (cmd == "dbindex") {
      std::string table, name, text;
      in >> table >> name >> text;
      TVuvRelation* r = session_->Catalog()->GetRelation(session_->Catalog()->FindRltnIdx(rtl::fromUtf8(table)));
      if (r == nullptr) return "err 88 " + table;
      const std::int16_t made = r->CreateIndex(rtl::fromUtf8(name), rtl::fromUtf8(text), false, 0, nullptr);
      return made < 0 ? sessionResult(made) : "ok";
    }
    if (cmd == "dbbatch") return batch(in);
    std::string table;
    int field = 0;
    in >> table >> field;
    TVuvCatalog& c = *session_->Catalog();
    const TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
    if (idx <= 0) return "err 88 " + table;
    TVuvAccessor& a = *c.GetAccessor(idx);
    if (cmd == "dbappend") {
      std::int16_t r = a.Append();
      for (std::string text; r >= 0 && in >> text; ++field)
        r = a.SetAsStringW(static_cast<std::int16_t>(field), rtl::fromUtf8(text), false);
      if (r >= 0) r = a.Post();
      // A refused row is given up, so the accessor is free for the next command.
      if (r < 0) a.Cancel();
      return sessionResult(r);
    }
    std::string key;
    in >> key;
    if (!findRow(a, static_cast<std::int16_t>(field), rtl::fromUtf8(key))) return "err 19 " + key;
    if (cmd == "dbedit") {
      int target = 0;
      std::string text;
      in >> target >> text;
      std::int16_t r = a.Edit();
      if (r >= 0) r = a.SetAsStringW(static_cast<std::int16_t>(target), rtl::fromUtf8(text), false);
      if (r >= 0) r = a.Post();
      if (r < 0) a.Cancel();
      return sessionResult(r);
    }
    if (cmd == "dbdelete") return sessionResult(a.DeleteRecord());
    return "err 0 unknown command " + cmd;
  }

  // Posts without a pause through the catalog's accessor, each reported as it goes, until the
  // process is killed or a post fails.
  std::string postLoop(std::istringstream& in) {
    std::string table;
    long long key = 0;
    in >> table >> key;
    TVuvCatalog& c = *session_->Catalog();
    const TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
    if (idx <= 0) return "err 88 " + table;
    TVuvAccessor& a = *c.GetAccessor(idx);
    auto* base = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
    if (!base) return "err 0 no base table";
    for (;; ++key) {
      std::int16_t r = a.Append();
      if (r >= 0) r = a.SetAsStringA(1, std::to_string(key), false);
      if (r >= 0) r = a.SetAsStringA(2, std::to_string(key / 10), false);
      if (r >= 0) r = a.Post();
      if (r < 0) {
        a.Cancel();
        return sessionResult(r);
      }
      reply("p " + std::to_string(key) + " " + std::to_string(base->WindowWrites()));
    }
  }

  // A batch of rows appended under one write lock (see the command list at the top).
  std::string batch(std::istringstream& in) {
    std::string table;
    long long key = 0;
    int field = 0, size = 0;
    in >> table >> field >> key >> size;
    TVuvCatalog& c = *session_->Catalog();
    TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
    if (idx <= 0) idx = c.TryOpenTable(rtl::fromUtf8(table), u"", 15, true, false);
    if (idx <= 0) return sessionResult(idx);
    TVuvAccessor& a = *c.GetAccessor(idx);
    auto* base = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
    if (!base) return "err 0 no base table";
    std::int16_t r = base->BeginWrite(true);
    if (r < 0) return sessionResult(r);
    for (int n = 0; n < size && r >= 0; ++n, ++key) {
      r = a.Append();
      if (r >= 0) r = a.SetAsStringA(static_cast<std::int16_t>(field), std::to_string(key), false);
      if (r >= 0) r = a.Post();
      if (r < 0) a.Cancel();
    }
    base->EndWrite();
    testsupport::lowerIdleLocks(*base);
    if (r < 0) return sessionResult(r);
    return "ok " + std::to_string(base->RecordCount());
  }

  // Transactions of rows through the catalog's accessor, each reported as it goes (see the
  // command list at the top).
  std::string transactionLoop(std::istringstream& in) {
    std::string table;
    long long first = 0;
    int transactions = 0, size = 0;
    in >> table >> first >> transactions >> size;
    TVuvCatalog& c = *session_->Catalog();
    const TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
    if (idx <= 0) return "err 88 " + table;
    TVuvAccessor& a = *c.GetAccessor(idx);
    int refused = 0;
    for (int n = 0; n < transactions;) {
      std::int16_t r = c.BeginTransaction();
      for (int i = 0; r >= 0 && i < size; ++i) {
        const long long key = first + static_cast<long long>(n) * size + i;
        r = a.Append();
        if (r >= 0) r = a.SetAsStringA(1, std::to_string(key), false);
        if (r >= 0) r = a.SetAsStringA(2, std::to_string(key / 10), false);
        if (r >= 0) r = a.Post();
        if (r < 0) a.Cancel();
        if (r >= 0) reply("r " + std::to_string(key));
      }
      if (r >= 0) r = c.EndTransaction(true);
      if (r >= 0) {
        reply("c " + std::to_string(n));
        ++n;
        continue;
      }
      const std::int16_t code = static_cast<std::int16_t>(-session_->Services()->LastErrorCode());
      c.EndTransaction(false);
      reply("a " + std::to_string(n) + " " + std::to_string(code));
      if (++refused > 1000) return sessionResult(code);
    }
    return "ok " + std::to_string(transactions);
  }

  // The cursor of the cursor commands, on the database session's catalog.
  std::string cursorCommand(const std::string& cmd, std::istringstream& in) {
    if (!session_) return "err 0 no database";
    if (cmd == "cursor") {
      std::string table;
      in >> table;
      TVuvCatalog& c = *session_->Catalog();
      TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(table));
      if (idx <= 0) idx = c.TryOpenTable(rtl::fromUtf8(table), u"", 15, true, false);
      if (idx <= 0) return sessionResult(idx);
      cursor_ = std::make_unique<TVuvCursor>(1, session_, idx, u"helper");
      return sessionResult(cursor_->Open());
    }
    if (!cursor_) return "err 0 no cursor";
    int arg = 0;
    if (cmd == "cursorclose") {
      cursor_->Close();
      cursor_.reset();
      return "ok";
    }
    if (cmd == "cursoredit") {
      in >> arg;
      const std::int32_t r = cursor_->SetRecordNo(arg);
      if (r < 0) return "err " + std::to_string(-r) + " record";
      return "ok " + std::to_string(cursor_->Edit());
    }
    if (cmd == "cursorcancel") return "ok " + std::to_string(cursor_->EditCancel());
    if (cmd == "cursordelete") {
      in >> arg;
      const std::int32_t r = cursor_->SetRecordNo(arg);
      if (r < 0) return "err " + std::to_string(-r) + " record";
      return "ok " + std::to_string(cursor_->DeleteRecord());
    }
    if (cmd == "cursorwrite") return sessionResult(cursor_->Relation()->BeginWrite(true));
    if (cmd == "cursorendwrite") return sessionResult(cursor_->Relation()->EndWrite());
    if (cmd == "cursorread") return sessionResult(cursor_->Relation()->BeginRead(true));
    if (cmd == "cursorendread") return sessionResult(cursor_->Relation()->EndRead());
    if (cmd == "cursorunlock") {
      auto* t = dynamic_cast<TVuvBaseTable*>(cursor_->Relation());
      if (!t) return "err 0 no base table";
      testsupport::lowerIdleLocks(*t);
      return "ok";
    }
    return "err 0 unknown command " + cmd;
  }

  // ---- The SQL road of the query layer, on the database session ----
  // The values of a column of every record of a table, in record order.
  static std::string columnValues(TVuvAccessor& A, std::int16_t Field) {
    std::string out;
    for (std::int16_t r = A.First(); r == 0; r = A.Next()) {
      String text;
      if (A.GetAsString(Field, text) == 0) text = u"NULL";
      out += " " + rtl::toUtf8(text);
    }
    return out;
  }
  // The rest of the command line, without its leading blank.
  static String restOf(std::istringstream& In) {
    std::string rest;
    std::getline(In, rest);
    const std::size_t start = rest.find_first_not_of(' ');
    return rtl::fromUtf8(start == std::string::npos ? std::string() : rest.substr(start));
  }
  std::string sqlCommand(const std::string& cmd, std::istringstream& in) {
    TVuvCatalog& c = *session_->Catalog();
    TVuvServices& s = *session_->Services();
    std::string table;
    in >> table;
    const String name = rtl::fromUtf8(table);
    if (cmd == "sqlmaketable") {
      // <table> <kind>: kind "goods": Azon, Qty, Price, Nev, Total = Qty * Price (SQL); CHECK
      // Qty > 0; index ByNev. Kind "goods4": the same at level 4, where the calculation
      // (Price * Qty) and the check are procedural. Kind "double": Azon, Szam, Nev; index
      // ByDupla on (Szam * 2).
      std::string kind;
      in >> kind;
      {
        TVuvBaseTable t(&s);
        t.SetFileName(name + u".tdbt");
        t.SetLevel(kind == "goods4" ? 4 : 6);
        std::int16_t r = t.AddColumn(u"Azon", 9, 1, 0, u"", u"");
        TVuvNamedDefs checks;
        if (kind == "goods") {
          if (r == 0) r = t.AddColumn(u"Qty", 16, 0, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Price", 3, 2, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Nev", 1, 20, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Total", 3, 2, coCalculated, u"", u"Qty * Price");
          checks.Add(std::make_unique<TVuvCheckDef>(u"PositiveQty", s.CreateCondition(u"Qty > 0", 6)));
        } else if (kind == "goods4") {
          if (r == 0) r = t.AddColumn(u"Qty", 16, 0, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Price", 3, 2, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Nev", 1, 20, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Total", 3, 2, coCalculated, u"", u"Price * Qty");
          checks.Add(std::make_unique<TVuvCheckDef>(u"PositiveQty", s.CreateCondition(u"Qty > 0", 4)));
        } else {
          if (r == 0) r = t.AddColumn(u"Szam", 16, 0, 0, u"", u"");
          if (r == 0) r = t.AddColumn(u"Nev", 1, 20, 0, u"", u"");
        }
        if (r == 0) r = t.NewFile(s.DataFileSystem(), checks.Count() > 0 ? &checks : nullptr, nullptr, nullptr);
        t.Close();
        if (r < 0) return sessionResult(r);
      }
      const TVuvRltnIdx idx = c.OpenTable(name, u"", 15, true, false, false);
      if (idx <= 0) return sessionResult(idx);
      auto* t = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
      const std::int16_t r = kind != "double" ? t->CreateUserIndex(u"ByNev", u"Nev", false, 0, nullptr)
                                             : t->CreateUserIndex(u"ByDupla", u"(Szam * 2)", false, 0, nullptr);
      return r < 0 ? sessionResult(r) : "ok";
    }
    const TVuvRltnIdx idx = c.FindRltnIdx(name);
    if (idx <= 0) return "err 88 " + table;
    TVuvRelation& rel = *c.GetRelation(idx);
    TVuvAccessor& a = *c.GetAccessor(idx);
    if (cmd == "sqlcolumn") {
      // <table> <field>: the field's values in record order.
      int field = 0;
      in >> field;
      if (rel.WaitRead() < 0) return sessionResult(-s.LastErrorCode());
      const std::string values = columnValues(a, static_cast<std::int16_t>(field));
      rel.EndRead();
      return "ok" + values;
    }
    if (cmd == "sqlfilter") {
      // <table> <field> <filter text>: the filter made by the session's factory, read through
      // the default accessor's best access; answers the index read by ("-" for none) and the
      // field of each record the filter accepts.
      int field = 0;
      in >> field;
      const String text = restOf(in);
      try {
        std::unique_ptr<TVuvCondition> filter = s.CreateCondition(text, rel.Level());
        filter->Prepare(MakeRltnIdxSet(idx), idx, 0);
        if (rel.WaitRead() < 0) return sessionResult(-s.LastErrorCode());
        a.SetBestAccess(filter.get());
        std::string answer = a.AccessType() == tatIndex ? rtl::toUtf8(rel.GetIndexFile(a.CurrentIndexNo())->Name()) : "-";
        for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
          if (!filter->Evaluate(idx, a.RecordPtrExc())) continue;
          String value;
          a.GetAsString(static_cast<std::int16_t>(field), value);
          answer += " " + rtl::toUtf8(value);
        }
        a.ClearRange();
        a.SetAccess(kNativeSortNo, false);
        rel.EndRead();
        return "ok " + answer;
      } catch (const EVuvEngine& E) {
        return "err " + std::to_string(E.Code()) + " " + rtl::toUtf8(E.Message());
      }
    }
    if (cmd == "sqlrename") {
      // <table> <old column> <new column>: restructures the table with the column renamed;
      // answers the readable text of every calculated index.
      std::string from, to;
      in >> from >> to;
      TVuvColumnDefs defs;
      TVuvTransferVector transfer;
      for (std::int16_t i = 1; i <= rel.ColumnCount(); ++i) {
        std::unique_ptr<TVuvColumnDef> d = rel.GetColumnDef(i)->Clone();
        if (d->Name == rtl::fromUtf8(from)) d->Name = rtl::fromUtf8(to);
        defs.Add(std::move(d));
        transfer.FieldNos[0][transfer.Size] = i;
        transfer.FieldNos[1][transfer.Size] = i;
        ++transfer.Size;
      }
      const std::int16_t r = c.AlterTable(idx, String(), temDefault, String(), 6, 1000, defs, nullptr, nullptr, nullptr,
                                          transfer, nullptr);
      if (r < 0) return sessionResult(r);
      TVuvRelation& altered = *c.GetRelation(idx);
      std::string answer = "ok";
      for (TVuvIndexNo i = altered.FirstIndexNo(); i <= altered.LastIndexNo(); ++i)
        if (altered.GetIndexFile(i) != nullptr && altered.CheckIndexOpen(i, true) &&
            altered.GetIndexFile(i)->IndexDef()->IsCalculated)
          answer += " " + rtl::toUtf8(altered.GetIndexSpecification(i, true, false, 0, false));
      return answer;
    }
    if (cmd == "sqllink") {
      // <table> <link text>: the link set in the catalog's link model (its text read by the
      // query layer's scanner) with the table as the primary relation. Answers the link as the
      // model writes it back and, for every other open relation with a parent, "relation<parent:
      // kind" (1 join, 2 link column, 3 back link).
      const String text = restOf(in);
      TVuvAdlModel& model = *c.AdlModel();
      const std::int16_t r = model.SetStaticLink(text, false);
      if (r < 0) return sessionResult(r);
      model.SetPrimaryRltnIdx(idx);
      std::string answer = "ok " + rtl::toUtf8(model.GetStaticLinkStr(model.StaticLinkCount()));
      for (TVuvRltnIdx i = 1; i <= c.MaxRltnIdx(); ++i) {
        TVuvRelation* other = c.GetRelation(i);
        const TVuvRltnIdx parent = other != nullptr && i != idx ? model.GetParentRltnIdx(i) : 0;
        if (parent <= 0 || c.GetRelation(parent) == nullptr) continue;
        answer += " " + rtl::toUtf8(other->Name()) + "<" + rtl::toUtf8(c.GetRelation(parent)->Name()) + ":" +
                  std::to_string(static_cast<int>(model.GetLinkType(i)));
      }
      return answer;
    }
    if (cmd == "sqllinkrows") {
      // <table> <key field> <key> <detail> <field> <link text>: a cursor on the detail made the
      // detail of a cursor on the table, through the link text, for the table's first record
      // whose key field reads key; answers the detail's field of each record the link shows,
      // in the order of that field.
      int keyField = 0, field = 0;
      std::string key, detail;
      in >> keyField >> key >> detail >> field;
      const String text = restOf(in);
      const TVuvRltnIdx detailIdx = c.FindRltnIdx(rtl::fromUtf8(detail));
      if (detailIdx <= 0) return "err 88 " + detail;
      if (rel.WaitRead() < 0) return sessionResult(-s.LastErrorCode());
      const bool found = findRow(a, static_cast<std::int16_t>(keyField), rtl::fromUtf8(key));
      const std::int32_t masterRecNo = a.RecordNo();
      rel.EndRead();
      if (!found) return "err 19 " + key;
      auto registered = [&](TVuvRltnIdx Idx) -> TVuvCursor* {
        auto made = std::make_unique<TVuvCursor>(0, session_, Idx, u"helper");
        TVuvCursor* cursor = made.get();
        if (cursor->Open() != 0 || TVuvCursor::RegisterHandle(made) <= 0) return nullptr;
        return cursor;
      };
      auto dropped = [](TVuvCursor* Cursor) {
        if (!Cursor) return;
        std::unique_ptr<TVuvCursor> owned = Cursor->UnregisterHandle();
        owned->Close();
      };
      TVuvCursor* master = registered(idx);
      TVuvCursor* linked = registered(detailIdx);
      std::string answer;
      if (!master || !linked) {
        answer = "err 0 no cursor";
      } else {
        TVuvRelation& detailRel = *linked->Relation();
        const std::int16_t r =
            linked->SetLink(master->TableHdl(), masterRecNo, text, detailRel.GetFieldName(static_cast<std::int16_t>(field)));
        if (r < 0) {
          answer = sessionResult(r);
        } else {
          answer = "ok";
          for (std::int16_t n = linked->First(); n == 0 || n == 1; n = linked->Next()) {
            String value;
            detailRel.GetAsStringW(linked->GetRecordPtr(), static_cast<std::int16_t>(field), value);
            answer += " " + rtl::toUtf8(value);
          }
        }
      }
      dropped(linked);
      dropped(master);
      return answer;
    }
    if (cmd == "sqlorder") {
      // <table> <index> <field>: the field's values in the order of the index.
      std::string index;
      int field = 0;
      in >> index >> field;
      const std::int16_t no = rel.GetIndexNo(rtl::fromUtf8(index));
      if (no < 0) return sessionResult(no);
      if (rel.WaitRead() < 0) return sessionResult(-s.LastErrorCode());
      a.SetAccess(no, false);
      const std::string values = columnValues(a, static_cast<std::int16_t>(field));
      a.SetAccess(kNativeSortNo, false);
      rel.EndRead();
      return "ok" + values;
    }
    if (cmd == "sqlcalcvalues") {
      // <table> <level> <text>: a calculation made by the session's factory for a table of
      // that level, prepared on the table and calculated over every record; answers its
      // syntax ("tpl" or "sql") and the values.
      int level = 6;
      in >> level;
      const String text = restOf(in);
      try {
        std::unique_ptr<TVuvCalculation> calc = s.CreateCalculation(text, static_cast<std::int16_t>(level));
        calc->Prepare(idx, 0);
        if (rel.WaitRead() < 0) return sessionResult(-s.LastErrorCode());
        std::string answer = calc->Kind() == tesRezivUZ ? "tpl" : "sql";
        for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
          TVuvDataValue value;
          TVuvDataType::InitValue(value);
          try {
            calc->Calculate(idx, a.RecordPtrExc(), value);
          } catch (...) {
            rel.EndRead();
            throw;
          }
          String textValue;
          calc->ResultType()->ConvertToString(value, textValue);
          calc->ResultType()->DoneValue(value);
          answer += " " + rtl::toUtf8(textValue);
        }
        rel.EndRead();
        return "ok " + answer;
      } catch (const EVuvEngine& E) {
        return "err " + std::to_string(E.Code()) + " " + rtl::toUtf8(E.Message());
      }
    }
    if (cmd == "sqlcalcsame") {
      // <table> <level> <text1>|<text2>: whether the factory's two calculations are the same.
      int level = 6;
      in >> level;
      const String text = restOf(in);
      const std::size_t bar = text.find(u'|');
      if (bar == String::npos) return "err 0 no |";
      auto one = s.CreateCalculation(text.substr(0, bar), static_cast<std::int16_t>(level));
      auto two = s.CreateCalculation(text.substr(bar + 1), static_cast<std::int16_t>(level));
      return std::string("ok ") + (one->IsSame(two.get()) ? "1" : "0") + (two->IsSame(one.get()) ? " 1" : " 0");
    }
    if (cmd == "sqlcondunprepared") {
      // <table> <level> <text>: evaluates the factory's condition without preparing it.
      int level = 6;
      in >> level;
      const String text = restOf(in);
      try {
        auto condition = s.CreateCondition(text, static_cast<std::int16_t>(level));
        return std::string("ok ") + (condition->Evaluate() ? "1" : "0");
      } catch (const EVuvEngine& E) {
        return "err " + std::to_string(E.Code()) + " " + rtl::toUtf8(E.Message());
      }
    }
    if (cmd == "sqltplcalc") {
      // <table> <expression>: compiles a procedural expression with the table as the primary
      // relation, through the session's symbol environment over the real catalog; answers the
      // type's SQL name.
      const String text = restOf(in);
      TTplDbEnvironment* environment = session_->DbEnvironment();
      environment->FPrimaryRltnIdx = idx;
      environment->FAvailableRltnIdxs = c.LegalFiles();
      TTplCompiler compiler(environment);
      AnsiString tokens;
      TVuvRltnIdxSet used{};
      try {
        const TVuvDataType* type = compiler.CompileScalarExpression(0, text, environment, nullptr, tokens, used);
        return "ok " + rtl::toUtf8(type->SqlName());
      } catch (const EVuvEngine& E) {
        return "err " + std::to_string(E.Code()) + " " + rtl::toUtf8(E.Message());
      }
    }
    return "err 0 unknown command " + cmd;
  }

  std::string execute(const std::string& cmd, std::istringstream& in) {
    if (cmd.rfind("cursor", 0) == 0) return cursorCommand(cmd, in);
    if (cmd.rfind("db", 0) == 0) return databaseCommand(cmd, in);
    if (cmd.rfind("sql", 0) == 0) return session_ ? sqlCommand(cmd, in) : "err 0 no database";
    if (cmd == "login") {
      std::string base, name;
      int level = 6, rel = 0;
      long long station = 0;
      std::string files;  // "os": the operating system's files as a table's lock files are
      std::string kind;   // "table": a dead writer's lock is kept, as a table's session keeps it
      in >> base >> level >> rel >> station >> name >> files >> kind;
      lockFile_ = std::make_unique<TVuvLockFile>(files == "os" ? static_cast<ZazFileSystem&>(osFiles_) : fs_);
      lockFile_->SetKeepsDeadWriters(kind == "table");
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
    if (cmd == "lockrange") {
      // A byte range of a file held as a stalled workstation would hold it.
      std::string file;
      long long start = 0, length = 0;
      in >> file >> start >> length;
      if (rangeHandle_ < 0) rangeHandle_ = os::fileOpen(rtl::fromUtf8(file), os::fmOpenReadWrite | os::fmShareDenyNone);
      if (rangeHandle_ < 0) return "err " + std::to_string(os::lastError()) + " open";
      return os::lockRange(rangeHandle_, start, length) ? "ok" : "err " + std::to_string(os::lastError()) + " lock";
    }
    if (cmd == "unlockrange") {
      if (rangeHandle_ >= 0) os::fileClose(rangeHandle_);
      rangeHandle_ = -1;
      return "ok";
    }
    if (cmd == "hold") {
      int ms = 0;
      in >> ms;
      usleep(static_cast<useconds_t>(ms) * 1000);
      return "ok";
    }
    if (cmd == "powertrack") return fs_.trackUnsyncedWrites(), "ok";
    if (cmd == "powercut") {
      fs_.powerCut();
      std::cout.flush();
      ::kill(::getpid(), SIGKILL);
      return "ok";
    }
    if (cmd == "die") {
      std::cout.flush();
      ::kill(::getpid(), SIGKILL);
      return "ok";
    }
    if (cmd == "open" || table_) return tableCommand(cmd, in);
    if (!lockFile_) return "err 0 not logged in";
    TVuvLockFile& lf = *lockFile_;
    if (cmd == "logout") {
      lf.LogOut();
      return "ok";
    }
    if (cmd == "lock" || cmd == "lockannounced") {
      int from = 0, to = 0, immediate = 1;
      in >> from >> to >> immediate;
      AnnouncingClock announcing;
      std::optional<rtl::ClockOverride> announce;
      if (cmd == "lockannounced") announce.emplace(announcing);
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

  // The file system of the table's files (by their full paths): the operating system's, with
  // power cuts on demand.
  testsupport::FaultFileSystem fs_;
  ZazOSFileSystem osFiles_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvBaseTable> table_;
  std::unique_ptr<TVuvAccessor> accessor_;
  std::unique_ptr<TVuvLockFile> lockFile_;
  int hijacks_ = 0;
  int rangeHandle_ = -1;
  TVuvLocalSession* session_ = nullptr;
  std::int16_t sessionHandle_ = 0;
  std::unique_ptr<TVuvCursor> cursor_;
};

}  // namespace

int main() {
  query::RegisterQueryLanguages();
  Helper().run();
  return 0;
}
