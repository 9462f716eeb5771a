// The message formatter's wire encodings and the client channel against a server on the loopback
// address that answers from a script.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/VuvNPipeComm.h"

using client::EVuvProtocolError;
using client::TVuvClientNamedPipe;
using client::TVuvFormatter;

namespace {

// Checks the message formatter byte by byte on a memory stream, then the client channel over a
// real TCP connection to a scripted server in the same process. The formatter tests write fields,
// rewind the shared stream position and read them back in the same order. For the channel tests a
// ScriptedServer must exist before the client connects, because its constructor picks the port and
// publishes it in the environment variable VELORIN_SERVER_PORT. Client and script then take turns
// with frames, a 4-byte little-endian length followed by the body, so the number of sends in a
// test has to match the reads in its script.
std::string Hex(const ZazMemoryStream& S) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::int32_t i = 0; i < const_cast<ZazMemoryStream&>(S).Size(); ++i) {
    const std::uint8_t b = S.Memory()[i];
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Emptying the stream first keeps bytes of an earlier, longer case from lying behind the new ones,
// and the rewind lets the next read start at the first byte.
void Load(ZazMemoryStream& S, const std::vector<std::uint8_t>& Bytes) {
  S.SetSize(0);
  S.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  S.SetPosition(0);
}

// Turns a raised Exception into its message, so one comparison checks both that the call failed
// and why. A call that returns normally gives "no exception"; exceptions of other types pass
// through to the test framework.
std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return rtl::toUtf8(e.Message());
  }
  return "no exception";
}

}  // namespace

// Numbers go out with the low byte first: -100000 is 0xFFFE7960 and becomes 60 79 FE FF. The
// prefix of a wide string counts 16-bit units, not bytes, so three characters give 03 00 00 00 and
// six bytes of text. ANSI input to a wide writer is converted before it is counted: the single
// byte F5 becomes the unit 0151.
TEST(VuvFormatter, EveryWireTypeAsItsBytes) {
  struct Case {
    const char* what;
    std::function<void(TVuvFormatter&)> write;
    const char* hex;
  } cases[] = {
      {"bool true", [](TVuvFormatter& f) { f.WriteBool(true); }, "01"},
      {"bool false", [](TVuvFormatter& f) { f.WriteBool(false); }, "00"},
      {"byte", [](TVuvFormatter& f) { f.WriteByte(0xFE); }, "FE"},
      {"int16", [](TVuvFormatter& f) { f.WriteInt16(-2); }, "FE FF"},
      {"word", [](TVuvFormatter& f) { f.WriteWord(0x1234); }, "34 12"},
      {"int32", [](TVuvFormatter& f) { f.WriteInt32(-100000); }, "60 79 FE FF"},
      {"int64", [](TVuvFormatter& f) { f.WriteInt64(0x0102030405060708LL); }, "08 07 06 05 04 03 02 01"},
      {"LP wide", [](TVuvFormatter& f) { f.WriteLPWideString(u"Ab\u0151"); }, "03 00 00 00 41 00 62 00 51 01"},
      {"LP wide empty", [](TVuvFormatter& f) { f.WriteLPWideString(u""); }, "00 00 00 00"},
      {"LP wide up to a zero unit", [](TVuvFormatter& f) { f.WriteLPWideString(std::u16string_view(u"a\0b", 3)); },
       "01 00 00 00 61 00"},
      {"LP wide from ANSI 1250", [](TVuvFormatter& f) { f.WriteLPWideString(std::string_view("\xF5")); },
       "01 00 00 00 51 01"},
      {"LP ANSI", [](TVuvFormatter& f) { f.WriteLPAnsiString("xy"); }, "02 00 00 00 78 79"},
      {"LP string, wide", [](TVuvFormatter& f) { f.WriteLPString(std::u16string_view(u"z")); }, "01 00 00 00 7A 00"},
      {"LP string, ANSI", [](TVuvFormatter& f) { f.WriteLPString(std::string_view("z")); }, "01 00 00 00 7A"},
      {"ZT wide", [](TVuvFormatter& f) { f.WriteZTWideString(u"\u0171"); }, "71 01 00 00"},
      {"ZT wide empty", [](TVuvFormatter& f) { f.WriteZTWideString(u""); }, "00 00"},
      {"ZT wide from ANSI", [](TVuvFormatter& f) { f.WriteZTWideString(std::string_view("\xFB")); }, "71 01 00 00"},
      {"PAnsiChar", [](TVuvFormatter& f) { f.WritePAnsiChar("ab"); }, "61 62 00"},
      {"PChar, wide", [](TVuvFormatter& f) { f.WritePChar(std::u16string_view(u"a")); }, "61 00 00 00"},
      {"PChar, ANSI", [](TVuvFormatter& f) { f.WritePChar(std::string_view("a")); }, "61 00"},
      {"data", [](TVuvFormatter& f) { f.WriteData("\x01\x02", 2); }, "01 02"},
      {"LP data", [](TVuvFormatter& f) { f.WriteLPData("\x09", 1); }, "01 00 00 00 09"},
      {"LP data empty", [](TVuvFormatter& f) { f.WriteLPData(nullptr, 0); }, "00 00 00 00"},
  };
  for (const auto& c : cases) {
    // A fresh stream for each row, so the hex text holds the bytes of that one write.
    ZazMemoryStream s;
    TVuvFormatter f(&s);
    c.write(f);
    EXPECT_EQ(Hex(s), c.hex) << c.what;
  }
}

// The values are picked to show a wrong width or sign: 65000 would come back as -536 from a signed
// 16-bit read, and -(1LL << 40) does not fit in 32 bits.
TEST(VuvFormatter, ReadsBackWhatItWrote) {
  ZazMemoryStream s;
  TVuvFormatter f(&s);
  f.WriteBool(true);
  f.WriteByte(200);
  f.WriteInt16(-300);
  f.WriteWord(65000);
  f.WriteInt32(-7);
  f.WriteInt64(-(1LL << 40));
  f.WriteLPWideString(u"\u0150r\u00FClt");
  f.WriteLPAnsiString("ansi");
  f.WriteZTWideString(u"zt");
  f.WritePAnsiChar("pa");
  f.WriteLPData("abc", 3);
  f.WriteZTWideString(u"\u0171");
  // Writer and reader share one stream position, which stands at the end after the writes.
  s.SetPosition(0);
  // A non-zero byte reads as true.
  s.Memory()[0] = 7;
  EXPECT_TRUE(f.ReadBool());
  EXPECT_EQ(f.ReadByte(), 200);
  EXPECT_EQ(f.ReadInt16(), -300);
  EXPECT_EQ(f.ReadWord(), 65000);
  EXPECT_EQ(f.ReadInt32(), -7);
  EXPECT_EQ(f.ReadInt64(), -(1LL << 40));
  EXPECT_EQ(f.ReadWideString(), u"\u0150r\u00FClt");
  EXPECT_EQ(f.ReadAnsiString(), "ansi");
  EXPECT_EQ(f.GetPWideChar(), u"zt");
  EXPECT_STREQ(f.GetPAnsiChar(), "pa");
  char data[8] = {};
  EXPECT_EQ(f.ReadLPData(data, 8), 3);
  // Length-prefixed data carries no terminator, so the comparison uses the returned length of 3.
  EXPECT_EQ(std::string(data, 3), "abc");
  char ansi[4] = {};
  // The field was written as the wide unit 0171 and is read into a char buffer, which converts it
  // to the single ANSI byte FB. The maximum of 3 leaves the fourth char for the terminator.
  EXPECT_EQ(f.ReadZTWideString(ansi, 3), 1);
  EXPECT_STREQ(ansi, "\xFB");
  // Nothing is left over, so the reads together consumed just what the writes produced,
  // terminators and prefixes included.
  EXPECT_EQ(f.Remaining(), 0);
}

// A read with a small maximum has to hand out the beginning of a field and still step over the
// rest. The number after each cut field proves it: if the three units "fgh" stayed in the stream,
// the next ReadInt32 would not give 4242.
TEST(VuvFormatter, AFieldReadWithASmallerMaximumKeepsTheNextFieldInPlace) {
  ZazMemoryStream s;
  TVuvFormatter f(&s);
  f.WriteLPWideString(u"abcdefgh");
  f.WriteInt32(4242);
  f.WriteLPAnsiString("123456");
  f.WriteInt16(-5);
  f.WriteLPData("xyz", 3);
  f.WriteByte(9);
  f.WriteZTWideString(u"long text");
  f.WriteWord(77);
  s.SetPosition(0);

  char16_t wide[6];
  // With the buffer filled by '#', the terminator after "abcde" can come only from the read
  // itself; it takes the sixth unit, beyond the maximum of 5.
  std::fill(std::begin(wide), std::end(wide), u'#');
  EXPECT_EQ(f.ReadLPWideString(wide, 5), 5);
  EXPECT_EQ(std::u16string(wide), u"abcde");
  EXPECT_EQ(f.ReadInt32(), 4242);
  char ansi[3];
  EXPECT_EQ(f.ReadLPAnsiString(ansi, 2), 2);
  EXPECT_STREQ(ansi, "12");
  EXPECT_EQ(f.ReadInt16(), -5);
  char data[1];
  EXPECT_EQ(f.ReadLPData(data, 1), 1);
  EXPECT_EQ(data[0], 'x');
  EXPECT_EQ(f.ReadByte(), 9);
  char16_t zt[5];
  // Four of the nine units are handed out; the other five and the terminator, 12 bytes together,
  // must be skipped for ReadWord to find 77.
  EXPECT_EQ(f.ReadZTWideString(zt, 4), 4);
  EXPECT_EQ(std::u16string(zt), u"long");
  EXPECT_EQ(f.ReadWord(), 77);
}

// A failed read must put the position back even when it has already taken the length prefix. In
// the row with prefix 3 the text would need 6 bytes and only 2 follow, so the read raises and the
// position is 0 again, not 4. Negative lengths, such as FF FF FF FF for -1, end in the same error.
TEST(VuvFormatter, ReadingPastTheEndRaisesAndConsumesNothing) {
  const std::string eos = "Formatter found end of stream";
  ZazMemoryStream s;
  TVuvFormatter f(&s);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::function<void(TVuvFormatter&)> read;
  } cases[] = {
      {"int32 with 3 bytes", {1, 2, 3}, [](TVuvFormatter& r) { r.ReadInt32(); }},
      {"int64 with 7 bytes", {1, 2, 3, 4, 5, 6, 7}, [](TVuvFormatter& r) { r.ReadInt64(); }},
      {"byte of nothing", {}, [](TVuvFormatter& r) { r.ReadByte(); }},
      {"LP wide longer than the rest", {3, 0, 0, 0, 'a', 0}, [](TVuvFormatter& r) { r.ReadWideString(); }},
      {"LP ANSI of a negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, [](TVuvFormatter& r) { r.ReadAnsiString(); }},
      {"LP data beyond the end", {0, 0, 0, 0x40, 'a'},
       [](TVuvFormatter& r) {
         char b[4];
         r.ReadLPData(b, 4);
       }},
      {"LP wide into a buffer, negative", {0xFE, 0xFF, 0xFF, 0xFF},
       [](TVuvFormatter& r) {
         char16_t b[4];
         r.ReadLPWideString(b, 3);
       }},
      {"data beyond the end", {1}, [](TVuvFormatter& r) {
         char b[2];
         r.ReadData(b, 2);
       }},
      {"zero-terminated wide without its terminator", {'a', 0, 'b'}, [](TVuvFormatter& r) { r.GetPWideChar(); }},
      {"zero-terminated ANSI without its terminator", {'a', 'b'}, [](TVuvFormatter& r) { r.GetPAnsiChar(); }},
      {"skip beyond the end", {1, 2}, [](TVuvFormatter& r) { r.Skip(3); }},
  };
  for (const auto& c : cases) {
    Load(s, c.bytes);
    EXPECT_EQ(ErrorText([&] { c.read(f); }), eos) << c.what;
    EXPECT_EQ(s.Position(), 0) << c.what;
  }
  Load(s, {5});
  char none[1];
  // A count of zero or less is no error: it returns 0 and leaves the one loaded byte unread.
  EXPECT_EQ(f.ReadData(none, 0), 0);
  EXPECT_EQ(f.ReadData(none, -1), 0);
  EXPECT_EQ(s.Position(), 0);
}

// ---- Channel -------------------------------------------------------------------------------

namespace {

// A server on the loopback address that accepts one connection and runs a script on it.
class ScriptedServer {
 public:
  using Script = std::function<void(int Socket)>;

  // Port 0 lets the system choose a free port, which getsockname then reads back for the
  // environment variable. The socket is already listening when the thread starts, so a client may
  // connect as soon as the constructor returns, even before accept is reached.
  explicit ScriptedServer(Script S) : FScript(std::move(S)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    EXPECT_EQ(::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(FListen, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    ::setenv("VELORIN_SERVER_PORT", std::to_string(FPort).c_str(), 1);
    // Started last, when the listening socket and the port are set. The thread uses this object
    // through the captured pointer, so the object must stay in place until the join.
    FThread = std::thread([this] {
      const int s = ::accept(FListen, nullptr, nullptr);
      if (s < 0) return;
      FScript(s);
      ::close(s);
    });
  }
  ~ScriptedServer() {
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    // The shutdown above wakes an accept that no client has answered. A script already running is
    // not interrupted, so it has to end by itself, at the latest when the client closes, or the
    // join waits on.
    FThread.join();
    ::unsetenv("VELORIN_SERVER_PORT");
  }

  // Gives the body without its prefix, or an empty vector if the client closes before a whole
  // prefix has arrived.
  static std::vector<std::uint8_t> ReadFrame(int S) {
    std::uint8_t head[4];
    if (!ReadAll(S, head, 4)) return {};
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
    // not fit in a signed int. The bytes 04 01 00 00 give 260.
    const std::uint32_t len = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    std::vector<std::uint8_t> body(len);
    ReadAll(S, body.data(), len);
    return body;
  }
  // Announced replaces the true body length in the prefix, which lets a script send a frame that
  // lies about its size; with the default of -1 the prefix matches the body.
  static void WriteFrame(int S, const std::vector<std::uint8_t>& Body, std::int64_t Announced = -1) {
    const std::uint32_t len = static_cast<std::uint32_t>(Announced >= 0 ? Announced : static_cast<std::int64_t>(Body.size()));
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                       static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
    frame.insert(frame.end(), Body.begin(), Body.end());
    std::size_t sent = 0;
    while (sent < frame.size()) {
      // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE could
      // end the whole test process. One send may take less than it was offered, hence the loop.
      const ssize_t n = ::send(S, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

 private:
  // TCP keeps no message boundaries, so one recv may bring only part of the N bytes. False means
  // that the peer closed or an error came first.
  static bool ReadAll(int S, std::uint8_t* P, std::size_t N) {
    std::size_t got = 0;
    while (got < N) {
      const ssize_t n = ::recv(S, P + got, N - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Runs on the server thread, so whatever it captures by reference must outlive the join in the
  // destructor.
  Script FScript;
  int FListen = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
};

// The bytes run 3, 10, 17 and so on modulo 256 and repeat only after 256 steps, so a lost or
// shifted piece of a large reply shows up in the comparison.
std::vector<std::uint8_t> Pattern(std::size_t N) {
  std::vector<std::uint8_t> v(N);
  for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

}  // namespace

TEST(VuvClientChannel, MessagesKeepTheirBoundariesAndALargeReplyIsReadWhole) {
  // Declared before the server because the script refers to it from the other thread until the
  // server is destroyed.
  const auto big = Pattern(100 * 1024);
  ScriptedServer server([&](int S) {
    // Echo the first request, then answer the second with 100 KB, then a reply in two parts
    // of one message.
    ScriptedServer::WriteFrame(S, ScriptedServer::ReadFrame(S));
    ScriptedServer::ReadFrame(S);
    ScriptedServer::WriteFrame(S, big);
    ScriptedServer::ReadFrame(S);
    ScriptedServer::WriteFrame(S, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ScriptedServer::WriteFrame(S, {42});
  });
  TVuvClientNamedPipe pipe(u"127.0.0.1", u"DerorUDUvezez6");
  EXPECT_EQ(pipe.PipeName(), u"\\\\127.0.0.1\\pipe\\DerorUDUvezez6");
  EXPECT_EQ(pipe.ReadTimeout(), 30000);
  pipe.Connect();

  ZazMemoryStream request;
  TVuvFormatter f(&request);
  f.WriteInt16(1);
  f.WriteInt16(7);
  f.WriteLPWideString(u"Data");
  pipe.SendBuffer(request.Memory(), static_cast<std::int32_t>(request.Size()));
  ZazMemoryStream reply;
  ASSERT_EQ(pipe.ReceiveMessage(reply), request.Size());
  EXPECT_EQ(Hex(reply), Hex(request));

  // A message beyond the largest frame is refused before anything is sent.
  std::vector<std::uint8_t> huge(TVuvClientNamedPipe::MaxMessageSize + 1);
  EXPECT_EQ(ErrorText([&] { pipe.SendBuffer(huge.data(), static_cast<std::int32_t>(huge.size())); }),
            "Could not send the pipe message. Probably because it is too long.");
  ASSERT_TRUE(pipe.Connected());

  // The script is still waiting for its second request here, so the refused message must have left
  // both the connection and the order of requests untouched.
  pipe.SendBuffer("x", 1);
  ASSERT_EQ(pipe.ReceiveMessage(reply), static_cast<std::int32_t>(big.size()));
  EXPECT_EQ(std::memcmp(reply.Memory(), big.data(), big.size()), 0);

  // A receive smaller than the message hands out the first part; the next receive the rest of
  // that message, and only then the next message.
  pipe.SendBuffer("y", 1);
  std::uint8_t part[4];
  EXPECT_EQ(pipe.ReceiveBuffer(part, 4), 4);
  EXPECT_EQ(part[3], 4);
  std::uint8_t rest[16];
  // The buffer has room for 16 bytes, yet only the 6 left of the ten-byte message come back; the
  // following message is not joined to them.
  EXPECT_EQ(pipe.ReceiveBuffer(rest, 16), 6);
  EXPECT_EQ(rest[0], 5);
  EXPECT_EQ(rest[5], 10);
  EXPECT_EQ(pipe.ReceiveBuffer(rest, 16), 1);
  EXPECT_EQ(rest[0], 42);
  // The server closed the connection between messages.
  EXPECT_EQ(pipe.ReceiveBuffer(rest, 16), 0);
  pipe.Disconnect();
  // A second Disconnect on a closed channel must do no harm.
  pipe.Disconnect();
  EXPECT_FALSE(pipe.Connected());
}

TEST(VuvClientChannel, BrokenRepliesRaiseAndGiveTheConnectionUp) {
  struct Case {
    const char* what;
    std::function<void(int)> answer;
    std::string error;
    std::int32_t timeout = 60000;  // long enough that only the silent server meets it
  } cases[] = {
      {"no answer within the read time-out", [](int S) {
         // The script takes the request and then blocks in recv without answering. Returning
         // instead would close the socket, and the client would meet a closed connection rather
         // than the time-out of 200 ms.
         ScriptedServer::ReadFrame(S);
         std::uint8_t b;
         ::recv(S, &b, 1, 0);  // until the client gives up and closes
       },
       "Timeout while waiting for response", 200},
      {"a frame announcing 1 GB", [](int S) {
         ScriptedServer::ReadFrame(S);
         ScriptedServer::WriteFrame(S, {1, 2, 3}, 1 << 30);
       },
       "beyond the largest message"},
      {"a negative frame length", [](int S) {
         ScriptedServer::ReadFrame(S);
         // 0xFFFFFFF0 is positive as a 64-bit argument, so it goes into the prefix as given; read
         // as a signed 32-bit number it is -16.
         ScriptedServer::WriteFrame(S, {}, 0xFFFFFFF0);
       },
       "beyond the largest message"},
      {"the server gone in the middle of a reply", [](int S) {
         ScriptedServer::ReadFrame(S);
         // Three of 100 announced bytes are sent, then the script returns and the server closes
         // the socket while the client still waits for 97.
         ScriptedServer::WriteFrame(S, {1, 2, 3}, 100);
       },
       "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.answer);
    TVuvClientNamedPipe pipe(u"127.0.0.1", u"DerorUDUvezez6");
    pipe.SetReadTimeout(c.timeout);
    pipe.Connect();
    pipe.SendBuffer("q", 1);
    ZazMemoryStream reply;
    const std::string text = ErrorText([&] { pipe.ReceiveMessage(reply); });
    EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
    EXPECT_FALSE(pipe.Connected()) << c.what;
    // The limit is 1 MiB, far below the announced 1 GB, so a buffer sized from the prefix before
    // checking it would fail here.
    EXPECT_LT(reply.Capacity(), 1 << 20) << c.what << ": nothing is allocated for an announced length";
    // After a broken reply the channel must not be used on as if nothing had happened: the next
    // send has to raise.
    EXPECT_NE(ErrorText([&] { pipe.SendBuffer("q", 1); }), "no exception") << c.what;
  }
}

TEST(VuvClientChannel, ConnectingWhereNoServerListensFailsAtOnce) {
  // A port that was just free: bind, note it, close.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 and closing the socket again yields a port number on which nothing listens.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  ::setenv("VELORIN_SERVER_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
  TVuvClientNamedPipe pipe(u"127.0.0.1", u"DerorUDUvezez6");
  EXPECT_EQ(ErrorText([&] { pipe.Connect(); }), "Connection refused");
  EXPECT_FALSE(pipe.Connected());
  ::unsetenv("VELORIN_SERVER_PORT");
  // With the variable removed, the port falls back to the built-in default.
  EXPECT_EQ(TVuvClientNamedPipe::ServerPort(), TVuvClientNamedPipe::DefaultPort);
  // The failed Connect leaves no half-open channel behind, so a send reports that there is no
  // connection.
  EXPECT_EQ(ErrorText([&] { pipe.SendBuffer("q", 1); }), "Transport endpoint is not connected");
}
