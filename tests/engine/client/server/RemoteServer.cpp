// The database server of the remote-session tests, a process of its own on the loopback address.
//
//   vel_remote_server script SCRIPT LOG
//   vel_remote_server serve ROOT
//
// It listens on 127.0.0.1 at a port the system picks and writes "port N" on its standard output.
//
// "script" answers one connection from a script, one step a line:
//   accept        takes the connection (the first step that needs one takes it as well)
//   recv          reads one frame; its bytes go to LOG as "recv <hex>"
//   send HEX      sends HEX as one frame
//   raw HEX       writes HEX as it stands (for broken frames)
//   silent        reads and answers nothing until the client closes
//   die           ends the process at once, as a crash would
//   close         closes the connection
// After the last step it waits until the client closes, writes "end" to LOG and exits.
//
// "serve" serves every connection in a process of its own (a client of its own, as another
// workstation would be) through the local flat procedures on the databases under ROOT: a
// database part "Data" names the folder ROOT/Data. It ends when its standard input closes.
// It serves the requests that opening, walking, editing and structure reading of a table take;
// any other request is answered -107 and named on its standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvNPipeComm.h"
#include "engine/query/QueryLanguages.h"
#include "engine/storage/ZazMemoryStream.h"
#include "platform/rtl/RtlString.h"

using client::TVuvFormatter;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a connection closed by the client a false result instead of a signal that ends the
// process.
bool writeAll(int Fd, const void* Data, std::size_t Size) {
  const auto* p = static_cast<const std::uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t n = ::send(Fd, p, Size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<std::size_t>(n);
  }
  return true;
}

// TCP keeps no message borders, so a single recv can bring fewer bytes than asked for. False also
// covers a connection that closes midway, when Data may be partly filled.
bool readAll(int Fd, void* Data, std::size_t Size) {
  auto* p = static_cast<std::uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t n = ::recv(Fd, p, Size, 0);
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A frame is a four-byte length, low byte first, and then that many bytes: 05 01 00 00 announces 5
// + 256 = 261 bytes. A length of 0 is a valid, empty frame.
bool readFrame(int Fd, Bytes& Frame) {
  std::uint8_t len[4];
  if (!readAll(Fd, len, 4)) return false;
  // The last byte is cast before the shift because it would otherwise be shifted as a signed int,
  // where a value of 128 or more reaches the sign bit.
  const std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
  // Lengths above 64 MiB (67,108,864 bytes) are refused before anything is allocated. The bytes
  // behind them stay unread, so the stream is no longer in step with the frames and the callers
  // stop reading after a false.
  if (n > (64u << 20)) return false;
  Frame.resize(n);
  return n == 0 || readAll(Fd, Frame.data(), n);
}

// The counterpart of readFrame: 261 bytes go out behind 05 01 00 00. An empty frame is the length
// alone, so Data is not touched when Size is 0.
bool writeFrame(int Fd, const std::uint8_t* Data, std::size_t Size) {
  const std::uint32_t n = static_cast<std::uint32_t>(Size);
  const std::uint8_t len[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  return writeAll(Fd, len, 4) && (Size == 0 || writeAll(Fd, Data, Size));
}

std::string toHex(const Bytes& B) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : B) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Characters that are no hex digits are skipped, so a script may group its digits with blanks: "0A
// fF" gives the bytes 10 and 255. The variable high keeps the first digit of a pair, with -1 for
// none; a single digit left at the end is dropped.
Bytes fromHex(const std::string& Hex) {
  Bytes out;
  int high = -1;
  for (char c : Hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Answers the listening socket, or -1 on failure, in which case Port is left as it was.
int listenLoopback(std::uint16_t& Port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port. The number is known only after bind, which is why
  // getsockname reads the address back and ntohs turns the port into the host's byte order.
  a.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return s;
}

// ---- Script mode --------------------------------------------------------------------------------

int runScript(int Listener, const char* ScriptPath, const char* LogPath) {
  std::ifstream script(ScriptPath);
  std::ofstream log(LogPath, std::ios::trunc);
  int conn = -1;
  // Accepts only while there is no connection, so an "accept" step and the steps after it share
  // one. After "close" conn is -1 again, and the next step that needs a connection waits for a new
  // client.
  auto take = [&] {
    if (conn < 0) {
      conn = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      const int one = 1;
      ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return conn >= 0;
  };
  std::string line;
  while (std::getline(script, line)) {
    // For a step without an argument find answers npos, and substr(0, npos) then takes the whole
    // line. A word that matches no step below has no effect.
    const std::size_t blank = line.find(' ');
    const std::string step = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (step.empty()) continue;
    if (step == "accept") {
      take();
    } else if (step == "recv") {
      Bytes frame;
      if (!take() || !readFrame(conn, frame)) {
        log << "closed" << std::endl;
        break;
      }
      // std::endl flushes, so the log can be read while the script still runs.
      log << "recv " << toHex(frame) << std::endl;
    } else if (step == "send") {
      // writeFrame puts the length in front: "send 0102" goes out as 02 00 00 00 01 02.
      const Bytes b = fromHex(arg);
      if (!take() || !writeFrame(conn, b.data(), b.size())) break;
    } else if (step == "raw") {
      // No length is added, so the script must spell it out and may state a wrong one: "raw
      // 05000000 01" announces five bytes and delivers one.
      const Bytes b = fromHex(arg);
      if (!take() || !writeAll(conn, b.data(), b.size())) break;
    } else if (step == "silent") {
      take();
      // What arrives is taken from the socket and thrown away, so a client that keeps sending does
      // not block on a full buffer while it waits for its answer.
      char sink[4096];
      while (::recv(conn, sink, sizeof sink, 0) > 0) {
      }
      log << "closed" << std::endl;
    } else if (step == "die") {
      // SIGKILL can't be caught: no destructor runs, "end" is never logged, and the system closes
      // the connection. The log is flushed before it for that reason.
      log.flush();
      ::raise(SIGKILL);
    } else if (step == "close") {
      if (conn >= 0) ::close(conn);
      conn = -1;
    }
  }
  // A script that has just closed its connection skips this block and ends at once; a failed
  // "recv", "send" or "raw" step also leads here through its break.
  if (conn >= 0) {
    // Whatever the client still sends is logged; the client closing ends the script.
    Bytes frame;
    while (readFrame(conn, frame)) log << "recv " << toHex(frame) << std::endl;
    ::close(conn);
  }
  log << "end" << std::endl;
  return 0;
}

// ---- Serve mode -----------------------------------------------------------------------------------

struct TBlobIn {
  // Set by request 3503 and needed again only at 3505, when the collected bytes go to the table.
  std::int16_t FieldNo = 0;
  // Given its full announced size, filled with zeros, at 3503; the 3504 requests then overwrite
  // parts of it, and a part that is never sent stays zero.
  Bytes Data;
};

// Serves one connection inside a forked child. Run reads a request, Serve decodes its fields and
// calls the matching flat procedure, and the result goes back before the next request is read.
// Between requests the object keeps the session handle and the unfinished blob transfers, the
// latter by table handle. It does not close the socket; runServer does that after the object is
// gone.
class Server {
 public:
  Server(int Conn, std::filesystem::path Root) : FConn(Conn), FRoot(std::move(Root)) { FStream.SetCapacity(8192); }

  void Run() {
    Bytes frame;
    while (readFrame(FConn, frame)) {
      // The stream is used again for each request; setting its size to 0 keeps the tail of a
      // longer earlier frame from standing behind a shorter one.
      FStream.SetSize(0);
      FStream.SetPosition(0);
      if (!frame.empty()) FStream.WriteBuffer(frame.data(), static_cast<std::int64_t>(frame.size()));
      // Writing has left the position at the end, so it goes back to the start for the formatter.
      FStream.SetPosition(0);
      TVuvFormatter in(&FStream);
      // The first number of a request is passed over; the second selects the procedure.
      in.ReadInt16();
      const std::int16_t no = in.ReadInt16();
      ZazMemoryStream replyStream;
      TVuvFormatter out(&replyStream);
      // A reply starts with the number 2 and the request's own number, and Serve adds the results
      // behind them.
      out.WriteInt16(2);
      out.WriteInt16(no);
      Serve(no, in, out);
      if (!writeFrame(FConn, replyStream.Memory(), static_cast<std::size_t>(replyStream.Size()))) break;
    }
    // A client that goes away without request 1003 leaves its session behind, and it is ended
    // here. After 1003 FSess is 0, so nothing is deleted twice.
    if (FSess > 0) {
      VuvSessCloseDb(FSess);
      VuvSessDelete(FSess);
    }
  }

 private:
  // Each call moves the request's position past one string, so the calls must follow the order of
  // the fields in the request.
  static String zw(TVuvFormatter& F) { return F.GetPWideChar(); }

  // Works in two stages. The first switch holds requests that decode all their own fields and
  // return; what falls through to the second is taken to start with a table handle. Reads must
  // match the request field by field, since a skipped or extra read shifts everything after it.
  void Serve(std::int16_t No, TVuvFormatter& In, TVuvFormatter& Out) {
    switch (No) {
      case 1: {
        zw(In);
        FSess = VuvCreateSession(u"");
        Out.WriteInt16(FSess);
        return;
      }
      case 1001: {
        // The number in front is read only to get past it; the calls use the session this process
        // holds in FSess.
        In.ReadInt16();
        // Initialisers in one declaration run from left to right, so the three strings are read in
        // the order they are named. Function arguments have no such fixed order.
        const String db = zw(In), user = zw(In), password = zw(In);
        const std::int16_t attributes = static_cast<std::int16_t>(In.ReadWord());
        const String location = String((FRoot / std::filesystem::path(db)).u16string());
        Out.WriteInt16(VuvSessOpenDb(FSess, location.c_str(), user.c_str(), password.c_str(), 0, attributes));
        return;
      }
      case 1002:
        Out.WriteInt16(VuvSessCloseDb(FSess));
        return;
      case 1003:
        VuvSessCloseDb(FSess);
        Out.WriteInt16(VuvSessDelete(FSess));
        // Tells Run that there is no session left to end.
        FSess = 0;
        return;
      case 1009: {
        In.ReadInt16();
        const std::int16_t maxLen = In.ReadInt16();
        std::int16_t code = 0;
        // One more than maxLen leaves room for the closing null. The vector starts as zeros, so
        // the reply carries an empty text if the call writes none.
        std::vector<char16_t> msg(static_cast<std::size_t>(maxLen) + 1);
        Out.WriteInt16(VuvSessGetLastError(FSess, code, msg.data(), maxLen));
        Out.WriteInt16(code);
        Out.WriteLPWideString(std::u16string_view(msg.data()));
        return;
      }
      case 1011: {
        In.ReadInt16();
        const String name = zw(In), key = zw(In);
        const std::uint16_t rights = In.ReadWord();
        const bool withRel = In.ReadInt16() != 0, force = In.ReadInt16() != 0;
        Out.WriteInt16(VuvSessOpenTable(FSess, name.c_str(), key.c_str(), rights, withRel, force));
        return;
      }
      case 1004:
        In.ReadInt16();
        Out.WriteInt16(VuvSessIsSingleFile(FSess));
        return;
      case 1006: {
        In.ReadInt16();
        const std::int32_t maxLen = In.ReadInt32();
        // A negative length counts as 0 here, since its conversion to an unsigned size would ask
        // for a huge buffer. At least one zero character is there, so the text sent below always
        // has an end.
        std::vector<char16_t> names(static_cast<std::size_t>(std::max(maxLen, 0)) + 1);
        Out.WriteInt32(VuvSessGetTableNames(FSess, names.data(), maxLen));
        Out.WriteLPWideString(std::u16string_view(names.data()));
        return;
      }
      case 1013: {
        In.ReadInt16();
        const std::int32_t pageSize = In.ReadInt32(), blockSize = In.ReadInt32();
        Out.WriteInt16(VuvSessSetSystemSettings(FSess, pageSize, blockSize));
        return;
      }
      case 1020:
        Out.WriteInt16(VuvSessCloseUnneededTables(FSess));
        return;
      case 1026: {
        TVuvDatabaseInfo info{};
        Out.WriteInt16(VuvSessGetDbInfo(FSess, info));
        // The struct travels as its plain bytes, so client and server must agree on its layout,
        // including field sizes and padding.
        Out.WriteLPData(&info, sizeof info);
        return;
      }
      case 1039: {
        In.ReadInt16();
        TVuvNetParams p{};
        flat::CopyText(zw(In), p.NetDirs, 255);
        flat::CopyText(zw(In), p.PrivateDir, 255);
        // The number is unsigned but travels as a signed 32-bit value; the cast restores it, so
        // 4294967295 arrives as -1 and becomes 4294967295 again. Request 1055 does the reverse.
        p.StationNo = static_cast<std::uint32_t>(In.ReadInt32());
        flat::CopyText(zw(In), p.StationName, 40);
        flat::CopyText(zw(In), p.ReadOnlyDirs, 255);
        p.ServerTimeout = In.ReadInt32();
        Out.WriteInt16(VuvSessSetNetParams(FSess, p));
        return;
      }
      case 1040: {
        In.ReadInt16();
        const String name = zw(In);
        Out.WriteInt16(VuvSessFindRltnHdl(FSess, name.c_str()));
        return;
      }
      case 1041: {
        In.ReadInt16();
        const bool caseSensitive = In.ReadInt16() != 0, caret = In.ReadInt16() != 0, autoIndexes = In.ReadInt16() != 0;
        // Only one read may stand in an argument list, because C++ does not fix the order in which
        // arguments are evaluated; the three flags before it are therefore read into variables
        // first.
        Out.WriteInt16(VuvSessSetSettings(FSess, caseSensitive, caret, autoIndexes, In.ReadInt32()));
        return;
      }
      case 1055: {
        TVuvNetParams p{};
        Out.WriteInt16(VuvSessGetDefaultNetParams(FSess, p));
        // The view ends at the first null character, so only the text in use is sent and not the
        // whole array.
        Out.WriteZTWideString(std::u16string_view(p.NetDirs));
        Out.WriteZTWideString(std::u16string_view(p.PrivateDir));
        Out.WriteInt32(static_cast<std::int32_t>(p.StationNo));
        Out.WriteZTWideString(std::u16string_view(p.StationName));
        Out.WriteZTWideString(std::u16string_view(p.ReadOnlyDirs));
        Out.WriteInt32(p.ServerTimeout);
        return;
      }
      case 2033: {
        const std::int16_t rltn = In.ReadInt16();
        Out.WriteInt16(VuvRltnActivateEditLocks(rltn, In.ReadByte() != 0));
        return;
      }
      case 1015:
        Out.WriteInt16(VuvSessBeginTransaction(FSess));
        return;
      case 1016:
        Out.WriteInt16(VuvSessCancelTransaction(FSess));
        return;
      case 1017:
        Out.WriteInt16(VuvSessEndTransaction(FSess));
        return;
      case 2025:
        Out.WriteInt32(VuvRltnRecordCount(In.ReadInt16()));
        return;
      case 2028:
        Out.WriteInt16(VuvRltnClose(In.ReadInt16()));
        return;
      case 3000: {
        const std::int16_t rltn = In.ReadInt16();
        const String name = zw(In);
        Out.WriteInt16(VuvTableCreate(rltn, name.c_str()));
        return;
      }
      case 2009:
      case 2010: {
        // The index names (2009) or the full-text index names (2010) of a relation.
        const std::int16_t rltn = In.ReadInt16();
        const std::int16_t maxLen = In.ReadInt16();
        // The type is spelled out because maxLen is 16 bits wide and the literal 0 is an int, and
        // std::max can't deduce one type from both.
        std::vector<char16_t> names(static_cast<std::size_t>(std::max<std::int16_t>(maxLen, 0)) + 1);
        Out.WriteInt16(No == 2009 ? VuvRltnGetIndexNames(rltn, names.data(), maxLen)
                                  : VuvRltnFullTextIndexGetIndexNames(rltn, names.data(), maxLen));
        Out.WriteLPWideString(std::u16string_view(names.data()));
        return;
      }
      case 2007:
        Out.WriteInt16(VuvRltnGetFullTextIndexCount(In.ReadInt16()));
        return;
      case 2011: {
        const std::int16_t rltn = In.ReadInt16();
        const String name = zw(In);
        const std::int16_t maxLen = In.ReadInt16();
        const bool readable = In.ReadInt16() != 0, includeLen = In.ReadInt16() != 0;
        std::vector<char16_t> desc(static_cast<std::size_t>(std::max<std::int16_t>(maxLen, 0)) + 1);
        Out.WriteInt16(VuvRltnGetIndexDesc(rltn, name.c_str(), desc.data(), maxLen, readable, includeLen));
        Out.WriteLPWideString(std::u16string_view(desc.data()));
        return;
      }
      case 2005:
        Out.WriteInt16(VuvRltnGetCheckCount(In.ReadInt16()));
        return;
      case 2017:
        Out.WriteInt16(VuvRltnGetIntegrityRuleCount(In.ReadInt16()));
        return;
      case 2006: {
        const std::int16_t rltn = In.ReadInt16();
        TVuvCheckSpec spec{};
        Out.WriteInt16(VuvRltnGetCheckSpec(rltn, In.ReadInt16(), spec));
        Out.WriteLPData(&spec, sizeof spec);
        return;
      }
      case 2008: {
        const std::int16_t rltn = In.ReadInt16();
        TVuvFullTextIndexSpec spec{};
        const std::int16_t r = VuvRltnGetFulltextIndexSpec(rltn, In.ReadInt16(), spec);
        Out.WriteInt16(r);
        // After a negative result the reply ends, so a client may read the strings only when the
        // result is 0 or more. Request 2018 follows the same rule.
        if (r >= 0) {
          Out.WriteZTWideString(std::u16string_view(spec.Name));
          Out.WriteZTWideString(std::u16string_view(spec.Fields));
          Out.WriteZTWideString(std::u16string_view(spec.Separators));
          Out.WriteZTWideString(std::u16string_view(spec.Dictionary));
        }
        return;
      }
      case 2018: {
        const std::int16_t rltn = In.ReadInt16();
        TVuvIntegrityRuleSpec spec{};
        const std::int16_t r = VuvRltnGetIntegrityRuleSpec(rltn, In.ReadInt16(), spec);
        Out.WriteInt16(r);
        if (r >= 0) {
          Out.WriteZTWideString(std::u16string_view(spec.Name));
          Out.WriteZTWideString(std::u16string_view(spec.MasterTable));
          Out.WriteZTWideString(std::u16string_view(spec.MasterIndexSpec));
          Out.WriteZTWideString(std::u16string_view(spec.IndexSpec));
          Out.WriteInt16(spec.InsertAction);
          Out.WriteInt16(spec.UpdateAction);
          Out.WriteInt16(spec.DeleteAction);
        }
        return;
      }
      case 2015: {
        TVuvTableInfo info{};
        Out.WriteInt16(VuvRltnGetTableInfo(In.ReadInt16(), info));
        // Unlike 2008 and 2018, these fields follow whatever the result is, so the reply has the
        // same sequence of fields after a failure.
        Out.WriteZTWideString(std::u16string_view(info.FileName));
        Out.WriteInt16(info.Level);
        Out.WriteZTWideString(std::u16string_view(info.Language));
        Out.WriteByte(static_cast<std::uint8_t>(info.EncryptionMethod));
        Out.WriteInt32(info.Capacity);
        return;
      }
      default:
        break;
    }
    // Read once for all the requests below, ahead of their own fields. A new request that does not
    // begin with a table handle belongs in the switch above.
    const std::int16_t t = In.ReadInt16();
    switch (No) {
      case 3001:
        // Blob transfers are kept by handle, so what this table left unfinished goes with it and
        // can't be met under the same number later.
        FBlobOut.erase(t);
        FBlobIn.erase(t);
        Out.WriteInt16(VuvTableDelete(t));
        return;
      case 3002:
        Out.WriteInt16(VuvTableAppend(t));
        return;
      case 3003:
        Out.WriteInt16(VuvTableAppendConfirm(t));
        return;
      case 3004:
        Out.WriteInt16(VuvTableAppendCancel(t));
        return;
      case 3005:
        Out.WriteInt16(VuvTableDeleteRecord(t));
        return;
      case 3006:
        Out.WriteInt16(VuvTableEdit(t));
        return;
      case 3007:
        Out.WriteInt16(VuvTableEditConfirm(t));
        return;
      case 3008:
        Out.WriteInt16(VuvTableEditCancel(t));
        return;
      case 3014:
        Out.WriteInt16(VuvTableGetNumFields(t));
        return;
      case 3015:
        Out.WriteInt32(VuvTableGetRecordCount(t));
        return;
      case 3019:
        Out.WriteInt32(VuvTableFirst(t));
        return;
      case 3020:
        Out.WriteInt32(VuvTableLast(t));
        return;
      case 3021:
        Out.WriteInt32(VuvTableMoveBy(t, In.ReadInt32()));
        return;
      case 3022:
        Out.WriteInt32(VuvTableGetRecNo(t));
        return;
      case 3024:
        Out.WriteInt32(VuvTableSetRecNo(t, In.ReadInt32()));
        return;
      case 3025: {
        TVuvFieldSpec spec;
        Out.WriteInt16(VuvTableGetFieldSpec(t, In.ReadInt16(), spec));
        Out.WriteInt16(spec.No);
        Out.WriteZTWideString(spec.Name);
        Out.WriteByte(spec.Options);
        Out.WriteZTWideString(spec.RangeOrFormula);
        Out.WriteZTWideString(spec.SelectOrLink);
        Out.WriteInt16(spec.FldType);
        Out.WriteInt32(spec.Param);
        Out.WriteInt16(spec.InternalPosition);
        Out.WriteInt16(spec.InternalSize);
        return;
      }
      case 3066: {
        const String name = zw(In);
        Out.WriteInt16(VuvTableGetFieldNo(t, name.c_str()));
        return;
      }
      case 3093:
        Out.WriteInt16(VuvTableCanModify(t));
        return;
      case 3115:
        Out.WriteInt16(VuvTableGetRltnVersion(t));
        return;
      case 3094:
        Out.WriteInt16(VuvTableGetDataType(t, In.ReadInt16()));
        return;
      case 3117:
        Out.WriteInt16(VuvTableRefresh(t, In.ReadInt16() != 0));
        return;
      case 3060: {
        auto usage = std::make_unique<TVuvTableUsage>();  // value-initialised: all zero
        Out.WriteInt16(VuvTableGetUsage(t, *usage));
        Out.WriteInt32(static_cast<std::int32_t>(sizeof *usage));
        Out.WriteLPData(usage.get(), static_cast<std::int32_t>(sizeof *usage));
        return;
      }
      case 3085:
        Out.WriteInt16(static_cast<std::int16_t>(VuvTableGetRecordSize(t)));
        return;
      case 3086: {
        const std::int32_t size = In.ReadInt32();
        Bytes rec(static_cast<std::size_t>(std::max(size, 0)));
        const std::int16_t r = VuvTableGetRecord(t, rec.data(), size);
        Out.WriteInt16(r);
        // The record is sent only when the result is exactly 0; otherwise the block has length 0.
        Out.WriteLPData(rec.data(), r == 0 ? size : 0);
        return;
      }
      case 3088: {
        const std::int32_t size = In.ReadInt32();
        const std::int32_t len = In.ReadInt32();
        Bytes rec(static_cast<std::size_t>(std::max(len, 0)));
        In.ReadData(rec.data(), len);
        // The request names a size and also the number of bytes it carries. The smaller one is
        // passed on, as rec holds only len bytes: a size of 120 with 100 bytes sent gives 100.
        Out.WriteInt16(VuvTableSetRecord(t, rec.data(), std::min(size, len)));
        return;
      }
      case 3108: {
        const String index = zw(In);
        const bool reverse = In.ReadInt16() != 0;
        Out.WriteInt16(VuvTableSetIndex(t, index.c_str(), reverse));
        return;
      }
      case 3500: {
        const std::int16_t field = In.ReadInt16();
        const std::int32_t max = In.ReadInt32();
        std::uint16_t type = 0;
        // A blob is fetched in three steps: this request loads all of it into memory and answers
        // its size, 3501 hands out pieces, and 3502 reports how the loading went. A size of 0 or
        // less leaves an empty buffer, and the size itself still goes to the client.
        const std::int32_t size = VuvTableInitGetBlob(t, field, max, type);
        Bytes& blob = FBlobOut[t];
        // Replaces whatever an earlier, unfinished transfer of the same table left here.
        blob.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
        FBlobOutResult[t] = size > 0 ? VuvTablePerformGetBlob(t, blob.data(), size) : 0;
        Out.WriteInt32(size);
        Out.WriteWord(type);
        return;
      }
      case 3501: {
        const std::int32_t offset = In.ReadInt32();
        const std::int32_t length = In.ReadInt32();
        const Bytes& blob = FBlobOut[t];
        Out.WriteInt16(0);
        // The piece has the length asked for even past the blob's end, where the zeros stay: with
        // 10 bytes stored, offset 8 and length 4 give bytes 8 and 9 and then two zeros.
        Bytes chunk(static_cast<std::size_t>(std::max(length, 0)));
        for (std::int32_t i = 0; i < length; ++i)
          if (offset + i >= 0 && static_cast<std::size_t>(offset + i) < blob.size())
            chunk[static_cast<std::size_t>(i)] = blob[static_cast<std::size_t>(offset + i)];
        Out.WriteData(chunk.data(), length);
        return;
      }
      case 3502:
        // This is the outcome kept since 3500, not of a new call; the buffer is released
        // afterwards.
        Out.WriteInt16(FBlobOutResult[t]);
        FBlobOut.erase(t);
        return;
      case 3503: {
        TBlobIn& in = FBlobIn[t];
        in.FieldNo = In.ReadInt16();
        // Starts an upload anew: the buffer gets the announced total size, and anything collected
        // earlier for this table is lost.
        in.Data.assign(static_cast<std::size_t>(std::max(In.ReadInt32(), 0)), 0);
        Out.WriteInt16(0);
        return;
      }
      case 3504: {
        TBlobIn& in = FBlobIn[t];
        const std::int32_t start = In.ReadInt32();
        const std::int32_t len = In.ReadInt32();
        // A piece must lie wholly inside the announced size: with 100 bytes, start 90 and length
        // 10 fit, and length 11 is refused. The sum is formed in size_t, as two large 32-bit
        // values could overflow a signed int.
        if (start < 0 || len < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(len) > in.Data.size()) {
          // The piece's bytes stay unread, which does no harm to the next request because Run
          // empties the stream for each frame.
          Out.WriteInt16(-43);
          return;
        }
        In.ReadData(in.Data.data() + start, len);
        Out.WriteInt16(0);
        return;
      }
      case 3505: {
        TBlobIn& in = FBlobIn[t];
        Out.WriteInt16(VuvTableSetBlob(t, in.FieldNo, in.Data.data(), static_cast<std::int32_t>(in.Data.size())));
        // The reference named in ends with this entry and must not be used after it.
        FBlobIn.erase(t);
        return;
      }
      default:
        // A request this server does not serve; named on stderr for whoever extends the server.
        std::fprintf(stderr, "vel_remote_server: request %d is not served\n", No);
        // The reply still has its normal header, and the connection stays open for further
        // requests.
        Out.WriteInt16(-107);
        return;
    }
  }

  int FConn;
  std::filesystem::path FRoot;
  ZazMemoryStream FStream;
  // 0 stands for no session, before request 1 and after 1003.
  std::int16_t FSess = 0;
  // Whole blobs on their way to the client, by table handle: filled by 3500, read by 3501, and
  // dropped by 3502 or when the table is deleted.
  std::map<std::int16_t, Bytes> FBlobOut;
  std::map<std::int16_t, std::int16_t> FBlobOutResult;
  std::map<std::int16_t, TBlobIn> FBlobIn;
};

// The parent only accepts connections and watches its standard input; the engine runs in the
// children alone. At the end it waits for each child, so it returns only after the connected
// clients have gone.
int runServer(int Listener, const char* Root) {
  std::vector<pid_t> children;
  for (;;) {
    pollfd p[2] = {{Listener, POLLIN, 0}, {0, POLLIN, 0}};
    // A poll cut short by a signal is simply begun again.
    if (::poll(p, 2, -1) < 0) continue;
    // Testing for any event also catches a hang-up, which poll reports without being asked. A read
    // of 0 bytes means the input has closed and ends the loop; a byte that does arrive is ignored.
    if (p[1].revents != 0) {
      char c;
      if (::read(0, &c, 1) <= 0) break;
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    const int conn = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(Listener);
      // A frame goes out as two sends, length and content; without this option the second could be
      // held back until the client has acknowledged the first.
      const int one = 1;
      ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The engine is started after the fork, so each child has its own engine state and inherits
      // none from the parent.
      query::RegisterQueryLanguages();
      flat::VuvEngStartUp();
      {
        // The inner block makes the Server, and with it the session that Run ends, disappear
        // before the engine shuts down.
        Server server(conn, Root);
        server.Run();
      }
      flat::VuvEngShutDown();
      ::close(conn);
      ::_exit(0);
    }
    ::close(conn);
    // A failed fork gives -1: that client finds its connection closed, and the server carries on
    // with the others.
    if (pid > 0) children.push_back(pid);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  return 0;
}

}  // namespace

// Exit code 2 means wrong arguments and 3 that no listening socket could be made.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 3) return 2;
  std::uint16_t port = 0;
  const int listener = listenLoopback(port);
  if (listener < 0) return 3;
  std::printf("port %u\n", static_cast<unsigned>(port));
  // Output to a pipe is held in a buffer, so without the flush the starter would wait for a port
  // that is not sent. The socket already listens by now, so a client may connect as soon as it
  // reads the line.
  std::fflush(stdout);
  const std::string mode = argv[1];
  if (mode == "script" && argc >= 4) return runScript(listener, argv[2], argv[3]);
  if (mode == "serve") return runServer(listener, argv[2]);
  return 2;
}
