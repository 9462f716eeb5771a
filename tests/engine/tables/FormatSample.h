#pragma once

// A small folder database written by a fixed script (appends, edits, deletes, a full-text index
// kept up on the way and refilled at the end), and a text listing of everything it holds: every
// table in record order and along each of its indexes, the items of the full-text index with
// their words, a few searches, and the findings of each table's check. The repository keeps one
// such database with its listing, written by an earlier build, so that tests see that the files
// stay readable as they were; the generator (sample/MakeFormatSample.cpp) writes them anew.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/VuvPageMan.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvFulltextResult.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlString.h"

namespace formatsample {

namespace fs = std::filesystem;

// The database's folder name inside the folder given to make() and listing().
inline const char* kDatabase = "Minta";

// Column numbers of the documents (Irat, a heap file) and the clients (Ugyfel, a tree file).
constexpr std::int16_t kIratTargy = 2, kIratPartner = 3, kIratJegyzet = 4, kIratSzam = 5;
constexpr std::int16_t kUgyfelKod = 2, kUgyfelNev = 3, kUgyfelSzam = 4, kUgyfelJegyzet = 5, kUgyfelAdat = 6;

// A session on a folder database; the error text of its last failure.
class Session {
 public:
  Session() {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    FSession = static_cast<TVuvLocalSession*>(owned.get());
    FHandle = SessionList().AddSession(owned);
    FOk = FSession->Initialize(FHandle) == 0;
  }
  ~Session() {
    if (FOpen) FSession->CloseDb();
    SessionList().DeleteSession(FHandle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool create(const fs::path& Db) {
    return FOk && FSession->CreateDatabase(dbtDbDirectory, String(Db.u16string()), tmlUnmanaged, temNone, u"") == 0;
  }
  bool open(const fs::path& Db) {
    FSession->Catalog()->SetLocation(String(Db.u16string()));
    FOpen = FOk && FSession->OpenDb() == 0;
    return FOpen;
  }
  TVuvServices* services() const { return FSession->Services(); }
  TVuvCatalog* catalog() const { return FSession->Catalog(); }
  std::string lastError() const { return rtl::toUtf8(services()->LastErrorMsg()); }
  // The table named Name, opened unless it is open already.
  TVuvRltnIdx table(const String& Name) {
    const TVuvRltnIdx open = catalog()->FindRltnIdx(Name);
    return open > 0 ? open : catalog()->OpenTable(Name, u"", 15, true, false, false);
  }
  TVuvBaseTable* relation(TVuvRltnIdx Idx) { return dynamic_cast<TVuvBaseTable*>(catalog()->GetRelation(Idx)); }
  TVuvAccessor& accessor(TVuvRltnIdx Idx) { return *catalog()->GetAccessor(Idx); }

 private:
  TVuvLocalSession* FSession = nullptr;
  std::int16_t FHandle = 0;
  bool FOk = false, FOpen = false;
};

// The fixed texts of the script: subjects with accented words, partners in the 8-bit code page.
inline String subject(int I, int Version) {
  static const char16_t* kWords[] = {u"irat", u"ügy", u"levél", u"határidő", u"osztály", u"kérelem", u"árvíztűrő"};
  return String(kWords[(I + Version) % 7]) + u" szám" + IntToStr((I * 37 + Version) % 50) + u" " +
         kWords[(I * 3) % 7];
}
inline String partner(int I) {
  static const char16_t* kNames[] = {u"Kovács", u"Szabó", u"Tóth", u"Nagy", u"Horváth", u"Kiss"};
  return kNames[I % 6];
}
inline String note(int I) {
  return I % 4 == 0 ? String() : u"jegyzet " + IntToStr(I) + u" őrzött példány" + (I % 3 == 0 ? u" sürgős" : u"");
}

// A failed step of the script: the step and the session's error.
inline std::string fail(const Session& S, const std::string& Step) { return Step + ": " + S.lastError(); }

inline std::int16_t gotoRecord(TVuvAccessor& A, std::int32_t No) {
  for (std::int16_t r = A.First(); r == 0; r = A.Next())
    if (A.RecordNo() == No) return 0;
  return -1;
}

// Writes the database into Folder/Minta by the fixed script; answers "" or what failed.
inline std::string make(const fs::path& Folder) {
  const fs::path db = Folder / kDatabase;
  Session s;
  if (!s.create(db) || !s.open(db)) return fail(s, "database");
  TVuvServices* sv = s.services();
  {
    TVuvBaseTable t(sv);
    t.SetFileName(u"Szotar.tdbt");
    t.SetLevel(6);
    if (t.AddColumn(u"Szo", 18, 60, 0, u"", u"") != 0 || t.AddColumn(u"Azon", 9, 1, 0, u"", u"") != 0 ||
        t.NewFile(sv->DataFileSystem(), nullptr, nullptr, nullptr) != 0 ||
        t.CreateIndex(u"BySzo", u"Szo", false, 0, nullptr) < 0)
      return fail(s, "Szotar");
    t.Close();
  }
  {
    TVuvBaseTable t(sv);
    t.SetFileName(u"Irat.tdbt");
    t.SetLevel(6);
    if (t.AddColumn(u"Azon", 9, 1, 0, u"", u"") != 0 || t.AddColumn(u"Targy", 18, 80, 0, u"", u"") != 0 ||
        t.AddColumn(u"Partner", 1, 40, 0, u"", u"") != 0 || t.AddColumn(u"Jegyzet", 19, 0, 0, u"", u"") != 0 ||
        t.AddColumn(u"Szam", 16, 0, 0, u"", u"") != 0 ||
        t.NewFile(sv->DataFileSystem(), nullptr, nullptr, nullptr) != 0 ||
        t.CreateIndex(u"ByPartner", u"Partner", false, 0, nullptr) < 0 ||
        t.CreateIndex(u"BySzam", u"Szam", true, 0, nullptr) < 0)
      return fail(s, "Irat");
    t.Close();
  }
  {
    TVuvBaseTable t(sv);
    t.SetFileName(u"Ugyfel.tdbt");
    t.SetLevel(6);
    if (t.AddColumn(u"_XXX", 9, 1, 0, u"", u"") != 0 || t.AddColumn(u"Kod", 1, 10, 0, u"", u"") != 0 ||
        t.AddColumn(u"Nev", 1, 30, 0, u"", u"") != 0 || t.AddColumn(u"Szam", 16, 0, 0, u"", u"") != 0 ||
        t.AddColumn(u"Jegyzet", 7, 0, 0, u"", u"") != 0 || t.AddColumn(u"Adat", 11, 0, 0, u"", u"") != 0 ||
        t.NewFile(sv->DataFileSystem(), nullptr, nullptr, nullptr) != 0 ||
        t.CreateIndex(u"ByKod", u"Kod", true, 0, nullptr) < 0 || t.CreateIndex(u"ByNev", u"Nev", false, 0, nullptr) < 0)
      return fail(s, "Ugyfel");
    t.Close();
  }

  // The documents: a full-text index kept up by every change, then refilled.
  const TVuvRltnIdx irat = s.table(u"Irat");
  if (irat <= 0) return fail(s, "open Irat");
  TVuvBaseTable& it = *s.relation(irat);
  if (it.CreateFullTextIndex(u"Szoveg", u"Targy,Partner,Jegyzet", u"Szotar", u"", nullptr) != 0)
    return fail(s, "full-text index");
  TVuvAccessor& ia = s.accessor(irat);
  for (int i = 1; i <= 120; ++i) {
    std::int16_t r = ia.Append();
    if (r >= 0) r = ia.SetAsStringW(kIratTargy, subject(i, 0), false);
    if (r >= 0) r = ia.SetAsStringA(kIratPartner, rtl::stringToAnsi(partner(i)), false);
    if (r >= 0 && !note(i).empty()) r = ia.SetWideMemo(kIratJegyzet, note(i));
    if (r >= 0) r = ia.SetAsStringW(kIratSzam, IntToStr(1000 + i), false);
    if (r >= 0) r = ia.Post();
    if (r < 0) return fail(s, "append Irat " + std::to_string(i));
  }
  for (int no = 3; no <= 120; no += 9) {
    std::int16_t r = gotoRecord(ia, no);
    if (r >= 0) r = ia.Edit();
    if (r >= 0) r = ia.SetAsStringW(kIratTargy, subject(no, 1), false);
    if (r >= 0 && no % 2) r = ia.SetWideMemo(kIratJegyzet, note(no + 1) + u" javítva");
    if (r >= 0) r = ia.Post();
    if (r < 0) return fail(s, "edit Irat " + std::to_string(no));
  }
  for (int no = 7; no <= 100; no += 13) {
    if (gotoRecord(ia, no) < 0 || ia.DeleteRecord() < 0) return fail(s, "delete Irat " + std::to_string(no));
  }
  if (it.RefreshFullTextIndex(1, nullptr) != 0) return fail(s, "refill");

  // The clients: a tree data file with a memo, a blob and a unique index.
  const TVuvRltnIdx ugyfel = s.table(u"Ugyfel");
  if (ugyfel <= 0) return fail(s, "open Ugyfel");
  TVuvAccessor& ua = s.accessor(ugyfel);
  for (int i = 1; i <= 150; ++i) {
    std::int16_t r = ua.Append();
    if (r >= 0) r = ua.SetAsStringA(kUgyfelKod, "K" + std::to_string(i * 7 % 1000), false);
    if (r >= 0) r = ua.SetAsStringA(kUgyfelNev, rtl::stringToAnsi(partner(i) + u" " + IntToStr(i % 11)), false);
    if (r >= 0) r = ua.SetAsStringW(kUgyfelSzam, IntToStr(i * i), false);
    if (r >= 0 && i % 3) r = ua.SetMemo(kUgyfelJegyzet, rtl::stringToAnsi(note(i)));
    if (r >= 0 && i % 5 == 0) r = ua.SetBlob(kUgyfelAdat, std::string(static_cast<std::size_t>(i * 13), char('a' + i % 26)));
    if (r >= 0) r = ua.Post();
    if (r < 0) return fail(s, "append Ugyfel " + std::to_string(i));
  }
  for (int no = 2; no <= 150; no += 11) {
    std::int16_t r = gotoRecord(ua, no);
    if (r >= 0) r = ua.Edit();
    if (r >= 0) r = ua.SetAsStringA(kUgyfelNev, rtl::stringToAnsi(u"Módosított " + IntToStr(no)), false);
    if (r >= 0) r = ua.SetMemo(kUgyfelJegyzet, std::string(static_cast<std::size_t>(300 + no), 'm'));
    if (r >= 0) r = ua.Post();
    if (r < 0) return fail(s, "edit Ugyfel " + std::to_string(no));
  }
  for (int no = 4; no <= 150; no += 17) {
    if (gotoRecord(ua, no) < 0 || ua.DeleteRecord() < 0) return fail(s, "delete Ugyfel " + std::to_string(no));
  }
  return "";
}

// One line of a record: its number and every column's value (memos and blobs whole).
inline std::string recordLine(TVuvAccessor& A, const std::vector<std::int16_t>& Memos,
                              const std::vector<std::int16_t>& WideMemos) {
  std::ostringstream line;
  line << A.RecordNo();
  const std::int16_t columns = A.Relation()->ColumnCount();
  for (std::int16_t c = 1; c <= columns; ++c) {
    line << " |";
    bool memo = false, wide = false;
    for (std::int16_t m : Memos) memo = memo || m == c;
    for (std::int16_t m : WideMemos) wide = wide || m == c;
    if (wide) {
      String v;
      A.GetWideMemo(c, v, -1);
      line << rtl::toUtf8(v);
    } else if (memo) {
      AnsiString v;
      A.GetMemo(c, v, -1);
      line << rtl::toUtf8(rtl::ansiToString(v));
    } else {
      String v;
      A.GetAsString(c, v);
      line << rtl::toUtf8(v);
    }
  }
  return line.str();
}

// Every record of a table in record order and along each index.
inline void listTable(Session& S, const String& Name, const std::vector<std::int16_t>& Memos,
                      const std::vector<std::int16_t>& WideMemos, std::ostream& Out) {
  const TVuvRltnIdx idx = S.table(Name);
  if (idx <= 0) {
    Out << "cannot open " << rtl::toUtf8(Name) << ": " << S.lastError() << "\n";
    return;
  }
  TVuvBaseTable& t = *S.relation(idx);
  TVuvAccessor& a = S.accessor(idx);
  Out << "table " << rtl::toUtf8(Name) << " records " << t.RecordCount() << "\n";
  a.SetAccess(tatRecordNo, 0, false);
  for (std::int16_t r = a.First(); r == 0; r = a.Next()) Out << recordLine(a, Memos, WideMemos) << "\n";
  for (TVuvIndexNo i = t.FirstIndexNo(); i <= t.LastIndexNo(); ++i) {
    if (!t.GetIndexFile(i)) continue;
    Out << "index " << i << "\n";
    a.SetAccess(tatIndex, i, false);
    for (std::int16_t r = a.First(); r == 0; r = a.Next()) Out << a.RecordNo() << "\n";
  }
  a.SetAccess(tatRecordNo, 0, false);
}

// The findings of a table's check, one line each (none for a clean table).
inline std::vector<std::string> checkFindings(Session& S, const String& Name, const fs::path& ReportDir) {
  std::vector<std::string> rows;
  const TVuvRltnIdx idx = S.table(Name);
  if (idx <= 0) return {"cannot open " + rtl::toUtf8(Name)};
  fs::create_directories(ReportDir);
  const String reportName = String((ReportDir / ("Check" + rtl::toUtf8(Name) + ".tdbt")).u16string());
  TVuvBaseTable rep(S.services());
  rep.SetFileName(reportName);
  rep.SetLevel(6);
  if (rep.AddColumn(u"TableName", 1, 40, 0, u"", u"") != 0 || rep.AddColumn(u"Kind", 16, 0, 0, u"", u"") != 0 ||
      rep.AddColumn(u"ObjectName", 1, 40, 0, u"", u"") != 0 || rep.AddColumn(u"Severity", 16, 0, 0, u"", u"") != 0 ||
      rep.AddColumn(u"Message", 1, 80, 0, u"", u"") != 0 ||
      rep.NewFile(S.services()->OSFileSystem(), nullptr, nullptr, nullptr) != 0)
    return {"cannot make the check's report: " + S.lastError()};
  const std::int16_t result = S.relation(idx)->Check(&rep, nullptr);
  if (result != 0) rows.push_back("check answered " + std::to_string(result));
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(rep.RecordSize()));
  for (std::int32_t r = rep.GetFirstRecordNo(); r > 0; r = rep.GetNextRecordNo(r)) {
    rep.ReadRecord(r, buf.data());
    String obj, sev, msg;
    rep.GetAsStringW(buf.data(), 3, obj);
    rep.GetAsStringW(buf.data(), 4, sev);
    rep.GetAsStringW(buf.data(), 5, msg);
    rows.push_back(rtl::toUtf8(obj) + ": " + rtl::toUtf8(sev) + " " + rtl::toUtf8(msg));
  }
  rep.Close();
  return rows;
}

// The listing of the database in Folder/Minta (the check's reports go to ReportDir).
inline std::string listing(const fs::path& Folder, const fs::path& ReportDir) {
  std::ostringstream out;
  Session s;
  if (!s.open(Folder / kDatabase)) return "cannot open the database: " + s.lastError();
  for (const char16_t* name : {u"Szotar", u"Irat", u"Ugyfel"}) {
    for (const std::string& row : checkFindings(s, name, ReportDir)) out << "check " << rtl::toUtf8(name) << ": " << row << "\n";
  }
  listTable(s, u"Szotar", {}, {}, out);
  listTable(s, u"Irat", {}, {kIratJegyzet}, out);
  listTable(s, u"Ugyfel", {kUgyfelJegyzet, kUgyfelAdat}, {}, out);

  // The full-text index: its items with their words, then a few searches.
  const TVuvRltnIdx irat = s.table(u"Irat");
  if (irat <= 0) return out.str();
  TVuvBaseTable& t = *s.relation(irat);
  TVuvFulltextIndex* ft = t.FullTextIndexCount() == 1 && t.CheckFullTextIndexOpen(1) ? t.GetFullTextIndex(1) : nullptr;
  if (!ft) {
    out << "full-text index missing: " << s.lastError() << "\n";
    return out.str();
  }
  std::map<std::int32_t, String> names;
  String w, found;
  std::int32_t pos = 0, at = 0;
  for (std::int32_t id = ft->Dictionary()->NextWithPrefix(u"", w, pos, found, at); id != 0;
       id = ft->Dictionary()->NextWithPrefix(u"", w, pos, found, at)) {
    names[id] = found;
    w = found;
    pos = at;
  }
  std::set<std::tuple<std::string, std::int32_t, std::int32_t, std::uint64_t>> items;
  for (const auto& item : ft->Items())
    items.emplace(names.count(item.WordId) ? rtl::toUtf8(names[item.WordId]) : "?", item.RecordNo, item.Count, item.Mask);
  out << "full-text items " << items.size() << "\n";
  for (const auto& [word, record, count, mask] : items)
    out << word << " " << record << " " << count << " " << mask << "\n";
  for (const char16_t* expr : {u"levél", u"ügy kovács", u"szám1*", u"sürgős+javítva", u"határidő -tóth"}) {
    TVuvFulltextResult result(1);
    out << "search " << rtl::toUtf8(expr) << ":";
    if (t.SearchFullText({}, expr, &result, 0, nullptr) != 0) out << " error " << s.lastError();
    for (std::int32_t i = 1; i <= result.MaxRecordCount(); ++i)
      if (result.IsIncluded(i)) out << " " << i;
    out << "\n";
  }
  return out.str();
}

}  // namespace formatsample
