/*
 * Turns values into little-endian fields of a memory stream and back, and carries such streams as
 * messages over a TCP socket. The formatter's reads check that enough bytes are left before they
 * take them, so a short stream raises instead of giving half a value. On the wire a message is a
 * 4-byte length followed by that many bytes. The channel must be connected before it sends or
 * receives, and FPending holds how much of the current message is still unread, so one message can
 * be fetched in several pieces. A failed transfer closes the connection, because the two sides
 * would no longer agree on where the next message starts.
 */
#include "engine/client/VuvNPipeComm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/rtl/CodePages.h"

namespace client {

namespace {

const char16_t* const kEndOfStream = u"Formatter found end of stream";
const char16_t* const kTimeout = u"Timeout while waiting for response";
// Raised both for a size outside the allowed range and for a send that does not finish in time.
const char16_t* const kTooLong = u"Could not send the pipe message. Probably because it is too long.";
// Used in both directions: narrow text is widened with it when written, and wide fields are
// narrowed with it when read into char buffers.
constexpr unsigned kAnsiCodePage = 1250;

[[noreturn]] void RaiseEndOfStream() { throw Exception(kEndOfStream); }

[[noreturn]] void RaiseSystemError(int Error) {
  throw EInOutError(SysErrorMessage(Error), Error);
}

// The result is a view into the caller's text, cut before the first zero unit: "ab\0cd" gives
// "ab", and text without a zero comes back whole.
std::u16string_view UpToZero(std::u16string_view Value) {
  const std::size_t z = Value.find(u'\0');
  return z == std::u16string_view::npos ? Value : Value.substr(0, z);
}

std::string_view UpToZero(std::string_view Value) {
  const std::size_t z = Value.find('\0');
  return z == std::string_view::npos ? Value : Value.substr(0, z);
}

// Little-endian byte images of the fixed-size fields, whatever the host's order.
template <typename T>
void StoreLE(std::uint8_t* Out, T Value) {
  using U = std::make_unsigned_t<T>;
  // Working on the unsigned form makes the shift bring in zeros for negative values too: the
  // 16-bit -2 is 0xFFFE and is stored as FE FF.
  U v = static_cast<U>(Value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    Out[i] = static_cast<std::uint8_t>(v & 0xFF);
    v = static_cast<U>(v >> 8);
  }
}

// Goes from the last byte to the first, so the bytes 34 12 give 0x1234 on any host.
template <typename T>
T LoadLE(const std::uint8_t* In) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<U>((v << 8) | In[i]);
  return static_cast<T>(v);
}

// The steady clock keeps deadlines right when the system time is changed during a wait.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- Formatter -----------------------------------------------------------------------------

std::int64_t TVuvFormatter::Remaining() const {
  const std::int64_t rest = FStream->Size() - FStream->Position();
  return rest > 0 ? rest : 0;
}

// Checks without moving the position, so a caller that fails here has consumed nothing of the
// field.
void TVuvFormatter::Need(std::int64_t Count) const {
  if (Count < 0 || Remaining() < Count) RaiseEndOfStream();
}

void TVuvFormatter::Put(const void* Data, std::int64_t Count) {
  if (Count > 0) FStream->WriteBuffer(Data, Count);
}

// All or nothing: either Count bytes are delivered or the call raises with the position unchanged.
void TVuvFormatter::Take(void* Data, std::int64_t Count) {
  Need(Count);
  if (Count > 0) FStream->ReadBuffer(Data, Count);
}

void TVuvFormatter::WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }
void TVuvFormatter::WriteByte(std::uint8_t Value) { Put(&Value, 1); }

void TVuvFormatter::WriteInt16(std::int16_t Value) {
  std::uint8_t b[2];
  StoreLE(b, Value);
  Put(b, 2);
}

void TVuvFormatter::WriteWord(std::uint16_t Value) {
  std::uint8_t b[2];
  StoreLE(b, Value);
  Put(b, 2);
}

void TVuvFormatter::WriteInt32(std::int32_t Value) {
  std::uint8_t b[4];
  StoreLE(b, Value);
  Put(b, 4);
}

void TVuvFormatter::WriteInt64(std::int64_t Value) {
  std::uint8_t b[8];
  StoreLE(b, Value);
  Put(b, 8);
}

namespace {

void PutUnits(TVuvFormatter& F, std::u16string_view Units) {
  std::vector<std::uint8_t> bytes(Units.size() * 2);
  for (std::size_t i = 0; i < Units.size(); ++i) StoreLE(&bytes[i * 2], static_cast<std::uint16_t>(Units[i]));
  F.WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

}  // namespace

// The prefix counts 16-bit units, not bytes, and no terminator follows: "ab" becomes 02 00 00 00
// 61 00 62 00.
void TVuvFormatter::WriteLPWideString(std::u16string_view Value) {
  Value = UpToZero(Value);
  WriteInt32(static_cast<std::int32_t>(Value.size()));
  if (!Value.empty()) PutUnits(*this, Value);
}

void TVuvFormatter::WriteLPWideString(std::string_view AnsiValue) {
  WriteLPWideString(rtl::ansiToString(UpToZero(AnsiValue), kAnsiCodePage));
}

// Unlike the wide forms, this one does not cut at a zero: the bytes go out as given, and
// ReadAnsiString returns them with embedded zeros intact.
void TVuvFormatter::WriteLPAnsiString(std::string_view Value) {
  WriteInt32(static_cast<std::int32_t>(Value.size()));
  Put(Value.data(), static_cast<std::int64_t>(Value.size()));
}

// The cut is needed here, since a zero inside the text would end the field early for the reader
// and leave the rest to be taken for the next field.
void TVuvFormatter::WriteZTWideString(std::u16string_view Value) {
  Value = UpToZero(Value);
  PutUnits(*this, Value);
  WriteWord(0);
}

void TVuvFormatter::WriteZTWideString(std::string_view AnsiValue) {
  WriteZTWideString(rtl::ansiToString(UpToZero(AnsiValue), kAnsiCodePage));
}

void TVuvFormatter::WritePAnsiChar(std::string_view Value) {
  Value = UpToZero(Value);
  Put(Value.data(), static_cast<std::int64_t>(Value.size()));
  WriteByte(0);
}

void TVuvFormatter::WriteData(const void* Value, std::int32_t Size) {
  if (Size > 0) Put(Value, Size);
}

void TVuvFormatter::WriteLPData(const void* Value, std::int32_t Len) {
  WriteInt32(Len);
  WriteData(Value, Len);
}

// Any nonzero byte counts as true, although WriteBool only produces 1.
bool TVuvFormatter::ReadBool() { return ReadByte() != 0; }

std::uint8_t TVuvFormatter::ReadByte() {
  std::uint8_t b;
  Take(&b, 1);
  return b;
}

std::int16_t TVuvFormatter::ReadInt16() {
  std::uint8_t b[2];
  Take(b, 2);
  return LoadLE<std::int16_t>(b);
}

std::uint16_t TVuvFormatter::ReadWord() {
  std::uint8_t b[2];
  Take(b, 2);
  return LoadLE<std::uint16_t>(b);
}

std::int32_t TVuvFormatter::ReadInt32() {
  std::uint8_t b[4];
  Take(b, 4);
  return LoadLE<std::int32_t>(b);
}

std::int64_t TVuvFormatter::ReadInt64() {
  std::uint8_t b[8];
  Take(b, 8);
  return LoadLE<std::int64_t>(b);
}

// Reads a length prefix and checks that the field's units are all there: a negative length or
// one beyond the stream's end raises before anything else is consumed.
std::int32_t TVuvFormatter::ReadPrefix(std::int64_t UnitSize) {
  // Kept so that a bad length can be undone: the position returns to the prefix itself. With
  // UnitSize 2, a length of 5 needs 10 bytes after the prefix.
  const std::int64_t start = FStream->Position();
  const std::int32_t len = ReadInt32();
  if (len < 0 || Remaining() < len * UnitSize) {
    FStream->SetPosition(start);
    RaiseEndOfStream();
  }
  return len;
}

// The length is checked against the stream before the string is allocated, so a damaged prefix
// cannot ask for more memory than the stream has bytes.
std::string TVuvFormatter::ReadAnsiString() {
  const std::int32_t len = ReadPrefix(1);
  std::string s(static_cast<std::size_t>(len), '\0');
  Take(s.data(), len);
  return s;
}

std::u16string TVuvFormatter::ReadWideString() {
  const std::int32_t len = ReadPrefix(2);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len) * 2);
  Take(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  std::u16string s(static_cast<std::size_t>(len), u'\0');
  for (std::int32_t i = 0; i < len; ++i) s[static_cast<std::size_t>(i)] = static_cast<char16_t>(LoadLE<std::uint16_t>(&bytes[static_cast<std::size_t>(i) * 2]));
  return s;
}

std::int32_t TVuvFormatter::ReadData(void* Value, std::int32_t Size) {
  if (Size <= 0) return 0;
  Take(Value, Size);
  return Size;
}

// The field is consumed whole even when the buffer is smaller: with 10 bytes stored and MaxLen 4,
// it copies 4, skips 6 and returns 4. A negative MaxLen copies nothing.
std::int32_t TVuvFormatter::ReadLPData(void* Value, std::int32_t MaxLen) {
  const std::int32_t len = ReadPrefix(1);
  const std::int32_t n = std::clamp(MaxLen, 0, len);
  Take(Value, n);
  Skip(len - n);
  return n;
}

// Value needs room for MaxLen + 1 units, because the terminator comes on top of the MaxLen units
// copied.
std::int32_t TVuvFormatter::ReadLPWideString(char16_t* Value, std::int32_t MaxLen) {
  const std::int32_t len = ReadPrefix(2);
  const std::int32_t n = std::clamp(MaxLen, 0, len);
  // Reads the stream's memory directly, which ReadPrefix has shown to hold the units; the position
  // moves only with the Skip below.
  const std::uint8_t* p = FStream->Memory() + FStream->Position();
  for (std::int32_t i = 0; i < n; ++i) Value[i] = static_cast<char16_t>(LoadLE<std::uint16_t>(p + i * 2));
  Value[n] = u'\0';
  Skip(len * 2);
  return n;
}

// MaxLen limits both the units taken and the bytes converted, and the terminator needs one byte
// more. The result is the number of bytes written, which is not the stored length when the text
// was cut.
std::int32_t TVuvFormatter::ReadLPWideString(char* AnsiValue, std::int32_t MaxLen) {
  const std::int32_t len = ReadPrefix(2);
  const std::int32_t n = std::clamp(MaxLen, 0, len);
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  const std::uint8_t* p = FStream->Memory() + FStream->Position();
  for (std::int32_t i = 0; i < n; ++i) wide[static_cast<std::size_t>(i)] = static_cast<char16_t>(LoadLE<std::uint16_t>(p + i * 2));
  const std::size_t written =
      rtl::wideToAnsiBuffer(wide.data(), wide.size(), AnsiValue, static_cast<std::size_t>(std::max(MaxLen, 0)), kAnsiCodePage);
  AnsiValue[written] = '\0';
  Skip(len * 2);
  return static_cast<std::int32_t>(written);
}

std::int32_t TVuvFormatter::ReadLPAnsiString(char* Value, std::int32_t MaxLen) {
  const std::int32_t len = ReadPrefix(1);
  const std::int32_t n = std::clamp(MaxLen, 0, len);
  Take(Value, n);
  Value[n] = '\0';
  Skip(len - n);
  return n;
}

// Gives the terminator's offset without moving the position. It steps by whole units, so in 41 00
// 00 01 the two middle zeros, which belong to different characters, do not count as an end.
std::int64_t TVuvFormatter::FindTerminator(std::int64_t UnitSize) const {
  const std::int64_t pos = FStream->Position();
  const std::int64_t end = FStream->Size();
  const std::uint8_t* m = FStream->Memory();
  for (std::int64_t i = pos; i + UnitSize <= end; i += UnitSize) {
    if (m[i] == 0 && (UnitSize == 1 || m[i + 1] == 0)) return i;
  }
  RaiseEndOfStream();
}

std::u16string TVuvFormatter::GetPWideChar() {
  const std::int64_t pos = FStream->Position();
  const std::int64_t z = FindTerminator(2);
  const std::uint8_t* m = FStream->Memory();
  // The distance is in bytes: from position 10 with the terminator at 16 there are 3 units, and
  // reading goes on at 18.
  std::u16string s(static_cast<std::size_t>((z - pos) / 2), u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(LoadLE<std::uint16_t>(m + pos + static_cast<std::int64_t>(i) * 2));
  FStream->SetPosition(z + 2);
  return s;
}

// The pointer leads into the stream's own memory, so it must not be used after the stream is freed
// or its buffer is reallocated.
const char* TVuvFormatter::GetPAnsiChar() {
  const std::int64_t pos = FStream->Position();
  const std::int64_t z = FindTerminator(1);
  FStream->SetPosition(z + 1);
  return reinterpret_cast<const char*>(FStream->Memory() + pos);
}

// The whole field and its terminator are consumed even when only MaxLen units fit; Value needs one
// unit more for the zero.
std::int32_t TVuvFormatter::ReadZTWideString(char16_t* Value, std::int32_t MaxLen) {
  const std::u16string s = GetPWideChar();
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(std::max(MaxLen, 0)));
  std::copy_n(s.data(), n, Value);
  Value[n] = u'\0';
  return static_cast<std::int32_t>(n);
}

std::int32_t TVuvFormatter::ReadZTWideString(char* AnsiValue, std::int32_t MaxLen) {
  const std::u16string s = GetPWideChar();
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(std::max(MaxLen, 0)));
  const std::size_t written = rtl::wideToAnsiBuffer(s.data(), n, AnsiValue, n, kAnsiCodePage);
  AnsiValue[written] = '\0';
  return static_cast<std::int32_t>(written);
}

void TVuvFormatter::Skip(std::int32_t Size) {
  if (Size <= 0) return;
  Need(Size);
  FStream->Seek(Size, soFromCurrent);
}

// ---- Channel -------------------------------------------------------------------------------

TVuvClientNamedPipe::TVuvClientNamedPipe(String ServerName, String PipeName)
    : FServerName(std::move(ServerName)), FPipeName(u"\\\\" + FServerName + u"\\pipe\\" + PipeName) {}

TVuvClientNamedPipe::~TVuvClientNamedPipe() { Disconnect(); }

std::uint16_t TVuvClientNamedPipe::ServerPort() {
  if (const char* v = std::getenv("VELORIN_SERVER_PORT")) {
    char* end = nullptr;
    const long port = std::strtol(v, &end, 10);
    // The entire value must be a number from 1 to 65535; an empty text, "0" or "5000x" falls back
    // to the default port.
    if (end != v && *end == '\0' && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return DefaultPort;
}

// One deadline covers a whole operation, however many waits it takes. A negative time-out counts
// as 0: data that is ready at once still passes, but no waiting is done.
std::int64_t TVuvClientNamedPipe::NewDeadline() const { return NowMs() + std::max<std::int32_t>(FReadTimeOut, 0); }

namespace {

// Waits until the socket is ready for Events or the deadline passes; false on time-out.
bool WaitFor(int Socket, short Events, std::int64_t Deadline) {
  for (;;) {
    // Computed anew on each pass, so a wait interrupted by a signal goes on with the time left
    // instead of starting over.
    const std::int64_t left = Deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{Socket, Events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports it.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

}  // namespace

void TVuvClientNamedPipe::Connect() {
  Disconnect();
  const std::string host = rtl::toUtf8(FServerName);
  const std::string port = std::to_string(ServerPort());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Resolver errors have their own numbers and texts, apart from errno, so they do not go through
  // RaiseSystemError.
  if (const int g = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); g != 0) {
    throw EInOutError(rtl::fromUtf8(::gai_strerror(g)), g);
  }
  int lastError = ECONNREFUSED;
  // Shared by all addresses of the host: time spent on one that does not answer is missing for the
  // next.
  const std::int64_t deadline = NewDeadline();
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Non-blocking mode lets connecting, sending and receiving all be limited by WaitFor.
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) {
      lastError = errno;
      continue;
    }
    int r = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      if (!WaitFor(s, POLLOUT, deadline)) {
        lastError = ETIMEDOUT;
        ::close(s);
        continue;
      }
      // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      // Its value goes into errno so that the failure branch below serves both the immediate and
      // the delayed case.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r < 0) {
      // Saved before the close, which may change errno.
      lastError = errno;
      ::close(s);
      continue;
    }
    // Sends small messages at once instead of holding them back to be joined with later data.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FSocket = s;
    FPending = 0;
    break;
  }
  ::freeaddrinfo(found);
  // Raised after the address list is freed; the error is that of the last address tried.
  if (FSocket < 0) RaiseSystemError(lastError);
}

// May be called again on a closed channel. Clearing FPending makes the first bytes of a new
// connection be read as a length.
void TVuvClientNamedPipe::Disconnect() {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
  FPending = 0;
}

void TVuvClientNamedPipe::SendBuffer(const void* Data, std::int32_t Size) {
  if (FSocket < 0) RaiseSystemError(ENOTCONN);
  // Checked before anything is sent, so the connection remains usable after this error.
  if (Size < 0 || Size > MaxMessageSize) throw Exception(kTooLong);
  // Length and body share one buffer and go out as one run of bytes: a body of 3 bytes gives a
  // frame of 7, starting 03 00 00 00.
  std::vector<std::uint8_t> frame(4 + static_cast<std::size_t>(Size));
  StoreLE(frame.data(), Size);
  if (Size > 0) std::memcpy(frame.data() + 4, Data, static_cast<std::size_t>(Size));
  std::size_t sent = 0;
  const std::int64_t deadline = NewDeadline();
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an EPIPE error instead of a signal
    // that would end the process.
    const ssize_t n = ::send(FSocket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(FSocket, POLLOUT, deadline)) continue;
      // Part of the frame may already be out, and the server would take the next frame's bytes for
      // the rest of this one.
      Disconnect();
      throw Exception(kTooLong);
    }
    const int error = n < 0 ? errno : EPIPE;
    Disconnect();
    RaiseSystemError(error);
  }
}

// Returns less than Count only when the server closed the connection; a time-out or a socket error
// raises. Callers rely on this to tell an orderly close from a broken message.
std::size_t TVuvClientNamedPipe::ReadUpTo(void* Data, std::size_t Count, std::int64_t Deadline) {
  auto* p = static_cast<std::uint8_t*>(Data);
  std::size_t got = 0;
  while (got < Count) {
    const ssize_t n = ::recv(FSocket, p + got, Count - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;  // the server closed the connection
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSystemError(errno);
    if (!WaitFor(FSocket, POLLIN, Deadline)) throw Exception(kTimeout);
  }
  return got;
}

void TVuvClientNamedPipe::ReadExactly(void* Data, std::size_t Count, std::int64_t Deadline) {
  // The server went away inside a message.
  if (ReadUpTo(Data, Count, Deadline) < Count) RaiseSystemError(ECONNRESET);
}

// Call only with FPending at 0, or bytes of a message body would be read as a length. A length of
// 0 is accepted and leaves FPending at 0.
bool TVuvClientNamedPipe::StartMessage(std::int64_t Deadline) {
  std::uint8_t head[4];
  const std::size_t got = ReadUpTo(head, sizeof head, Deadline);
  if (got == 0) return false;  // closed between messages
  if (got < sizeof head) RaiseSystemError(ECONNRESET);
  const std::int32_t len = LoadLE<std::int32_t>(head);
  if (len < 0 || len > MaxMessageSize) {
    // The stream cannot be trusted after a wrong length: nothing more is read from it.
    throw EVuvProtocolError(u"The server announced a message of " + rtl::fromUtf8(std::to_string(len)) +
                            u" bytes, beyond the largest message of the protocol");
  }
  FPending = len;
  return true;
}

// Hands out one message piece by piece and never crosses into the next: a 10-byte message read
// with Size 4 gives 4, 4 and 2, and the call after that reads a new length.
std::int32_t TVuvClientNamedPipe::ReceiveBuffer(void* Data, std::int32_t Size) {
  if (FSocket < 0) RaiseSystemError(ENOTCONN);
  try {
    const std::int64_t deadline = NewDeadline();
    if (FPending == 0 && !StartMessage(deadline)) return 0;
    const std::int64_t n = std::min<std::int64_t>(FPending, std::max(Size, 0));
    ReadExactly(Data, static_cast<std::size_t>(n), deadline);
    FPending -= n;
    return static_cast<std::int32_t>(n);
  } catch (...) {
    // A late or broken reply would be taken for the answer to the next request: the connection
    // is given up instead.
    Disconnect();
    throw;
  }
}

std::int32_t TVuvClientNamedPipe::ReceiveMessage(ZazMemoryStream& Stream) {
  if (FSocket < 0) RaiseSystemError(ENOTCONN);
  try {
    const std::int64_t deadline = NewDeadline();
    if (FPending == 0 && !StartMessage(deadline)) {
      Stream.SetSize(0);
      return 0;
    }
    // Takes what is left of a message that ReceiveBuffer has begun: after 4 of 10 bytes, the
    // stream gets the remaining 6.
    const std::int64_t n = FPending;
    // The size comes first, since resizing may move the memory that the bytes are received into.
    // Filling that memory directly leaves the position at 0, ready for reading.
    Stream.SetSize(n);
    Stream.SetPosition(0);
    ReadExactly(Stream.Memory(), static_cast<std::size_t>(n), deadline);
    FPending = 0;
    return static_cast<std::int32_t>(n);
  } catch (...) {
    Disconnect();
    throw;
  }
}

}  // namespace client
