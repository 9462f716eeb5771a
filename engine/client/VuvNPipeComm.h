#pragma once
// The message layer of the remote session: a formatter that writes and reads the fields of one
// message in a growable memory buffer, and the client channel that carries one whole message to
// the database server and one whole reply back.
//
// The channel is a TCP connection to the server's host (the server part of a location,
// "Data@Srv1" -> host Srv1) on the port docs/decisions.md fixes (VELORIN_SERVER_PORT overrides
// it). Every message travels as one frame: a four-byte little-endian length, then the message,
// so message boundaries stay as a message pipe keeps them. A frame longer than the protocol's
// largest message is refused before anything is allocated for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/ZazMemoryStream.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace client {

// A reply that breaks the framing: a length prefix beyond the largest message of the protocol
// or below zero. The remote session answers -108 for it.
class EVuvProtocolError : public Exception {
 public:
  using Exception::Exception;
};

// Writes and reads message fields at the stream's position (little-endian, no alignment, no
// padding). The stream is not owned.
class TVuvFormatter {
 public:
  explicit TVuvFormatter(ZazMemoryStream* Stream) : FStream(Stream) {}

  ZazMemoryStream* Stream() const { return FStream; }

  void WriteBool(bool Value);
  void WriteByte(std::uint8_t Value);
  void WriteInt16(std::int16_t Value);
  void WriteWord(std::uint16_t Value);
  void WriteInt32(std::int32_t Value);
  void WriteInt64(std::int64_t Value);
  // Int32 length in UTF-16 code units, then the units (none for an empty text). The ANSI form
  // converts through code page 1250 first. A text is taken up to its first zero unit.
  void WriteLPWideString(std::u16string_view Value);
  void WriteLPWideString(std::string_view AnsiValue);
  // Int32 length in bytes, then the bytes.
  void WriteLPAnsiString(std::string_view Value);
  // The length-prefixed writer of the argument's character width.
  void WriteLPString(std::u16string_view Value) { WriteLPWideString(Value); }
  void WriteLPString(std::string_view Value) { WriteLPAnsiString(Value); }
  // UTF-16 units followed by one zero unit (the ANSI form through code page 1250).
  void WriteZTWideString(std::u16string_view Value);
  void WriteZTWideString(std::string_view AnsiValue);
  // Bytes followed by one zero byte.
  void WritePAnsiChar(std::string_view Value);
  // The zero-terminated writer of the argument's character width.
  void WritePChar(std::u16string_view Value) { WriteZTWideString(Value); }
  void WritePChar(std::string_view Value) { WritePAnsiChar(Value); }
  void WriteData(const void* Value, std::int32_t Size);
  void WriteLPData(const void* Value, std::int32_t Len);

  // Fixed-size readers raise "Formatter found end of stream" when fewer bytes remain than they
  // need; nothing is consumed then.
  bool ReadBool();
  std::uint8_t ReadByte();
  std::int16_t ReadInt16();
  std::uint16_t ReadWord();
  std::int32_t ReadInt32();
  std::int64_t ReadInt64();
  // A fresh text of the prefixed length.
  std::string ReadAnsiString();
  std::u16string ReadWideString();
  // Size raw bytes; answers Size (0 and nothing read when Size <= 0).
  std::int32_t ReadData(void* Value, std::int32_t Size);
  // The Int32 prefix, then min(prefix, MaxLen) bytes into Value; the rest of the field is
  // skipped so the next field is read from its place. Answers the count copied.
  std::int32_t ReadLPData(void* Value, std::int32_t MaxLen);
  // The Int32 prefix, then min(prefix, MaxLen) units into Value followed by a zero unit (Value
  // holds MaxLen + 1 units); the rest of the field is skipped. Answers the count copied. The
  // ANSI-buffer form of the wide reader converts through code page 1250.
  std::int32_t ReadLPWideString(char16_t* Value, std::int32_t MaxLen);
  std::int32_t ReadLPWideString(char* AnsiValue, std::int32_t MaxLen);
  std::int32_t ReadLPAnsiString(char* Value, std::int32_t MaxLen);
  // At most MaxLen characters of the zero-terminated wide text at the position, terminated, into
  // Value; the position moves past the whole text. The ANSI form converts through code page 1250.
  std::int32_t ReadZTWideString(char16_t* Value, std::int32_t MaxLen);
  std::int32_t ReadZTWideString(char* AnsiValue, std::int32_t MaxLen);
  // The zero-terminated wide text at the position (a copy: UTF-16 units inside the buffer need
  // not be aligned); the position moves past its terminator.
  std::u16string GetPWideChar();
  // The zero-terminated byte text at the position, inside the buffer (valid until the buffer
  // next changes); the position moves past its terminator.
  const char* GetPAnsiChar();
  void Skip(std::int32_t Size);

  // Bytes between the position and the end of the stream.
  std::int64_t Remaining() const;

 private:
  void Need(std::int64_t Count) const;
  void Put(const void* Data, std::int64_t Count);
  void Take(void* Data, std::int64_t Count);
  std::int32_t ReadPrefix(std::int64_t UnitSize);
  // Position of the zero unit that ends the text at the position (its byte offset), or raises.
  std::int64_t FindTerminator(std::int64_t UnitSize) const;

  ZazMemoryStream* FStream;
};

// The client end of the channel to the database server. One request at a time: the caller sends
// a whole message, then receives the reply, on one thread.
class TVuvClientNamedPipe {
 public:
  // The largest frame the protocol carries: a reply holding the 276,032-byte table usage record
  // with its header, rounded up. A longer announced length is refused unread.
  static constexpr std::int32_t MaxMessageSize = 276032 + 4096;
  // The port when VELORIN_SERVER_PORT names none.
  static constexpr std::uint16_t DefaultPort = 47810;

  // Does not connect. The pipe name is kept for messages; the port stands in for it.
  TVuvClientNamedPipe(String ServerName, String PipeName);
  ~TVuvClientNamedPipe();
  TVuvClientNamedPipe(const TVuvClientNamedPipe&) = delete;
  TVuvClientNamedPipe& operator=(const TVuvClientNamedPipe&) = delete;

  const String& PipeName() const { return FPipeName; }
  std::int32_t ReadTimeout() const { return FReadTimeOut; }
  void SetReadTimeout(std::int32_t Value) { FReadTimeOut = Value; }
  bool Connected() const { return FSocket >= 0; }

  // Connects to the server's host once: no retry. A host that does not answer within the read
  // time-out, or refuses, raises with the system's message.
  void Connect();
  // Closes the connection when one is open; twice is harmless.
  void Disconnect();
  // Sends Data as one message. Raises with the system's message when the send fails and with
  // "Could not send the pipe message. Probably because it is too long." for a message beyond
  // the largest frame.
  void SendBuffer(const void* Data, std::int32_t Size);
  // Receives at most Size bytes of the next message (or of the rest of a message a smaller
  // earlier receive left) and answers the count. 0 when the server closed the connection
  // between messages. Raises "Timeout while waiting for response" when nothing arrives within
  // the read time-out, EVuvProtocolError for a frame length beyond the largest message.
  std::int32_t ReceiveBuffer(void* Data, std::int32_t Size);
  // Receives a whole message into Stream (its size becomes the message's, position 0), growing
  // it as needed. Answers the message's size; 0 when the server closed between messages.
  std::int32_t ReceiveMessage(ZazMemoryStream& Stream);

  // The port the channel connects to: VELORIN_SERVER_PORT when it holds a port number, else
  // DefaultPort.
  static std::uint16_t ServerPort();

 private:
  // Reads the next frame's length; false when the connection closed cleanly before it.
  bool StartMessage(std::int64_t Deadline);
  // Reads until Count bytes arrived or the server closed the connection; answers the count.
  std::size_t ReadUpTo(void* Data, std::size_t Count, std::int64_t Deadline);
  void ReadExactly(void* Data, std::size_t Count, std::int64_t Deadline);
  std::int64_t NewDeadline() const;

  String FServerName;
  String FPipeName;
  int FSocket = -1;
  std::int32_t FReadTimeOut = 30000;
  // Bytes of the current message not yet handed to the caller.
  std::int64_t FPending = 0;
};

}  // namespace client
