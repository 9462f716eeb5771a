/*
 * Carries out database calls on a server by turning each one into a numbered message over a named
 * pipe and decoding the answer. Initialize connects and obtains the remote session handle;
 * Uninitialize closes the pipe. Requests start with BeginRequest, append their arguments and go
 * through Exchange, which sends the message and lets ReceiveReply check the header of the answer.
 * Request and reply share FStream through FFormatter, so one exchange has to be finished before
 * the next begins. The order and width of the fields are fixed for each request, and nothing in a
 * message names them.
 */
#include "engine/client/VuvRemSess.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/storage/VuvCommonTypes.h"

using client::TVuvFormatter;
using flat::errCommunication;
using flat::errServerTimeout;

namespace {

// The first 16-bit value of a message tells its kind. BeginRequest writes 1; ReceiveReply turns 2
// into its result 0 and 4 into its result 1, and any other value closes the connection. The values
// belong to the wire format and cannot be renumbered on one side alone.
constexpr std::int16_t kRequestKind = 1;
constexpr std::int16_t kFinalReply = 2;
constexpr std::int16_t kProgressReply = 4;
constexpr std::int32_t kInitialCapacity = 8192;

// Texts of exceptions thrown by the administration calls: the first stands for an exchange that
// failed, the second for a reply that arrived but holds a negative number.
const char16_t* const kCommunicationError = u"Communication error";
const char16_t* const kServerError = u"ZuzudEV error";

// A view must not be built from a null pointer, so null becomes an empty view. An optional text
// that is absent therefore still goes out as an empty string and keeps its place among the
// arguments.
std::u16string_view text(const char16_t* Value) { return Value != nullptr ? std::u16string_view(Value) : u""; }

// A zero-terminated wide text of a reply: at most MaxLen characters into Buffer (none for a
// null buffer); the position moves past the whole text.
void readZW(TVuvFormatter& F, char16_t* Buffer, std::int32_t MaxLen) {
  // Both branches have to use up the text, because more fields can follow it. VuvRltnGetParentRltn
  // reads two texts in a row: with a null first buffer the second text is still read from its own
  // start.
  if (Buffer != nullptr)
    F.ReadZTWideString(Buffer, MaxLen);
  else
    F.GetPWideChar();
}

// The variant for String members. The whole text is taken from the reply first and shortened
// afterwards, so the limit has no influence on the read position. A text of 50 characters with
// MaxLen 40 keeps its first 40; a negative MaxLen counts as 0 and gives an empty string.
String readZW(TVuvFormatter& F, std::int32_t MaxLen) {
  String s = F.GetPWideChar();
  if (s.size() > static_cast<std::size_t>(std::max(MaxLen, 0))) s.resize(static_cast<std::size_t>(std::max(MaxLen, 0)));
  return s;
}

// A length-prefixed wide text of a reply: at most MaxLen characters into Buffer.
void readLW(TVuvFormatter& F, char16_t* Buffer, std::int32_t MaxLen) {
  // As with readZW, a null buffer must not leave the text unread: ReadWideString takes it from the
  // reply, its result is dropped, and the position is at the next field.
  if (Buffer != nullptr) {
    F.ReadLPWideString(Buffer, MaxLen);
  } else {
    F.ReadWideString();
  }
}

// Reads into an array member of a structure. The limit is the smaller of MaxLen and N - 1, which
// leaves one element for the terminator even if the caller's limit is larger than the array: for N
// = 41 and MaxLen 255 it is 40.
template <std::size_t N>
void readFixed(TVuvFormatter& F, char16_t (&Buffer)[N], std::int32_t MaxLen) {
  F.ReadZTWideString(Buffer, std::min<std::int32_t>(MaxLen, static_cast<std::int32_t>(N - 1)));
}

template <std::size_t N>
void writeFixed(TVuvFormatter& F, const char16_t (&Buffer)[N]) {
  // The text may fill the array without a terminator, so the search ends at N at the latest. An
  // array of four holding a, b, zero, x gives n = 2; without any zero in it n is 4 and all four
  // characters are sent.
  std::size_t n = 0;
  while (n < N && Buffer[n] != u'\0') ++n;
  F.WriteZTWideString(std::u16string_view(Buffer, n));
}

// Sends the number of elements, then the elements as one length-prefixed block with two bytes
// each, low byte first whatever the byte order of this machine. Two columns give a count of 2 and
// a block of 4 bytes. Column 258, which is 0x0102, becomes the bytes 2 and 1; column -1 becomes
// 255 and 255.
void writeColumnList(TVuvFormatter& F, const TColumnList& List) {
  F.WriteInt32(static_cast<std::int32_t>(List.size()));
  std::vector<std::uint8_t> bytes(List.size() * 2);
  for (std::size_t i = 0; i < List.size(); ++i) {
    bytes[i * 2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(List[i]) & 0xFF);
    bytes[i * 2 + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(List[i]) >> 8);
  }
  F.WriteLPData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// The count on the wire has to equal the number of records behind it. Without an array Count
// becomes 0, so the loop does not read through a null pointer; a negative Count is written as 0
// and lets the loop end before its first round.
void writeFieldSpecs(TVuvFormatter& F, std::int16_t Count, const TVuvFieldSpec* Specs) {
  if (Specs == nullptr) Count = 0;
  F.WriteInt16(std::max<std::int16_t>(Count, 0));
  for (int i = 0; i < Count; ++i) {
    const TVuvFieldSpec& s = Specs[i];
    // VuvTableGetFieldSpec reads a field description in this same order and with these widths. A
    // member inserted in one place shifts everything behind it, so both have to be changed
    // together with the server.
    F.WriteInt16(s.No);
    F.WriteZTWideString(s.Name);
    F.WriteByte(s.Options);
    F.WriteZTWideString(s.RangeOrFormula);
    F.WriteZTWideString(s.SelectOrLink);
    F.WriteInt16(s.FldType);
    F.WriteInt32(s.Param);
    F.WriteInt16(s.InternalPosition);
    F.WriteInt16(s.InternalSize);
  }
}

// Writes the part that creating and restructuring a table have in common: fields, keys, checks and
// integrity rules, each list behind its own 16-bit count. An absent list still needs its count of
// 0, because a list is recognised by nothing but its position.
void writeDefinitions(TVuvFormatter& F, std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs,
                      std::int16_t AKeyCount, const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                      const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                      const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs) {
  writeFieldSpecs(F, AFieldCount, AFieldSpecs);
  if (AKeySpecs == nullptr) AKeyCount = 0;
  F.WriteInt16(std::max<std::int16_t>(AKeyCount, 0));
  for (int i = 0; i < AKeyCount; ++i) {
    F.WriteInt16(AKeySpecs[i].IsPrimaryKey ? 1 : 0);
    writeFixed(F, AKeySpecs[i].Name);
    writeFixed(F, AKeySpecs[i].Fields);
  }
  if (ACheckSpecs == nullptr) ACheckCount = 0;
  F.WriteInt16(std::max<std::int16_t>(ACheckCount, 0));
  for (int i = 0; i < ACheckCount; ++i) {
    F.WriteInt16(ACheckSpecs[i].ConstraintType);
    writeFixed(F, ACheckSpecs[i].Name);
    writeFixed(F, ACheckSpecs[i].SearchCondition);
  }
  if (AIntegrityRuleSpecs == nullptr) AIntegrityRuleCount = 0;
  F.WriteInt16(std::max<std::int16_t>(AIntegrityRuleCount, 0));
  for (int i = 0; i < AIntegrityRuleCount; ++i) {
    const TVuvIntegrityRuleSpec& r = AIntegrityRuleSpecs[i];
    writeFixed(F, r.Name);
    writeFixed(F, r.MasterTable);
    writeFixed(F, r.MasterIndexSpec);
    writeFixed(F, r.IndexSpec);
    F.WriteInt16(r.InsertAction);
    F.WriteInt16(r.UpdateAction);
    F.WriteInt16(r.DeleteAction);
  }
}

}  // namespace

TVuvRemoteSession::TVuvRemoteSession(String Location) : FLocation(std::move(Location)) {
  // Reserving room once spares the stream from growing step by step while the first messages are
  // built. No connection is made here; that is left to Initialize.
  FStream.SetCapacity(kInitialCapacity);
}

// Uninitialize can be called at any stage: it tests FConn before using it and resets it
// afterwards, so a session that was never connected or is already closed passes through without
// effect on a pipe.
TVuvRemoteSession::~TVuvRemoteSession() { Uninitialize(); }

// Keeps the value for the next Initialize and also applies it to a pipe that already exists.
// VuvSessSetNetParams depends on the second part, since it changes the timeout while the session
// is running.
void TVuvRemoteSession::SetServerTimeout(std::int32_t Milliseconds) {
  FServerTimeout = Milliseconds;
  if (FConn) FConn->SetReadTimeout(Milliseconds);
}

// Connects to the server named in FLocation and opens the session there with request 1. A positive
// result is the remote session handle; anything else is the server's answer or an error code. It
// has to come before the other requests: while FConn is null, Exchange returns errServerTimeout
// without sending.
std::int16_t TVuvRemoteSession::Initialize(std::int16_t SessionHdl) {
  FConnectionId = -1;
  FLocalSessHdl = SessionHdl;
  try {
    FConn = std::make_unique<client::TVuvClientNamedPipe>(ExtractServerPart(FLocation), PipeName);
    FConn->SetReadTimeout(FServerTimeout);
    FConn->Connect();
  } catch (const std::exception&) {
    // The test is needed because creating the pipe object may itself have thrown, in which case
    // FConn can still be null.
    if (FConn) FConn->Disconnect();
    return errServerTimeout;
  }
  const String database = ExtractDatabasePart(FLocation);
  // This request carries no session handle in front of its arguments, because the handle is what
  // it asks for. The two version numbers travel behind the database name so that the server can
  // take them into account in its answer.
  const std::int16_t r = Call<std::int16_t>(
      1,
      [&](TVuvFormatter& F) {
        F.WriteZTWideString(database);
        F.WriteInt16(ClientVersion);
        F.WriteInt16(ClientMinVersion);
      },
      [](TVuvFormatter& F) { return F.ReadInt16(); });
  // Only a positive answer is stored as a handle. In the other case the pipe is disconnected but
  // the object remains until Uninitialize; if the exchange itself failed, Broken has already
  // disconnected it and this is a second call.
  if (r > 0) {
    FRemoteSessHdl = r;
  } else {
    FConn->Disconnect();
  }
  return r;
}

void TVuvRemoteSession::Uninitialize() {
  if (FConn) FConn->Disconnect();
  FConn.reset();
  // The remote handle was given out for the connection just closed and must not be used with a
  // later one.
  FRemoteSessHdl = 0;
}

// ---- Framing -----------------------------------------------------------------------------------

void TVuvRemoteSession::BeginRequest(std::int16_t RequestNo) {
  // FStream still holds the previous reply. Exchange sends the stream in its full size, so without
  // emptying it first a short request would be followed by the tail of a longer old message. The
  // header written next is kind and number, for example 1 and 1002 for VuvSessCloseDb, and the
  // callers append their arguments to it.
  FStream.SetSize(0);
  FStream.Seek(0, soFromBeginning);
  FFormatter.WriteInt16(kRequestKind);
  FFormatter.WriteInt16(RequestNo);
  // ReceiveReply compares this number with the one echoed in the reply. It has to be set for each
  // request, or the reply would be rejected as belonging to another one.
  FLastRequestNo = RequestNo;
  ++FCountRequests;
}

// Closes the pipe after a failure that leaves it open which message would come next. A late reply
// could otherwise be taken for the answer to a later request. FConn itself is kept, so that its
// state can still be queried, as VuvTableGetWideBlob does.
void TVuvRemoteSession::Broken() {
  if (FConn) FConn->Disconnect();
}

// Sends what has been collected in FStream and waits for the first reply. The request is gone
// afterwards, since the reply is received into the same stream; a caller that wants to repeat a
// request has to build it again. Without a pipe, or when sending fails, the result is
// errServerTimeout.
std::int16_t TVuvRemoteSession::Exchange() {
  if (!FConn) return errServerTimeout;
  try {
    FConn->SendBuffer(FStream.Memory(), static_cast<std::int32_t>(FStream.Size()));
  } catch (const std::exception&) {
    Broken();
    return errServerTimeout;
  }
  return ReceiveReply();
}

// Receives one message and checks its header. The result is 0 for the final reply, 1 for a
// progress message and otherwise an error code. With 0 and 1 the read position is just behind the
// header, where the caller goes on reading. Each failure found after the first test also closes
// the connection through Broken.
std::int16_t TVuvRemoteSession::ReceiveReply() {
  if (!FConn) return errServerTimeout;
  std::int32_t received = 0;
  try {
    // The whole reply, however long: a rest left in the channel would be taken for the
    // answer to the next request.
    received = FConn->ReceiveMessage(FStream);
  } catch (const client::EVuvProtocolError&) {
    // A protocol failure keeps an error code of its own. Handlers are tried in the order in which
    // they stand, so this one has to come before the general handler, which reports a timeout.
    Broken();
    return errCommunication;
  } catch (const std::exception&) {
    Broken();
    return errServerTimeout;
  }
  // An empty message has no header that could be checked and is treated as if no answer had come.
  if (received <= 0) {
    Broken();
    return errServerTimeout;
  }
  FStream.Seek(0, soFromBeginning);
  try {
    const std::int16_t kind = FFormatter.ReadInt16();
    const std::int16_t echo = FFormatter.ReadInt16();
    // The echo ties a reply to the request just sent. If 1007 was sent and a reply marked 1006
    // arrives, the two sides are out of step, and reading on would hand one call the answer meant
    // for another.
    if (echo != FLastRequestNo) {
      Broken();
      return errCommunication;
    }
    if (kind == kFinalReply) return 0;
    if (kind == kProgressReply) return 1;
  } catch (const Exception&) {
  }
  // Two cases end here: a header too short to be read, whose exception is dropped by the empty
  // handler above, and a kind that is neither final nor progress.
  Broken();
  return errCommunication;
}

// Runs one request from start to end: header, arguments from Write, exchange, then ReadReply on
// the fields behind the reply's header. If the exchange fails, its code is returned and ReadReply
// is not run, so output parameters keep the values they had. An empty Write stands for a request
// without arguments. Neither Write nor ReadReply may start another request, because BeginRequest
// would clear the stream they are working on.
template <class R, class Read>
R TVuvRemoteSession::Call(std::int16_t RequestNo, const TWrite& Write, Read&& ReadReply) {
  BeginRequest(RequestNo);
  if (Write) Write(FFormatter);
  const std::int16_t x = Exchange();
  if (x != 0) return x;
  try {
    // The cast allows a reader to return something wider than R, such as the plain 0 returned by
    // the reader in VuvTablePerformGetBlob.
    return static_cast<R>(ReadReply(FFormatter));
  } catch (const Exception&) {
    // A reply shorter than its fields: the server does not speak this protocol.
    return errCommunication;
  }
}

// Works like Call, except that progress messages may come before the final reply. Suppose the
// server sends two of them and then the result: Exchange returns 1, the loop reports twice and
// calls ReceiveReply twice, the second of these calls returns 0, and ReadReply runs once, on the
// third message.
template <class R, class Read>
R TVuvRemoteSession::CallWithProgress(std::int16_t RequestNo, const TWrite& Write, Read&& ReadReply,
                                      const std::function<void(std::int32_t, std::int32_t)>& Progress) {
  BeginRequest(RequestNo);
  if (Write) Write(FFormatter);
  std::int16_t x = Exchange();
  while (x == 1) {
    try {
      const std::int32_t position = FFormatter.ReadInt32();
      const std::int32_t total = FFormatter.ReadInt32();
      // Position and total are taken from the stream before the callback runs. The callback must
      // not send a request through this same session: that would empty FStream and change
      // FLastRequestNo, and the next message of the running operation would fail the echo check.
      if (Progress) Progress(position, total);
    } catch (const Exception&) {
      return errCommunication;
    }
    // Nothing is sent between two progress messages. The server is still answering the one
    // request, so only receiving is repeated, against the same request number.
    x = ReceiveReply();
  }
  if (x != 0) return x;
  try {
    return static_cast<R>(ReadReply(FFormatter));
  } catch (const Exception&) {
    return errCommunication;
  }
}

// Serves the requests whose reply is a single number. Form, the handle in the shape the request
// wants, goes first, and Write adds the rest behind it. VuvTableMoveBy, for example, sends the
// table's form and then Delta, and gets a 32-bit number back.
template <class R>
R TVuvRemoteSession::Simple(std::int16_t RequestNo, std::int16_t Form, const TWrite& Write) {
  return Call<R>(
      RequestNo,
      [&](TVuvFormatter& F) {
        F.WriteInt16(Form);
        if (Write) Write(F);
      },
      [](TVuvFormatter& F) -> R {
        // R decides how many bytes are read, so it has to agree with what the server sends for
        // this request. Reading 16 bits of a 32-bit answer would give half of it, and the opposite
        // would run past the end of the reply.
        if constexpr (sizeof(R) == 2)
          return F.ReadInt16();
        else
          return F.ReadInt32();
      });
}

// SessionForm takes no argument, so the handle comes from this object and not from the caller.
// That is why the session calls below leave their first parameter unnamed.
std::int16_t TVuvRemoteSession::SimpleSession(std::int16_t RequestNo, const TWrite& Write) {
  return Simple<std::int16_t>(RequestNo, SessionForm(), Write);
}

std::int16_t TVuvRemoteSession::SimpleTable(std::int16_t RequestNo, std::int16_t TableHdl, const TWrite& Write) {
  return Simple<std::int16_t>(RequestNo, TableForm(TableHdl), Write);
}

// For requests answered with a 32-bit number. An error code of the exchange is 16 bits wide and is
// widened with its value unchanged, so callers can compare it with the same constants.
std::int32_t TVuvRemoteSession::SimpleTable32(std::int16_t RequestNo, std::int16_t TableHdl, const TWrite& Write) {
  return Simple<std::int32_t>(RequestNo, TableForm(TableHdl), Write);
}

// Takes the finished form and not the handle, because relation requests differ in this:
// VuvRltnGetCheckCount passes the RelationForm of its handle, VuvRltnRefreshIndex the TableForm.
std::int16_t TVuvRemoteSession::SimpleRelation(std::int16_t RequestNo, std::int16_t Form, const TWrite& Write) {
  return Simple<std::int16_t>(RequestNo, Form, Write);
}

// Sends a request chosen by the caller that needs no argument but the table handle. The number has
// to be one that is answered with 16 bits; for answers of 32 bits there is VuvGenericInt32.
std::int16_t TVuvRemoteSession::VuvGenericInt16(std::int16_t Request, std::int16_t TableHdl) {
  return SimpleTable(Request, TableHdl);
}

std::int32_t TVuvRemoteSession::VuvGenericInt32(std::int16_t Request, std::int16_t TableHdl) {
  return SimpleTable32(Request, TableHdl);
}

// ---- Server administration ---------------------------------------------------------------------

bool TVuvRemoteSession::Administer(std::int16_t RequestNo, const TWrite& Write) {
  // Unlike Call, this ends behind the reply's header and leaves the fields to the caller, who has
  // to read them before another request reuses the stream. True means that a final reply has
  // arrived, not that the server agreed to what was asked.
  BeginRequest(RequestNo);
  if (Write) Write(FFormatter);
  return Exchange() == 0;
}

std::int16_t TVuvRemoteSession::VuvGetVersion() {
  return Call<std::int16_t>(2, {}, [](TVuvFormatter& F) { return F.ReadInt16(); });
}

// The error code and the limit travel as 16 bits each, while the copy into ErrorMsg is bounded by
// the full MaxLen. With a null ErrorMsg the text is read and dropped, and only the result is left.
std::int16_t TVuvRemoteSession::VuvGetErrorMsg(std::int32_t VuvError, char16_t* ErrorMsg, std::int32_t MaxLen) {
  return Call<std::int16_t>(
      3,
      [&](TVuvFormatter& F) {
        F.WriteInt16(static_cast<std::int16_t>(VuvError));
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, ErrorMsg, MaxLen);
        return r;
      });
}

namespace {

// Reads an administration reply; a reply too short counts as a failed exchange.
template <class T, class Read>
bool adminRead(Read&& R, T& Out) {
  try {
    // The assignment takes place after the reader has returned, so a reply that is too short
    // leaves the caller's initial value in Out.
    Out = R();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

String TVuvRemoteSession::GetHomeDirectory() {
  String dir;
  // The administration calls use their return value for the answer or have none, so a failure is
  // reported as an exception. The order around || matters: the reply may be read only when
  // Administer returned true, since otherwise FStream holds no reply with a checked header.
  if (!Administer(4, {}) || !adminRead([&] { return FFormatter.ReadWideString(); }, dir))
    throw Exception(kCommunicationError);
  return dir;
}

void TVuvRemoteSession::SetHomeDirectory(const String& Value) {
  std::int16_t r = 0;
  if (!Administer(5, [&](TVuvFormatter& F) { F.WriteLPWideString(Value); }) ||
      !adminRead([&] { return FFormatter.ReadInt16(); }, r))
    throw Exception(kCommunicationError);
  // At this point the reply has been read properly, and a negative number in it means that the
  // server refused the directory. This is kept apart from the failed exchange above by its own
  // text.
  if (r < 0) throw Exception(u"Cannot define home directory - value is invalid.");
}

std::int16_t TVuvRemoteSession::GetLogLevel() {
  std::int16_t r = 0;
  if (!Administer(6, {}) || !adminRead([&] { return FFormatter.ReadInt16(); }, r)) throw Exception(kCommunicationError);
  // A negative level is an error from the server, so the caller only gets to see values from 0
  // upwards.
  if (r < 0) throw Exception(kServerError);
  return r;
}

void TVuvRemoteSession::SetLogLevel(std::int16_t Level) {
  std::int16_t r = 0;
  if (!Administer(7, [&](TVuvFormatter& F) { F.WriteInt16(Level); }) ||
      !adminRead([&] { return FFormatter.ReadInt16(); }, r))
    throw Exception(u"Cannot define log level.");
  // Exchange and answer are judged separately, as in SetHomeDirectory: a failed exchange throws
  // the shorter text above, a refused level this one.
  if (r < 0) throw Exception(u"Cannot define log level - value is invalid.");
}

std::int16_t TVuvRemoteSession::GetThreadCount() {
  std::int16_t r = 0;
  if (!Administer(8, {}) || !adminRead([&] { return FFormatter.ReadInt16(); }, r)) throw Exception(kCommunicationError);
  if (r < 0) throw Exception(kServerError);
  return r;
}

void TVuvRemoteSession::SetThreadCount(std::int16_t Count) {
  std::int16_t r = 0;
  if (!Administer(9, [&](TVuvFormatter& F) { F.WriteInt16(Count); }) ||
      !adminRead([&] { return FFormatter.ReadInt16(); }, r))
    throw Exception(u"Cannot define thread count - communication problem.");
  if (r < 0) throw Exception(u"Cannot define thread count - value is invalid.");
}

String TVuvRemoteSession::GetDatabaseNames() {
  String names;
  // Differs from the other queries of this group: a failure gives an empty string and no
  // exception. A caller cannot tell it from a server that returns an empty text.
  if (!Administer(10, {}) || !adminRead([&] { return FFormatter.ReadWideString(); }, names)) return String();
  return names;
}

void TVuvRemoteSession::SetDatabaseNames(const String& Value) {
  std::int16_t r = 0;
  if (!Administer(11, [&](TVuvFormatter& F) { F.WriteLPWideString(Value); }) ||
      !adminRead([&] { return FFormatter.ReadInt16(); }, r))
    throw Exception(kCommunicationError);
  if (r < 0) throw Exception(u"Cannot define database names - value is invalid.");
}

// ---- Session requests ------------------------------------------------------------------------

std::int16_t TVuvRemoteSession::VuvSessCreateDatabase(std::int16_t, std::int16_t DbType, const char16_t* DbName,
                                                      std::int16_t ManagementLevel, std::int16_t SecurityLevel,
                                                      const char16_t* Key) {
  // The lambda captures its parameters by reference, which is possible because it runs before
  // SimpleSession returns. The pointers passed in therefore have to stay valid for the length of
  // the call and no longer. The same holds for the requests below.
  return SimpleSession(1000, [&](TVuvFormatter& F) {
    F.WriteInt16(DbType);
    F.WriteZTWideString(text(DbName));
    F.WriteInt16(ManagementLevel);
    F.WriteInt16(SecurityLevel);
    F.WriteZTWideString(text(Key));
  });
}

std::int16_t TVuvRemoteSession::VuvSessOpenDb(std::int16_t, const char16_t* Location, const char16_t* UserName,
                                              const char16_t* Password, std::int32_t, std::int16_t Attributes) {
  return SimpleSession(1001, [&](TVuvFormatter& F) {
    // Only the database part is sent. Which server receives the request was settled by the
    // connection made in Initialize, so a server part in Location has no influence here.
    F.WriteZTWideString(ExtractDatabasePart(String(text(Location))));
    F.WriteZTWideString(text(UserName));
    F.WriteZTWideString(text(Password));
    // The cast keeps the 16 bits of Attributes as they are; a value of -1 goes out as 65535.
    F.WriteWord(static_cast<std::uint16_t>(Attributes));
  });
}

std::int16_t TVuvRemoteSession::VuvSessCloseDb(std::int16_t) { return SimpleSession(1002); }
std::int16_t TVuvRemoteSession::VuvSessDelete(std::int16_t) { return SimpleSession(1003); }
std::int16_t TVuvRemoteSession::VuvSessIsSingleFile(std::int16_t) { return SimpleSession(1004); }

// Limit and result have 32 bits here, in contrast to VuvSessGetLastError, which sends its limit
// with 16. Since SimpleSession reads a single 16-bit number, a request with a wider result or with
// a text behind it has to use Call directly.
std::int32_t TVuvRemoteSession::VuvSessGetTableNames(std::int16_t, char16_t* TableNames, std::int32_t MaxLen) {
  return Call<std::int32_t>(
      1006,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt32(MaxLen);
      },
      [&](TVuvFormatter& F) {
        const std::int32_t r = F.ReadInt32();
        readLW(F, TableNames, MaxLen);
        return r;
      });
}

// The answer is a handle and not a status, so it passes through LocalRltnHdl before the caller
// gets it. When the caller hands it back, RelationForm or TableForm is applied to it again. A call
// that returned the received number directly would skip this step.
std::int16_t TVuvRemoteSession::VuvSessGetRltnHdl(std::int16_t, std::int16_t Index) {
  return Call<std::int16_t>(
      1007,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt16(Index);
      },
      [&](TVuvFormatter& F) { return LocalRltnHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvSessSetPrimaryRltn(std::int16_t, std::int16_t RltnHdl) {
  // Two handles are sent: SimpleSession writes the one of the session first, and the one of the
  // relation follows as an argument.
  return SimpleSession(1008, [&](TVuvFormatter& F) { F.WriteInt16(RelationForm(RltnHdl)); });
}

std::int16_t TVuvRemoteSession::VuvSessGetLastError(std::int16_t, std::int16_t& ErrCode, char16_t* ErrMsg,
                                                    std::int32_t MaxLen) {
  return Call<std::int16_t>(
      1009,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        // Result, error code and text have to be read in exactly this order. A null ErrMsg does no
        // harm to ErrCode, which is filled either way; after a failed exchange neither of them is
        // touched.
        const std::int16_t r = F.ReadInt16();
        ErrCode = F.ReadInt16();
        readLW(F, ErrMsg, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSessGetLastErrorPos(std::int16_t, char16_t* ErrMsg, std::int32_t MaxLen) {
  return Call<std::int16_t>(
      1010,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, ErrMsg, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSessOpenTable(std::int16_t, const char16_t* TableName, const char16_t* Key,
                                                 std::uint16_t Rights, bool WithRelTables, bool Force) {
  return Call<std::int16_t>(
      1011,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteZTWideString(text(TableName));
        F.WriteZTWideString(text(Key));
        F.WriteWord(Rights);
        // Both flags go out as 16-bit values, 1 or 0. Other requests send a flag as a byte or
        // through WriteBool, for example 2033 and 2022, so the width has to be looked up for each
        // request and cannot be unified.
        F.WriteInt16(WithRelTables ? 1 : 0);
        F.WriteInt16(Force ? 1 : 0);
      },
      [&](TVuvFormatter& F) { return LocalRltnHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvSessRenameTable(std::int16_t, const char16_t* OldTableName,
                                                   const char16_t* NewTableName, const char16_t* Key) {
  return SimpleSession(1012, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(OldTableName));
    F.WriteZTWideString(text(NewTableName));
    F.WriteZTWideString(text(Key));
  });
}

std::int16_t TVuvRemoteSession::VuvSessSetSystemSettings(std::int16_t, std::int32_t IndPageSize,
                                                         std::int32_t BlobBlockSize) {
  return SimpleSession(1013, [&](TVuvFormatter& F) {
    F.WriteInt32(IndPageSize);
    F.WriteInt32(BlobBlockSize);
  });
}

std::int16_t TVuvRemoteSession::VuvSessBeginTransaction(std::int16_t) { return SimpleSession(1015); }
std::int16_t TVuvRemoteSession::VuvSessCancelTransaction(std::int16_t) { return SimpleSession(1016); }
std::int16_t TVuvRemoteSession::VuvSessEndTransaction(std::int16_t) { return SimpleSession(1017); }

std::int16_t TVuvRemoteSession::VuvSessAddTable(std::int16_t, const char16_t* TablePath) {
  return Call<std::int16_t>(
      1018,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteZTWideString(text(TablePath));
      },
      [&](TVuvFormatter& F) { return LocalRltnHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvSessCheckStaticLink(std::int16_t, const char16_t* Source) {
  // This text has a length in front of it, while the table names in the neighbouring requests end
  // with a zero. The encoding is part of the request's layout, and changing it would make the
  // server read the text wrongly.
  return SimpleSession(1019, [&](TVuvFormatter& F) { F.WriteLPWideString(text(Source)); });
}

std::int16_t TVuvRemoteSession::VuvSessCloseUnneededTables(std::int16_t) { return SimpleSession(1020); }

std::int16_t TVuvRemoteSession::VuvSessDeleteTable(std::int16_t, const char16_t* APathName, const char16_t* AKey) {
  return SimpleSession(1021, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(APathName));
    F.WriteZTWideString(text(AKey));
  });
}

std::int16_t TVuvRemoteSession::VuvSessExistsTable(std::int16_t, const char16_t* TableName) {
  return SimpleSession(1022, [&](TVuvFormatter& F) { F.WriteZTWideString(text(TableName)); });
}

// The answer is converted with LocalTableHdl, so the caller receives a table handle, whereas
// VuvSessOpenTable returns a relation handle. The two must not be mixed up when the result is
// passed on.
std::int16_t TVuvRemoteSession::VuvSessCheckTable(std::int16_t, std::int16_t RltnHdl, const TVuvProgressFunc&) {
  return Call<std::int16_t>(
      1023,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt16(RltnHdl);
      },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvSessCompressDatabase(std::int16_t) { return SimpleSession(1024); }

std::int16_t TVuvRemoteSession::VuvSessDeleteDatabase(std::int16_t, const char16_t* DbName, const char16_t* Key) {
  return SimpleSession(1025, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(DbName));
    F.WriteZTWideString(text(Key));
  });
}

std::int16_t TVuvRemoteSession::VuvSessGetDbInfo(std::int16_t, TVuvDatabaseInfo& DbInfo) {
  return Call<std::int16_t>(
      1026, [&](TVuvFormatter& F) { F.WriteInt16(SessionForm()); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The structure arrives as one block of memory and not member by member. Its layout,
        // including padding, therefore has to be the same on both sides, and a changed member
        // affects the protocol.
        F.ReadLPData(&DbInfo, sizeof DbInfo);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSessGetStaticLinks(std::int16_t, char16_t* StaticLinks) {
  return Call<std::int16_t>(
      1027, [&](TVuvFormatter& F) { F.WriteInt16(SessionForm()); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // There is no length parameter, so the result itself sets the limit: if r is 120, up to
        // 120 characters are copied, and the caller's buffer has to be large enough for that. A
        // call with null returns r without storing anything. A negative r is an error and becomes
        // a limit of 0.
        readLW(F, StaticLinks, std::max<std::int16_t>(r, 0));
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSessRemoveTable(std::int16_t, const char16_t* TableName) {
  return SimpleSession(1028, [&](TVuvFormatter& F) { F.WriteZTWideString(text(TableName)); });
}

std::int16_t TVuvRemoteSession::VuvSessCopyStructure(std::int16_t, const char16_t* OldName, const char16_t* NewName,
                                                     const char16_t* Key) {
  return SimpleSession(1029, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(OldName));
    F.WriteZTWideString(text(NewName));
    F.WriteZTWideString(text(Key));
  });
}

std::int16_t TVuvRemoteSession::VuvSessTokenizeSelection(std::int16_t, std::int32_t TableCount,
                                                         const std::int16_t* TableHdls, std::int16_t ContextClassId,
                                                         const char16_t* Source, std::uint8_t* Tokens,
                                                         std::int32_t BufferSize) {
  // The count has to agree with the handles behind it. Without an array it is 0, and a negative
  // count is written as 0 with the loop not running. Three handles give a 3 and then three 16-bit
  // values, each converted with TableForm.
  if (TableHdls == nullptr) TableCount = 0;
  return Call<std::int16_t>(
      1030,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt32(std::max(TableCount, 0));
        for (std::int32_t i = 0; i < TableCount; ++i) F.WriteInt16(TableForm(TableHdls[i]));
        F.WriteInt16(ContextClassId);
        F.WriteZTWideString(text(Source));
        F.WriteInt32(BufferSize);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // A null Tokens goes together with a size of 0, so no bytes are requested for a buffer
        // that does not exist. The caller then gets only the result.
        F.ReadLPData(Tokens, Tokens != nullptr ? BufferSize : 0);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSessCreateTable(
    std::int16_t, const TVuvTableInfo& TableInfo, const char16_t* Password, std::int16_t AFieldCount,
    const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount, const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
    const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
    const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs) {
  // Carries the same table properties as VuvRltnRestructure but encodes them differently: file
  // name and language have a length prefix here, and the encryption method takes 16 bits. The two
  // lists can therefore not be merged; only the definitions behind the password are shared.
  return SimpleSession(1031, [&](TVuvFormatter& F) {
    F.WriteLPWideString(flat::FixedText(TableInfo.FileName));
    F.WriteInt16(TableInfo.Level);
    F.WriteLPWideString(flat::FixedText(TableInfo.Language));
    F.WriteInt16(static_cast<std::int16_t>(TableInfo.EncryptionMethod));
    F.WriteInt32(TableInfo.Capacity);
    F.WriteZTWideString(text(Password));
    writeDefinitions(F, AFieldCount, AFieldSpecs, AKeyCount, AKeySpecs, ACheckCount, ACheckSpecs,
                     AIntegrityRuleCount, AIntegrityRuleSpecs);
  });
}

std::int16_t TVuvRemoteSession::VuvCheckIndexDescription(std::int16_t RltnHdl, const char16_t* Source) {
  return SimpleRelation(1032, RelationForm(RltnHdl), [&](TVuvFormatter& F) { F.WriteZTWideString(text(Source)); });
}

std::int16_t TVuvRemoteSession::VuvIndexGetInfo(std::int16_t RltnHdl, const char16_t* IndexName,
                                                TVuvIndexInfoBlock& Info) {
  return Call<std::int16_t>(
      1033,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteZTWideString(text(IndexName));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The details are read only if the server reports success, so Info keeps its old contents
        // when r is negative. A refusing server need not send the fields at all.
        if (r >= 0) {
          readFixed(F, Info.Name, 44);
          Info.KeySize = F.ReadWord();
          Info.Order = F.ReadWord();
          Info.Height = F.ReadWord();
          Info.Cap = F.ReadInt64();
          Info.PageSize = F.ReadInt32();
        }
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSessSetNetParams(std::int16_t, const TVuvNetParams& NetParams) {
  // The local timeout is changed before the request is sent, so waiting for the answer to this
  // very request already follows the new value. It stays in force even if the server answers with
  // an error.
  SetServerTimeout(NetParams.ServerTimeout);
  return SimpleSession(1039, [&](TVuvFormatter& F) {
    writeFixed(F, NetParams.NetDirs);
    writeFixed(F, NetParams.PrivateDir);
    F.WriteInt32(static_cast<std::int32_t>(NetParams.StationNo));
    writeFixed(F, NetParams.StationName);
    writeFixed(F, NetParams.ReadOnlyDirs);
    F.WriteInt32(NetParams.ServerTimeout);
  });
}

std::int16_t TVuvRemoteSession::VuvSessFindRltnHdl(std::int16_t, const char16_t* Name) {
  return Call<std::int16_t>(
      1040,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteZTWideString(text(Name));
      },
      [&](TVuvFormatter& F) { return LocalRltnHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvSessSetSettings(std::int16_t, bool CaseSensitive, bool CaretSwitch,
                                                   bool AutoCreateIndexes, std::int32_t LockingTimeout) {
  return SimpleSession(1041, [&](TVuvFormatter& F) {
    F.WriteInt16(CaseSensitive ? 1 : 0);
    F.WriteInt16(CaretSwitch ? 1 : 0);
    F.WriteInt16(AutoCreateIndexes ? 1 : 0);
    F.WriteInt32(LockingTimeout);
  });
}

// Statement handles go through LocalTableHdl, and the statement calls at the end pass them through
// TableForm. Tables and statements thus share one pair of conversions.
std::int16_t TVuvRemoteSession::VuvSessCreateStatement(std::int16_t) {
  return Call<std::int16_t>(
      1042, [&](TVuvFormatter& F) { F.WriteInt16(SessionForm()); },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

// The layout differs from VuvSessTokenizeSelection although the arguments are similar: the context
// comes before the handles, the handles form one packed block, and the source text has a length
// prefix.
std::int16_t TVuvRemoteSession::VuvSessTokenize(std::int16_t, std::int16_t ContextClassId,
                                                const TColumnList& TableHdls, const char16_t* Source,
                                                std::uint8_t* Tokens, std::int32_t Size) {
  return Call<std::int16_t>(
      1050,
      [&](TVuvFormatter& F) {
        F.WriteInt16(SessionForm());
        F.WriteInt16(ContextClassId);
        writeColumnList(F, TableHdls);
        F.WriteLPWideString(text(Source));
        F.WriteInt32(Size);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        F.ReadLPData(Tokens, Tokens != nullptr ? Size : 0);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvEnableBreak(std::int16_t, bool Switch) {
  return SimpleSession(1054, [&](TVuvFormatter& F) { F.WriteWord(Switch ? 1 : 0); });
}

std::int16_t TVuvRemoteSession::VuvSessGetDefaultNetParams(std::int16_t, TVuvNetParams& NetParams) {
  return Call<std::int16_t>(
      1055, [&](TVuvFormatter& F) { F.WriteInt16(SessionForm()); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The order is that in which VuvSessSetNetParams writes the same members. The numbers are
        // limits in characters, which readFixed lowers if an array is smaller. The received
        // timeout is only stored in NetParams; to take effect on this session it has to be passed
        // to VuvSessSetNetParams or SetServerTimeout.
        readFixed(F, NetParams.NetDirs, 255);
        readFixed(F, NetParams.PrivateDir, 255);
        NetParams.StationNo = static_cast<std::uint32_t>(F.ReadInt32());
        readFixed(F, NetParams.StationName, 40);
        readFixed(F, NetParams.ReadOnlyDirs, 255);
        NetParams.ServerTimeout = F.ReadInt32();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvSetProjectDir(std::int16_t, const char* ProjectDir) {
  return SimpleSession(1056, [&](TVuvFormatter& F) {
    // The directory is an 8-bit text, unlike the wide names in other requests, so the function
    // text cannot be used for it. Null is replaced by an empty view here for the same reason as
    // there.
    F.WriteLPAnsiString(ProjectDir != nullptr ? std::string_view(ProjectDir) : std::string_view());
  });
}

std::int16_t TVuvRemoteSession::VuvSessBackupDatabase(std::int16_t, std::int16_t DbType, const char16_t* BackupPath) {
  return SimpleSession(1057, [&](TVuvFormatter& F) {
    F.WriteInt16(DbType);
    F.WriteZTWideString(text(BackupPath));
  });
}

// ---- Relation requests -----------------------------------------------------------------------

std::int16_t TVuvRemoteSession::VuvRltnGetName(std::int16_t RltnHdl, char16_t* Name, std::int32_t TextLen,
                                               bool FullName) {
  return Call<std::int16_t>(
      2000,
      [&](TVuvFormatter& F) {
        // This request takes the TableForm of the handle, where 2005 and others take its
        // RelationForm. The choice belongs to the individual request and has to be kept when a
        // call is copied as a pattern for a new one.
        F.WriteInt16(TableForm(RltnHdl));
        F.WriteInt16(static_cast<std::int16_t>(TextLen));
        F.WriteWord(FullName ? 1 : 0);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, Name, TextLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnGetParentRltn(std::int16_t RltnHdl, char16_t* ParentFields,
                                                     char16_t* ChildFields, std::int32_t ParentMaxLen,
                                                     std::int32_t ChildMaxLen) {
  return Call<std::int16_t>(
      2001,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(RltnHdl));
        F.WriteInt16(static_cast<std::int16_t>(ParentMaxLen));
        F.WriteInt16(static_cast<std::int16_t>(ChildMaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // Both texts end with a zero and follow each other directly. Each has its own limit, and a
        // text longer than its limit is passed over completely, so the second one is found in any
        // case.
        readZW(F, ParentFields, ParentMaxLen);
        readZW(F, ChildFields, ChildMaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnRestructure(
    std::int16_t RltnHdl, const TVuvTableInfo& TableInfo, const char16_t* NewKey, std::int16_t AFieldCount,
    const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount, const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
    const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
    const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs) {
  // The layout matches what VuvRltnGetTableInfo reads: zero-terminated texts and a single byte for
  // the encryption method. VuvSessCreateTable uses other encodings for the same members.
  return SimpleRelation(2004, RelationForm(RltnHdl), [&](TVuvFormatter& F) {
    writeFixed(F, TableInfo.FileName);
    F.WriteInt16(TableInfo.Level);
    writeFixed(F, TableInfo.Language);
    F.WriteByte(static_cast<std::uint8_t>(TableInfo.EncryptionMethod));
    F.WriteInt32(TableInfo.Capacity);
    F.WriteZTWideString(text(NewKey));
    writeDefinitions(F, AFieldCount, AFieldSpecs, AKeyCount, AKeySpecs, ACheckCount, ACheckSpecs,
                     AIntegrityRuleCount, AIntegrityRuleSpecs);
  });
}

std::int16_t TVuvRemoteSession::VuvRltnGetCheckCount(std::int16_t RltnHdl) {
  return SimpleRelation(2005, RelationForm(RltnHdl));
}

std::int16_t TVuvRemoteSession::VuvRltnGetCheckSpec(std::int16_t RltnHdl, std::int16_t Index,
                                                    TVuvCheckSpec& CheckSpec) {
  return Call<std::int16_t>(
      2006,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(Index);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // Transferred as raw memory like the structure in VuvSessGetDbInfo, although creating a
        // table sends its checks member by member. A change to TVuvCheckSpec has to take account
        // of both ways.
        F.ReadLPData(&CheckSpec, sizeof CheckSpec);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnGetFullTextIndexCount(std::int16_t RltnHdl) {
  return SimpleRelation(2007, RelationForm(RltnHdl));
}

std::int16_t TVuvRemoteSession::VuvRltnGetFulltextIndexSpec(std::int16_t RltnHdl, std::int16_t IndexNo,
                                                            TVuvFullTextIndexSpec& FulltextSpec) {
  return Call<std::int16_t>(
      2008,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(IndexNo);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // As in VuvIndexGetInfo, a negative result means that no fields are read and FulltextSpec
        // keeps its contents. The limits are characters without the terminator.
        if (r >= 0) {
          readFixed(F, FulltextSpec.Name, 40);
          readFixed(F, FulltextSpec.Fields, 1023);
          readFixed(F, FulltextSpec.Separators, 1023);
          readFixed(F, FulltextSpec.Dictionary, 40);
        }
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen) {
  return Call<std::int16_t>(
      2009,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The text is read even when r is negative, so the reply has to contain it, if only as an
        // empty one. A reply that ends after the result is reported as errCommunication, not as r.
        readLW(F, Names, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnFullTextIndexGetIndexNames(std::int16_t RltnHdl, char16_t* Names,
                                                                  std::int32_t MaxLen) {
  return Call<std::int16_t>(
      2010,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, Names, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnGetIndexDesc(std::int16_t RltnHdl, const char16_t* Name, char16_t* Desc,
                                                    std::int32_t MaxLen, bool Readable, bool IncludeLen) {
  return Call<std::int16_t>(
      2011,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteZTWideString(text(Name));
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
        // The server gets both flags because it builds the description itself; on this side the
        // text is only copied, up to MaxLen characters.
        F.WriteInt16(Readable ? 1 : 0);
        F.WriteInt16(IncludeLen ? 1 : 0);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, Desc, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnCreateIndex(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Desc,
                                                   bool MustBeUnique) {
  return SimpleRelation(2012, RelationForm(RltnHdl), [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(Name));
    F.WriteZTWideString(text(Desc));
    F.WriteInt16(MustBeUnique ? 1 : 0);
  });
}

std::int16_t TVuvRemoteSession::VuvRltnDeleteIndex(std::int16_t RltnHdl, const char16_t* Name) {
  return SimpleRelation(2013, RelationForm(RltnHdl), [&](TVuvFormatter& F) { F.WriteZTWideString(text(Name)); });
}

std::int16_t TVuvRemoteSession::VuvRltnGetTableInfo(std::int16_t RltnHdl, TVuvTableInfo& TableInfo) {
  return Call<std::int16_t>(
      2015, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(RltnHdl)); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The members are read without a look at r, so they have to be in the reply even after an
        // error. Order and widths agree with those sent by VuvRltnRestructure, which lets a caller
        // fetch the structure, change it and send it back.
        readFixed(F, TableInfo.FileName, 255);
        TableInfo.Level = F.ReadInt16();
        readFixed(F, TableInfo.Language, 40);
        TableInfo.EncryptionMethod = static_cast<TVuvEncryptionMethod>(F.ReadByte());
        TableInfo.Capacity = F.ReadInt32();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnDeleteFulltextIndex(std::int16_t RltnHdl, const char16_t* IndexName) {
  return SimpleRelation(2016, RelationForm(RltnHdl),
                        [&](TVuvFormatter& F) { F.WriteZTWideString(text(IndexName)); });
}

std::int16_t TVuvRemoteSession::VuvRltnGetIntegrityRuleCount(std::int16_t RltnHdl) {
  return SimpleRelation(2017, RelationForm(RltnHdl));
}

std::int16_t TVuvRemoteSession::VuvRltnGetIntegrityRuleSpec(std::int16_t RltnHdl, std::int16_t Index,
                                                            TVuvIntegrityRuleSpec& Spec) {
  return Call<std::int16_t>(
      2018,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(Index);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The order is the one writeDefinitions uses for a rule: four texts, then the actions for
        // insert, update and delete. With a negative r nothing is read and Spec is unchanged.
        if (r >= 0) {
          readFixed(F, Spec.Name, 40);
          readFixed(F, Spec.MasterTable, 44);
          readFixed(F, Spec.MasterIndexSpec, 255);
          readFixed(F, Spec.IndexSpec, 255);
          Spec.InsertAction = F.ReadInt16();
          Spec.UpdateAction = F.ReadInt16();
          Spec.DeleteAction = F.ReadInt16();
        }
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnGetMasterLink(std::int16_t RltnHdl, std::int16_t MasterRltnHdl,
                                                     char16_t* ParentIndexDesc, char16_t* ChildIndexDesc,
                                                     std::int32_t ParentMaxLen, std::int32_t ChildMaxLen) {
  return Call<std::int16_t>(
      2019,
      [&](TVuvFormatter& F) {
        // Both relations go through RelationForm, the one asked about first and its master second.
        // Swapping them would ask for the link in the opposite direction.
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(RelationForm(MasterRltnHdl));
        F.WriteInt16(static_cast<std::int16_t>(ParentMaxLen));
        F.WriteInt16(static_cast<std::int16_t>(ChildMaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, ParentIndexDesc, ParentMaxLen);
        readLW(F, ChildIndexDesc, ChildMaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnRefreshIndex(std::int16_t RltnHdl, const char16_t* IndexName) {
  return SimpleRelation(2020, TableForm(RltnHdl), [&](TVuvFormatter& F) { F.WriteZTWideString(text(IndexName)); });
}

std::int16_t TVuvRemoteSession::VuvRltnIsAdlRltn(std::int16_t RltnHdl) {
  return SimpleRelation(2021, TableForm(RltnHdl));
}

std::int16_t TVuvRemoteSession::VuvRltnCreateFullTextIndex(std::int16_t RltnHdl, TVuvFullTextDefinition& D) {
  return Call<std::int16_t>(
      2022,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        // The definition goes out member by member but comes back as one block of memory that
        // overwrites D, so it is an input and an output at once. A caller who still needs the
        // original values has to keep a copy. A new member has to be added to this list and also
        // changes the block received below.
        writeFixed(F, D.IndexTable);
        writeFixed(F, D.Relation);
        writeFixed(F, D.FieldList);
        writeFixed(F, D.ExtendedCharSet);
        writeFixed(F, D.ContraIndex);
        F.WriteBool(D.ContraIndexIsAnsi);
        writeFixed(F, D.MaskField);
        F.WriteInt32(D.MaxReference);
        F.WriteInt32(D.WorkStep);
        F.WriteBool(D.UseExistingIndexTable);
        F.WriteBool(D.IncludeNewWords);
        F.WriteBool(D.ScanHtml);
        F.WriteBool(D.ScanRTF);
        F.WriteBool(D.MinimalMode);
        F.WriteInt32(D.RecordsRead);
        F.WriteInt32(D.SizeOfIndexTable);
        F.WriteInt32(D.SizeOfRelTable);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        F.ReadLPData(&D, sizeof D);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnCreateFullTextIndex2(std::int16_t RltnHdl, const char16_t* Name,
                                                            const char16_t* Fields, const char16_t* Dictionary,
                                                            const char16_t* Separators,
                                                            const TVuvProgressFunc2& ProgressFunc,
                                                            void* ProgressParam) {
  // The server reports its progress while it builds the index, so this must be CallWithProgress.
  // Call would end at the first progress message and leave the later ones in the pipe.
  return CallWithProgress<std::int16_t>(
      2023,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteZTWideString(text(Name));
        F.WriteZTWideString(text(Fields));
        F.WriteZTWideString(text(Dictionary));
        F.WriteZTWideString(text(Separators));
      },
      [](TVuvFormatter& F) { return F.ReadInt16(); },
      [&](std::int32_t Position, std::int32_t Total) {
        // An empty ProgressFunc is allowed. The progress messages have to be taken from the pipe
        // all the same, so the test stands here and not around the whole call. ProgressParam is
        // handed through without being looked at.
        if (ProgressFunc) ProgressFunc(Position, Total, ProgressParam);
      });
}

std::int16_t TVuvRemoteSession::VuvRltnRefreshFullTextIndex(std::int16_t RltnHdl, const char16_t* IndexName,
                                                            const TVuvProgressFunc2& ProgressFunc,
                                                            void* ProgressParam) {
  // Follows the same scheme as VuvRltnCreateFullTextIndex2, with the index name as the only
  // further argument.
  return CallWithProgress<std::int16_t>(
      2024,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteZTWideString(text(IndexName));
      },
      [](TVuvFormatter& F) { return F.ReadInt16(); },
      [&](std::int32_t Position, std::int32_t Total) {
        if (ProgressFunc) ProgressFunc(Position, Total, ProgressParam);
      });
}

std::int32_t TVuvRemoteSession::VuvRltnRecordCount(std::int16_t RltnHdl) {
  // The count has 32 bits, while SimpleRelation reads 16, so the request goes through Call with a
  // reader of its own.
  return Call<std::int32_t>(
      2025, [&](TVuvFormatter& F) { F.WriteInt16(RelationForm(RltnHdl)); },
      [](TVuvFormatter& F) { return F.ReadInt32(); });
}

std::int16_t TVuvRemoteSession::VuvRltnFullTextIndexGetRelationNames(std::int16_t RltnHdl, std::int16_t IndexHdl,
                                                                     char16_t* Names, std::int32_t MaxLen) {
  return Call<std::int16_t>(
      2026,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteInt16(IndexHdl);
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The names end with a zero here, in contrast to VuvRltnGetIndexNames, where they have a
        // length in front. The reader has to be chosen to match the request.
        readZW(F, Names, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnGetInfo(std::int16_t RltnHdl, TVuvRltnInfo& Info) {
  return Call<std::int16_t>(
      2027, [&](TVuvFormatter& F) { F.WriteInt16(RelationForm(RltnHdl)); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        F.ReadLPData(&Info, sizeof Info);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnClose(std::int16_t RltnHdl) {
  return SimpleRelation(2028, RelationForm(RltnHdl));
}

std::int16_t TVuvRemoteSession::VuvRltnGetRelationTableName(std::int16_t RltnHdl, const char16_t* FieldName,
                                                            char16_t* TableName, std::int32_t MaxLen) {
  return Call<std::int16_t>(
      2030,
      [&](TVuvFormatter& F) {
        // One of the relation requests that take the TableForm of the handle, like VuvRltnGetName.
        F.WriteInt16(TableForm(RltnHdl));
        F.WriteZTWideString(text(FieldName));
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, TableName, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvRltnActivateEditLocks(std::int16_t RltnHdl, bool Value) {
  // The flag is a single byte in this request. Writing 16 bits would leave one byte too many at
  // the end of the message.
  return SimpleRelation(2033, RelationForm(RltnHdl), [&](TVuvFormatter& F) { F.WriteByte(Value ? 1 : 0); });
}

// ---- Table requests ---------------------------------------------------------------------------

std::int16_t TVuvRemoteSession::VuvTableCreate(std::int16_t RltnHdl, const char16_t* Name) {
  // Leads from a relation to a table: the handle goes out through RelationForm, and the one
  // received passes through LocalTableHdl. The result is therefore usable with the table calls.
  return Call<std::int16_t>(
      3000,
      [&](TVuvFormatter& F) {
        F.WriteInt16(RelationForm(RltnHdl));
        F.WriteZTWideString(text(Name));
      },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvTableDelete(std::int16_t TableHdl) { return SimpleTable(3001, TableHdl); }

std::int32_t TVuvRemoteSession::VuvTableFindLinkedRecordId(std::int16_t TableHdl, std::int16_t FieldNo,
                                                           const char16_t* IdInfo, std::int16_t& MatchKind) {
  return Call<std::int32_t>(
      3009,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(FieldNo);
        F.WriteZTWideString(text(IdInfo));
      },
      [&](TVuvFormatter& F) {
        // The record number has 32 bits and the kind of match 16. MatchKind is set only from a
        // complete reply, so after an error of the exchange it still holds the caller's value and
        // says nothing.
        const std::int32_t r = F.ReadInt32();
        MatchKind = F.ReadInt16();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableGetAccess(std::int16_t TableHdl, char16_t* AccessName, std::int32_t TextLen) {
  // The server is not told the limit here. TextLen only bounds the copy on this side, and a longer
  // name is cut.
  return Call<std::int16_t>(
      3010, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(TableHdl)); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, AccessName, TextLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableGetAccessIndex(std::int16_t TableHdl) { return SimpleTable(3011, TableHdl); }
std::int16_t TVuvRemoteSession::VuvTableGetNumFields(std::int16_t TableHdl) { return SimpleTable(3014, TableHdl); }

std::int32_t TVuvRemoteSession::VuvTableMoveBy(std::int16_t TableHdl, std::int32_t Delta) {
  return SimpleTable32(3021, TableHdl, [&](TVuvFormatter& F) { F.WriteInt32(Delta); });
}

std::int32_t TVuvRemoteSession::VuvTableMark(std::int16_t TableHdl, const char16_t* Expression, std::int16_t Mode) {
  return SimpleTable32(3023, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(Expression));
    F.WriteInt16(Mode);
  });
}

std::int32_t TVuvRemoteSession::VuvTableSetRecNo(std::int16_t TableHdl, std::int32_t RecNo) {
  return SimpleTable32(3024, TableHdl, [&](TVuvFormatter& F) { F.WriteInt32(RecNo); });
}

std::int16_t TVuvRemoteSession::VuvTableGetFieldSpec(std::int16_t TableHdl, std::int16_t Index,
                                                     TVuvFieldSpec& FieldSpec) {
  return Call<std::int16_t>(
      3025,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(Index);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // Mirrors writeFieldSpecs member by member. The three texts are String members and not
        // arrays, so the limits 40, 255 and 2000 are applied by cutting the received text. All
        // members are read whatever r is.
        FieldSpec.No = F.ReadInt16();
        FieldSpec.Name = readZW(F, 40);
        FieldSpec.Options = F.ReadByte();
        FieldSpec.RangeOrFormula = readZW(F, 255);
        FieldSpec.SelectOrLink = readZW(F, 2000);
        FieldSpec.FldType = F.ReadInt16();
        FieldSpec.Param = F.ReadInt32();
        FieldSpec.InternalPosition = F.ReadInt16();
        FieldSpec.InternalSize = F.ReadInt16();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableAppendWithIDInfo(std::int16_t TableHdl, const char16_t* IdInfo) {
  return SimpleTable(3027, TableHdl, [&](TVuvFormatter& F) { F.WriteZTWideString(text(IdInfo)); });
}

std::int16_t TVuvRemoteSession::VuvTableAppendLinked(std::int16_t LinkedHdl, std::int16_t PrimaryHdl) {
  // The handle in front is that of the linked table, on which the request works; the primary table
  // follows as an argument. Both are converted with TableForm.
  return SimpleTable(3028, LinkedHdl, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(PrimaryHdl)); });
}

std::int16_t TVuvRemoteSession::VuvTableBatchMove(std::int16_t TableHdl, std::int16_t SourceTableHdl,
                                                  const char16_t* Selection, const TColumnList& SourceColumns,
                                                  std::int16_t Mode, bool Transaction) {
  return SimpleTable(3029, TableHdl, [&](TVuvFormatter& F) {
    // The target table leads the request through SimpleTable and the source comes second. The
    // columns belong to the source and are packed by writeColumnList, so an empty list is sent as
    // a count of 0 with an empty block.
    F.WriteInt16(TableForm(SourceTableHdl));
    F.WriteZTWideString(text(Selection));
    writeColumnList(F, SourceColumns);
    F.WriteInt16(Mode);
    F.WriteWord(Transaction ? 1 : 0);
  });
}

std::int16_t TVuvRemoteSession::VuvTableRecalc(std::int16_t TableHdl) { return SimpleTable(3030, TableHdl); }
std::int16_t TVuvRemoteSession::VuvTableClearRange(std::int16_t TableHdl) { return SimpleTable(3031, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableClone(std::int16_t TableHdl) {
  // The answer is the handle of the new table and has to be converted, which SimpleTable would not
  // do.
  return Call<std::int16_t>(
      3032, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(TableHdl)); },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvTableCompareBookmarks(std::int16_t TableHdl, const char16_t* IndexName,
                                                         std::int32_t Bookmark1, std::int32_t Bookmark2) {
  return SimpleTable(3033, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(IndexName));
    F.WriteInt32(Bookmark1);
    F.WriteInt32(Bookmark2);
  });
}

std::int16_t TVuvRemoteSession::VuvTableSetMarks(std::int16_t TableHdl, const std::int32_t* Buffer,
                                                 std::int32_t MarkCount) {
  // Settled before the request is built, because the lambda first writes MarkCount and then loops
  // by it. A null Buffer or a negative count sends a list of length 0, not an error.
  if (Buffer == nullptr || MarkCount < 0) MarkCount = 0;
  return SimpleTable(3034, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt32(MarkCount);
    for (std::int32_t i = 0; i < MarkCount; ++i) F.WriteInt32(Buffer[i]);
  });
}

std::int32_t TVuvRemoteSession::VuvTableGetMarks(std::int16_t TableHdl, std::int32_t* Buffer, std::int32_t MaxCount) {
  return Call<std::int32_t>(
      3038, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(TableHdl)); },
      [&](TVuvFormatter& F) {
        const std::int32_t count = F.ReadInt32();
        // All numbers are read, but only the first MaxCount are stored, and the full count is
        // returned. With 5 marks and MaxCount 3, Buffer gets three numbers, two are dropped and
        // the result is 5, by which the caller can see that the buffer was too small. A null
        // Buffer just returns the count.
        for (std::int32_t i = 0; i < count; ++i) {
          const std::int32_t recNo = F.ReadInt32();
          if (Buffer != nullptr && i < MaxCount) Buffer[i] = recNo;
        }
        return count;
      });
}

std::int16_t TVuvRemoteSession::VuvTableSetRange(std::int16_t TableHdl, const std::uint8_t* RangeLower,
                                                 const std::uint8_t* RangeUpper, std::int32_t BufferSize,
                                                 std::int32_t FieldCountStart, std::int32_t FieldCountEnd) {
  const std::int32_t size = BufferSize > 0 ? BufferSize : 0;
  return SimpleTable(3035, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt32(BufferSize);
    // Stands in for a bound that is null: both blocks must be in the request with the same size,
    // so a missing one is sent as zero bytes. With BufferSize 64 and no RangeUpper, the second
    // block consists of 64 zeros.
    const std::vector<std::uint8_t> none(static_cast<std::size_t>(size));
    F.WriteLPData(RangeLower != nullptr ? RangeLower : none.data(), size);
    F.WriteLPData(RangeUpper != nullptr ? RangeUpper : none.data(), size);
    F.WriteInt16(static_cast<std::int16_t>(FieldCountStart));
    F.WriteInt16(static_cast<std::int16_t>(FieldCountEnd));
  });
}

std::int16_t TVuvRemoteSession::VuvTableSetWideBlob(std::int16_t TableHdl, std::int16_t FieldNo,
                                                    const char16_t* WideBlob, std::int32_t Len) {
  // Len counts characters, the limit counts bytes. The product is formed in 64 bits because it can
  // exceed 32: a Len of 1,500,000,000 gives 3,000,000,000 bytes, more than a signed 32-bit number
  // can hold. The check comes before the test for null, so an invalid Len is rejected even without
  // a text.
  if (Len < 0 || 2 * static_cast<std::int64_t>(Len) > MaxWideBlobBytes) return flat::errBufferTooSmall;
  if (WideBlob == nullptr) Len = 0;
  return SimpleTable(3036, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt16(FieldNo);
    // The characters are taken from WideBlob[1] onwards, so the first element is not sent and the
    // buffer has to hold Len + 1 elements. A length of 0 goes out as an empty block without
    // touching the pointer.
    F.WriteLPData(Len > 0 ? WideBlob + 1 : nullptr, 2 * Len);
  });
}

std::int16_t TVuvRemoteSession::VuvTableSetWordFilter(std::int16_t TableHdl, const char16_t* FulltextIndexName,
                                                      const char16_t* Words, std::int16_t Mode) {
  return SimpleTable(3037, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(FulltextIndexName));
    F.WriteZTWideString(text(Words));
    F.WriteInt16(Mode);
  });
}

std::int16_t TVuvRemoteSession::VuvTableGetMaxStrLen(std::int16_t TableHdl, std::uint16_t Field) {
  return SimpleTable(3039, TableHdl, [&](TVuvFormatter& F) { F.WriteWord(Field); });
}

std::int16_t TVuvRemoteSession::VuvTableLock(std::int16_t TableHdl, std::int16_t LockType, std::int32_t TimeOut) {
  return SimpleTable(3040, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt16(LockType);
    // TimeOut is a 32-bit parameter but takes 16 bits in the request, which hold values up to
    // 32767.
    F.WriteInt16(static_cast<std::int16_t>(TimeOut));
  });
}

std::int32_t TVuvRemoteSession::VuvTableGotoAutoNo(std::int16_t TableHdl, std::int32_t AutoNo) {
  return SimpleTable32(3041, TableHdl, [&](TVuvFormatter& F) { F.WriteInt32(AutoNo); });
}

std::int32_t TVuvRemoteSession::VuvTableGotoMark(std::int16_t TableHdl, std::int32_t Delta, bool Restart) {
  return SimpleTable32(3042, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt32(Delta);
    F.WriteInt16(Restart ? 1 : 0);
  });
}

std::int32_t TVuvRemoteSession::VuvTableExportToVuv(std::int16_t TableHdl, const char16_t* PathName,
                                                    const TColumnList& TargetColumns, const char16_t* Condition) {
  return SimpleTable32(3043, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(PathName));
    writeColumnList(F, TargetColumns);
    F.WriteZTWideString(text(Condition));
  });
}

std::int16_t TVuvRemoteSession::VuvTableGetFieldName(std::int16_t TableHdl, std::int16_t FieldNo, char16_t* Name,
                                                     std::int32_t MaxLen) {
  return Call<std::int16_t>(
      3045,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(FieldNo);
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readZW(F, Name, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableGetBaseField(std::int16_t TableHdl, std::int16_t FieldNo, char16_t* TableName,
                                                     std::int32_t TableNameMaxLen, char16_t* ColumnName,
                                                     std::int32_t ColumnNameMaxLen) {
  return Call<std::int16_t>(
      3046,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(FieldNo);
        F.WriteInt16(static_cast<std::int16_t>(TableNameMaxLen));
        F.WriteInt16(static_cast<std::int16_t>(ColumnNameMaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // Table and column name are two texts, each with its own limit. Either buffer may be null
        // if the caller needs just the other name, since readLW moves past the text in any case.
        readLW(F, TableName, TableNameMaxLen);
        readLW(F, ColumnName, ColumnNameMaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableDeleteMarkedRecs(std::int16_t TableHdl, bool DoTrans) {
  return SimpleTable(3049, TableHdl, [&](TVuvFormatter& F) { F.WriteWord(DoTrans ? 1 : 0); });
}

std::int16_t TVuvRemoteSession::VuvTableSetAccess(std::int16_t TableHdl, const char16_t* Name, bool SwitchMarks) {
  return SimpleTable(3050, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(Name));
    F.WriteInt16(SwitchMarks ? 1 : 0);
  });
}

// Differs from the other calls in that the data does not come with the reply. The first reply
// holds only the result; the bytes follow in separate messages that have no kind and no echoed
// number, so ReceiveReply cannot be used for them.
std::int32_t TVuvRemoteSession::VuvTableGetWideBlob(std::int16_t TableHdl, std::int16_t FieldNo, void* BlobBuffer,
                                                    std::int32_t MaxLen) {
  const std::int32_t r = Call<std::int32_t>(
      3051,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(FieldNo);
        F.WriteInt32(MaxLen);
      },
      [](TVuvFormatter& F) { return F.ReadInt32(); });
  // If the first exchange has failed, Broken has closed the pipe and no further messages can come.
  // Waiting for them would only add another error, so the code from Call is returned as it is.
  if (FLastRequestNo != 3051 || !FConn || !FConn->Connected()) return r;
  // Two further messages: four bytes not used, then the text's bytes. Each is received whole
  // so that nothing of them is left for the next request.
  try {
    // A stream of its own, since FStream is reserved for messages with the usual header. Both
    // messages are received into it in turn, and after the second call it holds the text. If the
    // first one fails, the second is not waited for.
    ZazMemoryStream message;
    if (FConn->ReceiveMessage(message) <= 0 || FConn->ReceiveMessage(message) <= 0) {
      Broken();
      return errServerTimeout;
    }
    // MaxLen counts bytes here. A message of 600 bytes with MaxLen 256 copies 256, and a negative
    // MaxLen copies none. The result r is returned unchanged, so it does not tell how much was
    // copied.
    const std::int32_t n = std::min<std::int32_t>(static_cast<std::int32_t>(message.Size()), std::max(MaxLen, 0));
    if (BlobBuffer != nullptr && n > 0) std::memcpy(BlobBuffer, message.Memory(), static_cast<std::size_t>(n));
  } catch (const client::EVuvProtocolError&) {
    Broken();
    return errCommunication;
  } catch (const std::exception&) {
    Broken();
    return errServerTimeout;
  }
  return r;
}

std::int16_t TVuvRemoteSession::VuvTableGetRltnHdl(std::int16_t TableHdl) { return SimpleTable(3052, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableGetIdInfo(std::int16_t TableHdl, char16_t* IdInfo, std::int32_t AMaxLen) {
  return Call<std::int16_t>(
      3053,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(static_cast<std::int16_t>(AMaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, IdInfo, AMaxLen);
        return r;
      });
}

std::int32_t TVuvRemoteSession::VuvTableGetAutoNo(std::int16_t TableHdl) { return SimpleTable32(3054, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableCheckReplacement(std::int16_t TableHdl, const char16_t* Replacement) {
  return SimpleTable(3055, TableHdl, [&](TVuvFormatter& F) { F.WriteZTWideString(text(Replacement)); });
}

std::int32_t TVuvRemoteSession::VuvTableReplace(std::int16_t TableHdl, const char16_t* Selection,
                                                const char16_t* Replacement, bool DoTrans) {
  return SimpleTable32(3056, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(Selection));
    F.WriteZTWideString(text(Replacement));
    F.WriteInt16(DoTrans ? 1 : 0);
  });
}

std::int32_t TVuvRemoteSession::VuvTableGetNumMarks(std::int16_t TableHdl) { return SimpleTable32(3057, TableHdl); }

std::int32_t TVuvRemoteSession::VuvTableLocateRec1(std::int16_t TableHdl, const char16_t* IndexName,
                                                   const char16_t* IndexStr, std::int16_t IndexItemCount,
                                                   bool& ExactMatch) {
  return Call<std::int32_t>(
      3058,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteZTWideString(text(IndexName));
        F.WriteZTWideString(text(IndexStr));
        F.WriteInt16(IndexItemCount);
      },
      [&](TVuvFormatter& F) {
        const std::int32_t r = F.ReadInt32();
        // The flag arrives as a 16-bit number, and any value other than 0 counts as true.
        // VuvTableLocateRec2 reads its flag with ReadBool, because that reply is laid out
        // differently.
        ExactMatch = F.ReadInt16() != 0;
        return r;
      });
}

std::int32_t TVuvRemoteSession::VuvTableLocateRec2(std::int16_t TableHdl, const char16_t* IndexName,
                                                   const std::uint8_t* RecordBuffer, std::int32_t IndexItemCount,
                                                   bool& ExactMatch) {
  // Asks for the record size with a request of its own. This has to be finished before Call below
  // begins, since both use FStream and a request started inside the lambda would erase the one
  // being built. A locate therefore takes two exchanges.
  const std::int32_t size = SimpleTable(3085, TableHdl);
  // Without the record's size there is nothing to send.
  if (size < 0) return size;
  return Call<std::int32_t>(
      3059,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteZTWideString(text(IndexName));
        F.WriteInt32(size);
        // The server expects size bytes in any case. If there is no record, this block of zeros is
        // sent; if there is one, the vector stays empty and RecordBuffer has to hold at least size
        // bytes.
        const std::vector<std::uint8_t> none(RecordBuffer == nullptr ? static_cast<std::size_t>(size) : 0);
        F.WriteLPData(RecordBuffer != nullptr ? RecordBuffer : none.data(), size);
        F.WriteInt16(static_cast<std::int16_t>(IndexItemCount));
        // ExactMatch is sent as well as received, so the caller has to set it before the call.
        F.WriteBool(ExactMatch);
      },
      [&](TVuvFormatter& F) {
        const std::int32_t r = F.ReadInt32();
        ExactMatch = F.ReadBool();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableGetUsage(std::int16_t TableHdl, TVuvTableUsage& TableUsage) {
  return Call<std::int16_t>(
      3060, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(TableHdl)); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The length comes from the reply and is brought into the range from 0 to the size of the
        // structure before it is used as a limit. A value of -1 becomes 0, and one larger than
        // TableUsage becomes its size, so nothing is written behind it.
        const std::int32_t n = F.ReadInt32();
        F.ReadLPData(&TableUsage, std::clamp<std::int32_t>(n, 0, sizeof TableUsage));
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableToggleMark(std::int16_t TableHdl) { return SimpleTable(3061, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableUnlock(std::int16_t TableHdl, std::int16_t LockType) {
  return SimpleTable(3062, TableHdl, [&](TVuvFormatter& F) { F.WriteInt16(LockType); });
}

std::int16_t TVuvRemoteSession::VuvTableUnmark(std::int16_t TableHdl) { return SimpleTable(3063, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableGetRltnName(std::int16_t TableHdl, char16_t* RltnName, std::int32_t MaxLen,
                                                    bool FullName) {
  return Call<std::int16_t>(
      3064,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
        F.WriteWord(FullName ? 1 : 0);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, RltnName, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableIsMarked(std::int16_t TableHdl, std::int32_t RecNo) {
  return SimpleTable(3065, TableHdl, [&](TVuvFormatter& F) { F.WriteInt32(RecNo); });
}

std::int16_t TVuvRemoteSession::VuvTableGetFieldNo(std::int16_t TableHdl, const char16_t* Name) {
  return SimpleTable(3066, TableHdl, [&](TVuvFormatter& F) { F.WriteZTWideString(text(Name)); });
}

std::int16_t TVuvRemoteSession::VuvTableCreateRelTable(std::int16_t TableHdl, const std::uint8_t* RecordBuf,
                                                       const char16_t* AFieldName) {
  // Gets the record size first, for the same reason as VuvTableLocateRec2. The value came from a
  // 16-bit answer, so casting a negative one back in the next line loses nothing.
  const std::int32_t size = SimpleTable(3085, TableHdl);
  if (size < 0) return static_cast<std::int16_t>(size);
  return Call<std::int16_t>(
      3067,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt32(size);
        const std::vector<std::uint8_t> none(RecordBuf == nullptr ? static_cast<std::size_t>(size) : 0);
        F.WriteLPData(RecordBuf != nullptr ? RecordBuf : none.data(), size);
        F.WriteZTWideString(text(AFieldName));
      },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvTableCreateLinkedTable(std::int16_t TableHdl, std::int16_t RltnHdl,
                                                          std::int16_t RecNo, const char16_t* AStaticLink,
                                                          const char16_t* ASortBy) {
  // The answer is the handle of a new table, hence LocalTableHdl. RecNo has 16 bits in this
  // request, while VuvTableLink sends its record number with 32.
  return Call<std::int16_t>(
      3068,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(RltnHdl);
        F.WriteInt16(RecNo);
        F.WriteZTWideString(text(AStaticLink));
        F.WriteZTWideString(text(ASortBy));
      },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvTableTokenize(std::int16_t TableHdl, const char* Tokens, const char16_t* Source,
                                                 std::int32_t Size) {
  return SimpleTable(3069, TableHdl, [&](TVuvFormatter& F) {
    // Tokens is an 8-bit text and Source a wide one, so they are written with different methods.
    // Null is accepted for both and is sent as an empty text.
    F.WriteLPAnsiString(Tokens != nullptr ? std::string_view(Tokens) : std::string_view());
    F.WriteLPWideString(text(Source));
    F.WriteInt32(Size);
  });
}

std::int16_t TVuvRemoteSession::VuvTableChangeRelEntry(std::int16_t TableHdl, std::int32_t PrimAutoNo,
                                                       std::int32_t OldAutoNo, std::int32_t NewAutoNo) {
  return SimpleTable(3070, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt32(PrimAutoNo);
    F.WriteInt32(OldAutoNo);
    F.WriteInt32(NewAutoNo);
  });
}

std::int32_t TVuvRemoteSession::VuvTableMarkDoubles(std::int16_t TableHdl) { return SimpleTable32(3071, TableHdl); }

std::int32_t TVuvRemoteSession::VuvTableMarkFullText(std::int16_t TableHdl, const TVuvFullTextSearch& FullTextSearch,
                                                     std::uint16_t AndMarks) {
  return SimpleTable32(3072, TableHdl, [&](TVuvFormatter& F) {
    // The search settings are sent as raw memory with the size of the structure. As with the
    // structures received this way, the server has to use the same layout.
    F.WriteLPData(&FullTextSearch, sizeof FullTextSearch);
    F.WriteWord(AndMarks);
  });
}

std::int16_t TVuvRemoteSession::VuvTableLink(std::int16_t TableHdl, std::int16_t MasterTableHdl, std::int32_t RecNo,
                                             const char16_t* AStaticLink, const char16_t* ASortBy) {
  return Call<std::int16_t>(
      3073,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        // Both tables go through TableForm, first the one to be linked and then its master. The
        // result is again a table handle and is converted accordingly.
        F.WriteInt16(TableForm(MasterTableHdl));
        F.WriteInt32(RecNo);
        F.WriteZTWideString(text(AStaticLink));
        F.WriteZTWideString(text(ASortBy));
      },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvTableSetNextRecordId(std::int16_t TableHdl, std::int16_t FieldNo,
                                                        std::int32_t RecordId) {
  return SimpleTable(3074, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt16(FieldNo);
    F.WriteInt32(RecordId);
  });
}

std::int16_t TVuvRemoteSession::VuvTableAppendDuplicate(std::int16_t TableHdl) {
  return SimpleTable(3075, TableHdl);
}

std::int16_t TVuvRemoteSession::VuvTableGetRecord(std::int16_t TableHdl, std::uint8_t* Buffer,
                                                  std::int32_t RecBufSize) {
  return Call<std::int16_t>(
      3086,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt32(RecBufSize);
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // The block is bounded by RecBufSize, which is also told to the server. A null Buffer
        // lowers the limit to 0, so only the result is returned.
        F.ReadLPData(Buffer, Buffer != nullptr ? RecBufSize : 0);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableSetRecord(std::int16_t TableHdl, const std::uint8_t* Buffer,
                                                  std::int32_t RecBufSize) {
  // A missing buffer or a negative size leads to a request with an empty block and size 0. The
  // decision is left to the server, whose answer is returned; nothing is rejected here.
  if (Buffer == nullptr || RecBufSize < 0) RecBufSize = 0;
  return SimpleTable(3088, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt32(RecBufSize);
    F.WriteLPData(Buffer, RecBufSize);
  });
}

std::int16_t TVuvRemoteSession::VuvTableEmpty(std::int16_t TableHdl) { return SimpleTable(3089, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableGetEnumValue(std::int16_t TableHdl, std::int16_t FieldNo,
                                                     const char16_t* EnumStr) {
  return SimpleTable(3090, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt16(FieldNo);
    F.WriteZTWideString(text(EnumStr));
  });
}

std::int16_t TVuvRemoteSession::VuvTableGetDataType(std::int16_t TableHdl, std::int16_t FieldNo) {
  return SimpleTable(3094, TableHdl, [&](TVuvFormatter& F) { F.WriteInt16(FieldNo); });
}

std::int16_t TVuvRemoteSession::VuvTableSetAutoNo(std::int16_t TableHdl, std::int32_t AutoNo) {
  return SimpleTable(3096, TableHdl, [&](TVuvFormatter& F) { F.WriteInt32(AutoNo); });
}

std::int16_t TVuvRemoteSession::VuvTableActivateFilter(std::int16_t TableHdl, bool Active) {
  return SimpleTable(3100, TableHdl, [&](TVuvFormatter& F) { F.WriteInt16(Active ? 1 : 0); });
}

std::int16_t TVuvRemoteSession::VuvTableSetIndex(std::int16_t TableHdl, const char16_t* IndexName, bool Reverse) {
  return SimpleTable(3108, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(IndexName));
    F.WriteInt16(Reverse ? 1 : 0);
  });
}

std::int16_t TVuvRemoteSession::VuvTableSetSQLFilter(std::int16_t TableHdl, const char16_t* SQLFilter,
                                                     std::int16_t Mode, bool Background) {
  return SimpleTable(3109, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(SQLFilter));
    F.WriteInt16(Mode);
    F.WriteInt16(Background ? 1 : 0);
  });
}

std::int32_t TVuvRemoteSession::VuvTableSetSequenceNo(std::int16_t TableHdl, std::int32_t SequenceNo) {
  return SimpleTable32(3111, TableHdl, [&](TVuvFormatter& F) { F.WriteInt32(SequenceNo); });
}

std::int16_t TVuvRemoteSession::VuvTableSortMarkedRecs(std::int16_t TableHdl, const char16_t* IndexDesc) {
  // Sent with a length prefix, in contrast to the sort order in VuvTableSetSortOrder, which ends
  // with a zero.
  return SimpleTable(3112, TableHdl, [&](TVuvFormatter& F) { F.WriteLPWideString(text(IndexDesc)); });
}

std::int16_t TVuvRemoteSession::VuvTableGetRltnVersion(std::int16_t TableHdl) { return SimpleTable(3115, TableHdl); }

std::int16_t TVuvRemoteSession::VuvTableGetLinkInfo1(std::int16_t TableHdl, std::int16_t FieldNo,
                                                     std::int32_t RecordId, char16_t* LinkInfo, std::int32_t MaxLen) {
  return Call<std::int16_t>(
      3116,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(FieldNo);
        F.WriteInt32(RecordId);
        F.WriteInt16(static_cast<std::int16_t>(MaxLen));
      },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        readLW(F, LinkInfo, MaxLen);
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTableRefresh(std::int16_t TableHdl, bool CheckNet) {
  return SimpleTable(3117, TableHdl, [&](TVuvFormatter& F) { F.WriteInt16(CheckNet ? 1 : 0); });
}

std::int16_t TVuvRemoteSession::VuvTableLocateRec3(std::int16_t TableHdl, const char16_t* SearchCondition,
                                                   std::int16_t Mode) {
  return SimpleTable(3118, TableHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(SearchCondition));
    F.WriteInt16(Mode);
  });
}

std::int16_t TVuvRemoteSession::VuvTableSetSortOrder(std::int16_t TableHdl, const char16_t* SortOrder) {
  return SimpleTable(3119, TableHdl, [&](TVuvFormatter& F) { F.WriteZTWideString(text(SortOrder)); });
}

// ---- Blobs ----------------------------------------------------------------------------------------

std::int32_t TVuvRemoteSession::VuvTableInitGetBlob(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t MaxSize,
                                                    std::uint16_t& BlobType) {
  // First step of reading a blob: the server is told field and limit, and the answer gives a
  // 32-bit result and the type. The bytes are fetched afterwards with VuvTablePerformGetBlob,
  // which sends no field number and so depends on this step.
  return Call<std::int32_t>(
      3500,
      [&](TVuvFormatter& F) {
        F.WriteInt16(TableForm(TableHdl));
        F.WriteInt16(FieldNo);
        F.WriteInt32(MaxSize);
      },
      [&](TVuvFormatter& F) {
        const std::int32_t r = F.ReadInt32();
        BlobType = F.ReadWord();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvTablePerformGetBlob(std::int16_t TableHdl, void* BlobBuffer, std::int32_t Size) {
  auto* out = static_cast<std::uint8_t*>(BlobBuffer);
  std::int16_t failed = 0;
  // Fetches the blob in pieces of at most BlobReadChunk bytes. If Size is two and a half pieces,
  // there are three requests: two of full length and a last one with the remaining half. With a
  // null buffer or a Size of 0 the loop is skipped and only the closing request below is sent.
  for (std::int32_t offset = 0; offset < Size && out != nullptr; offset += BlobReadChunk) {
    const std::int32_t length = std::min(BlobReadChunk, Size - offset);
    failed = Call<std::int16_t>(
        3501,
        [&](TVuvFormatter& F) {
          F.WriteInt16(TableForm(TableHdl));
          F.WriteInt32(offset);
          F.WriteInt32(length);
        },
        [&](TVuvFormatter& F) {
          // The leading number is read only to get past it. The bytes behind it have no length
          // prefix, so exactly the requested length is taken from the reply; the offset sent to
          // the server and the one into the buffer are the same.
          F.ReadInt16();
          F.ReadData(out + offset, length);
          return 0;
        });
    if (failed != 0) break;
  }
  // Sent even if a piece has failed, so that the transfer begun by VuvTableInitGetBlob is ended on
  // the server in that case too. This is why the loop uses break and not return.
  const std::int16_t done = SimpleTable(3502, TableHdl);
  // The error of a piece takes precedence over that of the closing request, since it came first
  // and explains why the data is incomplete. Complete success is 0.
  if (failed < 0) return failed;
  return done < 0 ? done : 0;
}

std::int16_t TVuvRemoteSession::VuvTableSetBlob(std::int16_t TableHdl, std::int16_t FieldNo, const void* Blob,
                                                std::int32_t Size) {
  // Announces field and total size before any data. The pieces that follow carry only their start,
  // so the server knows from this request where they belong.
  const std::int16_t init = SimpleTable(3503, TableHdl, [&](TVuvFormatter& F) {
    F.WriteInt16(FieldNo);
    F.WriteInt32(Size);
  });
  // If the server refuses, no data is sent. A Size of 0 or less is finished after this step too,
  // without a closing request.
  if (init < 0 || Size <= 0) return init;
  const auto* data = static_cast<const std::uint8_t*>(Blob);
  std::int16_t last = init;
  // Each piece names its start and brings its own length. With a Size of one full piece plus 10
  // bytes, the second request has start equal to BlobWriteChunk and length 10.
  for (std::int32_t start = 0; start < Size; start += BlobWriteChunk) {
    const std::int32_t length = std::min(BlobWriteChunk, Size - start);
    last = SimpleTable(3504, TableHdl, [&](TVuvFormatter& F) {
      F.WriteInt32(start);
      F.WriteLPData(data != nullptr ? data + start : nullptr, data != nullptr ? length : 0);
    });
    // The first piece that fails ends the transfer with its code. Request 3505 is therefore sent
    // only when all pieces have been accepted.
    if (last < 0) return last;
  }
  const std::int16_t done = SimpleTable(3505, TableHdl);
  // An error on closing replaces the result of the last piece, because only after this request is
  // the transfer complete.
  return done < 0 ? done : last;
}

// ---- Statements -----------------------------------------------------------------------------------

std::int16_t TVuvRemoteSession::VuvStmtGetErrorPos(std::int16_t StmtHdl, std::int32_t& Row, std::int32_t& Col) {
  return Call<std::int16_t>(
      4000, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(StmtHdl)); },
      [&](TVuvFormatter& F) {
        const std::int16_t r = F.ReadInt16();
        // Row and Col are read whatever r is and have to be in the reply. If the exchange fails,
        // they keep the caller's values, so the result has to be tested before they are used.
        Row = F.ReadInt32();
        Col = F.ReadInt32();
        return r;
      });
}

std::int16_t TVuvRemoteSession::VuvStmtIsPrepared(std::int16_t StmtHdl) { return SimpleTable(4001, StmtHdl); }

std::int16_t TVuvRemoteSession::VuvStmtSetCompat(std::int16_t StmtHdl, std::int16_t Compat) {
  return SimpleTable(4002, StmtHdl, [&](TVuvFormatter& F) { F.WriteInt16(Compat); });
}

std::int16_t TVuvRemoteSession::VuvStmtUnprepare(std::int16_t StmtHdl) { return SimpleTable(4003, StmtHdl); }

std::int16_t TVuvRemoteSession::VuvStmtSetSqlText(std::int16_t StmtHdl, const char16_t* SqlText) {
  // The statement has a length prefix, whereas the parameter names below end with a zero.
  return SimpleTable(4004, StmtHdl, [&](TVuvFormatter& F) { F.WriteLPWideString(text(SqlText)); });
}

std::int16_t TVuvRemoteSession::VuvStmtAddParam(std::int16_t StmtHdl, const char16_t* ParamName,
                                                std::int16_t ParamType, std::int16_t ParamSpec) {
  return SimpleTable(4005, StmtHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(ParamName));
    F.WriteInt16(ParamType);
    F.WriteInt16(ParamSpec);
  });
}

std::int16_t TVuvRemoteSession::VuvStmtSetParam(std::int16_t StmtHdl, const char16_t* ParamName,
                                                const char16_t* ParamValue, std::int32_t ParamSize) {
  return SimpleTable(4006, StmtHdl, [&](TVuvFormatter& F) {
    F.WriteZTWideString(text(ParamName));
    F.WriteZTWideString(text(ParamValue));
    // The size is sent in addition to the value. The value itself is written up to its first zero,
    // so ParamValue has to be terminated whatever ParamSize says.
    F.WriteInt32(ParamSize);
  });
}

std::int16_t TVuvRemoteSession::VuvStmtPrepare(std::int16_t StmtHdl, std::int16_t CursorType) {
  return SimpleTable(4007, StmtHdl, [&](TVuvFormatter& F) { F.WriteInt16(CursorType); });
}

// The result has 32 bits, unlike that of the other statement calls. A result table is not part of
// it; its handle is requested separately with VuvStmtCreateResultTableHdl.
std::int32_t TVuvRemoteSession::VuvStmtExecute(std::int16_t StmtHdl) { return SimpleTable32(4008, StmtHdl); }

std::int16_t TVuvRemoteSession::VuvStmtCreateResultTableHdl(std::int16_t StmtHdl) {
  return Call<std::int16_t>(
      4009, [&](TVuvFormatter& F) { F.WriteInt16(TableForm(StmtHdl)); },
      [&](TVuvFormatter& F) { return LocalTableHdl(F.ReadInt16()); });
}

std::int16_t TVuvRemoteSession::VuvStmtDelete(std::int16_t StmtHdl) { return SimpleTable(4010, StmtHdl); }
std::int16_t TVuvRemoteSession::VuvStmtClearParams(std::int16_t StmtHdl) { return SimpleTable(4011, StmtHdl); }

TVuvRemoteSession* GetRemoteSession(std::int16_t SessHdl) {
  // The cast gives null if there is no session for the handle or if it is one of another class, so
  // callers have to test the result before using it.
  return dynamic_cast<TVuvRemoteSession*>(GetSessionOfHdl(SessHdl));
}
