// The remote session against a server process on the loopback address that answers from a
// script: the requests' bytes, the replies' decoding, handle forms, framing faults, blob chunks,
// progress replies, and the flat procedures passing remote handles on.

#include "engine/client/VuvRemSess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvJobs.h"
#include "engine/tables/VuvSessions.h"
#include "tests/engine/client/RemoteServerProcess.h"
#include "tests/support/TestWorkDir.h"

using client::TVuvFormatter;
using remotetest::h;
using remotetest::reply;
using remotetest::reply16;
using remotetest::ScriptServer;

namespace {

// The part before the @ is the database and the part after it the server. The opening request
// carries only the first, and the second goes into the pipe name.
constexpr const char16_t* kLocation = u"Data@127.0.0.1";

// The reply to the opening request: the server's session handle.
std::string opened(std::int16_t RemoteSessHdl = 1) { return reply16(1, RemoteSessHdl); }

// The steps of a script: open the session, then each request answered with its reply.
std::vector<std::string> script(const std::vector<std::string>& Replies, std::int16_t RemoteSessHdl = 1) {
  // The first pair of steps serves the opening request, so received()[0] is that request and the
  // reply Replies[n] answers received()[n + 1]. With no replies the script has just these two
  // steps. The handle in the opening reply is the server's own, which tests make differ from the
  // local one to show which of the two a request carries.
  std::vector<std::string> steps{"recv", "send " + opened(RemoteSessHdl)};
  for (const std::string& r : Replies) {
    steps.push_back("recv");
    steps.push_back("send " + r);
  }
  return steps;
}

// A test that runs more than one server passes a name for each further one ("second", "empty",
// "case0"), so that their directories stay apart.
std::filesystem::path dir(const std::string& Name = "server") { return testsupport::testDir("remote_") / Name; }

// A port on the loopback address where nothing listens.
int closedPort() {
  // The zeroed sin_port asks the kernel for a free port, and the number it picked can only be read
  // back through the bound socket, so getsockname has to come before close.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  // The address holds the port in network byte order.
  return ntohs(a.sin_port);
}

// The hex of a request as the client sends it, built from its fields.
std::string request(std::int16_t No, const std::function<void(TVuvFormatter&)>& Write) {
  // A request has the same form as a reply: a kind, a number, then the fields. The reply builder
  // therefore serves here too, with kind 1 in front.
  return reply(No, Write, 1);
}

std::string text(const char16_t* S) { return rtl::toUtf8(String(S)); }

}  // namespace

// The local handle passed in is 1 and the server answers 3, so the test can tell them apart:
// Initialize returns the server's handle, and RemoteSessHdl keeps it for later requests.
TEST(VuvRemoteSession, OpensTheSessionWithTheDatabasePartAndTheClientVersions) {
  ScriptServer server(dir(), script({}, 3));
  TVuvRemoteSession s(kLocation);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.BufferCapacity(), 8192);
  EXPECT_EQ(s.Initialize(1), 3);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(s.RemoteSessHdl(), 3);
  EXPECT_EQ(s.ConnectionId(), -1);
  ASSERT_NE(s.Conn(), nullptr);
  // The name keeps the pipe notation, with the server part of the location as the host.
  EXPECT_EQ(text(s.Conn()->PipeName().c_str()), "\\\\127.0.0.1\\pipe\\DerorUDUvezez6");
  s.Uninitialize();
  EXPECT_FALSE(s.IsOpen());
  // Request 1: "Data" zero-terminated, then the versions 8102 and 8101.
  EXPECT_EQ(server.received(), std::vector<std::string>{h("0100 0100 4400 6100 7400 6100 0000 A61F A51F")});
}

namespace {

// Writes Text into a file of /proc (the namespace's id maps); false when refused.
bool writeProc(const char* Path, const std::string& Text) {
  const int fd = ::open(Path, O_WRONLY);
  if (fd < 0) return false;
  // The kernel takes an id map in one write only, so a short write counts as a refusal and isn't
  // continued with a second one.
  const bool ok = ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  ::close(fd);
  return ok;
}

// Runs Body in a child process that sees Hosts as its /etc/hosts: the child enters a user and
// mount namespace of its own and binds the file over the system's, which stays unchanged for
// every other process. Answers the child's exit code; 77 when this system allows no such
// namespace.
int inOwnHostsFile(const std::filesystem::path& Hosts, const std::function<int()>& Body) {
  // The ids have to be read before unshare: inside a new user namespace without a map the process
  // no longer sees its own ids.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // The child leaves through _exit on each path, so it neither runs the test program's exit
  // handlers nor flushes output buffers copied from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Both flags go in one call: the new user namespace gives the child the rights over the new
    // mount namespace, which lets an ordinary user mount there.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    // An unprivileged process may write gid_map only after setgroups has been denied. The result
    // isn't checked here, because a refusal shows in the gid_map write that follows.
    writeProc("/proc/self/setgroups", "deny");
    // The three numbers are the first id inside, the first id outside and the count. With uid 1000
    // the line is "0 1000 1": root inside the namespace is the calling user outside.
    if (!writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      ::_exit(77);
    }
    // The mount tree is made private first, so that the bind mount after it doesn't spread to
    // another namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(Hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    ::_exit(Body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus the signal's number, for example 139 for signal 11.
  // That can't be mistaken for 77 or for the small codes that Body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// The server runs in this process's surroundings and only the client goes into the child with the
// changed hosts file. The test passes only if the client looks the name up through the system's
// resolver.
TEST(VuvRemoteSession, AServerNameIsResolvedAsAHostName) {
  // "Srv1" names the loopback address in the hosts file the client process sees.
  const std::filesystem::path base = dir("named");
  // The directory has to exist before the next lines, since opening an ofstream doesn't create
  // one.
  std::filesystem::create_directories(base);
  const std::filesystem::path hosts = base / "hosts";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child binds it over /etc/hosts.
  std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 Srv1\n";
  ScriptServer server(base / "server", script({}, 3));
  // A failed expectation inside the child would not reach this process's test result. The lambda
  // therefore reports through its exit code: 1 for a failed opening, 2 for a wrong pipe name, 0
  // for success.
  const int code = inOwnHostsFile(hosts, [] {
    TVuvRemoteSession s(u"Data@Srv1");
    if (s.Initialize(1) != 3 || s.Conn() == nullptr) return 1;
    if (s.Conn()->PipeName() != String(u"\\\\Srv1\\pipe\\DerorUDUvezez6")) return 2;
    s.Uninitialize();
    return 0;
  });
  // When the child gave up before connecting, the server is still waiting in its first "recv". A
  // plain session by address plays the script to its end before the test is skipped.
  if (code == 77) {
    TVuvRemoteSession direct(u"Data@127.0.0.1");
    EXPECT_EQ(direct.Initialize(1), 3);  // ends the script server's one session
    direct.Uninitialize();
    GTEST_SKIP() << "this system allows no user namespace for a hosts file of the test's own";
  }
  EXPECT_EQ(code, 0);
  // The bytes are the same as for a session opened by address: the request names the database
  // only, never the server.
  EXPECT_EQ(server.received(), std::vector<std::string>{h("0100 0100 4400 6100 7400 6100 0000 A61F A51F")});
}

// A negative code in place of the session handle is handed to the caller as it is. The channel
// object stays in place but is disconnected, and no further request follows the refused one.
TEST(VuvRemoteSession, AServerRefusingTheVersionsLeavesTheSessionClosed) {
  ScriptServer server(dir(), {"recv", "send " + reply16(1, -202)});
  TVuvRemoteSession s(kLocation);
  EXPECT_EQ(s.Initialize(1), flat::errIncompatibleVersions);
  EXPECT_FALSE(s.IsOpen());
  ASSERT_NE(s.Conn(), nullptr);
  EXPECT_FALSE(s.Conn()->Connected());
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(VuvRemoteSession, HandlesTravelInTheServersFormsAndComeBackAsThisSessions) {
  // Remote session 3; the client's relation 517 is slot 5 of its session 3.
  ScriptServer server(dir(), script({reply(2000,
                                           [](TVuvFormatter& F) {
                                             F.WriteInt16(0);
                                             F.WriteLPWideString(std::u16string_view(u"Iratok"));
                                           }),
                                     reply16(2005, 4), reply16(1011, 5), reply16(3000, 7),
                                     reply(3021, [](TVuvFormatter& F) { F.WriteInt32(1); })},
                                    3));
  // Handles are numbers with a session part and a slot part. A relation is (session - 1) x 256 +
  // slot, a table session x 256 + slot. The client swaps the session part in both directions,
  // because the two sides number their sessions independently.
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 3);
  // 517 is 2 x 256 + 5, so the slot form leaves 5.
  EXPECT_EQ(s.TableForm(517), 5);
  // The relation form puts the slot under the server's session: (3 - 1) x 256 + 5 is 517 again,
  // here equal to the client's own number because both sessions are 3.
  EXPECT_EQ(s.RelationForm(517), 517);
  // Seven characters and the terminator fit; the name "Iratok" needs six.
  char16_t name[8];
  EXPECT_EQ(s.VuvRltnGetName(517, name, 7, false), 0);
  EXPECT_EQ(String(name), u"Iratok");
  EXPECT_EQ(s.VuvRltnGetCheckCount(517), 4);
  // A relation handle 5 of the server is relation 5 of local session 1; a table handle 7 is
  // 1 x 256 + 7.
  EXPECT_EQ(s.VuvSessOpenTable(1, u"T", u"", 15, false, false), 5);
  // The same local session 1 gives 5 for relation slot 5 but 263 for table slot 7, since only the
  // relation form counts sessions from zero.
  EXPECT_EQ(s.VuvTableCreate(5, u""), 263);
  EXPECT_EQ(s.VuvTableMoveBy(263, -2), 1);
  s.Uninitialize();
  const std::vector<std::string> got = server.received();
  ASSERT_EQ(got.size(), 6u);
  // Numbers travel low byte first: 2000 is 0x07D0 and is sent as D0 07.
  EXPECT_EQ(got[1], h("0100 D007 0500 0700 0000"));  // relation in the slot form, max 7, short name
  EXPECT_EQ(got[2], h("0100 D507 0502"));            // 517 in the relation form
  // The session field holds 3, the server's handle, although the caller passed 1. After the two
  // texts come 15 and the two flags, each flag as two bytes.
  EXPECT_EQ(got[3], h("0100 F303 0300 5400 0000 0000 0F00 0000 0000"));
  EXPECT_EQ(got[4], h("0100 B80B 0502 0000"));  // relation 5 of server session 3 = 2 x 256 + 5
  // Table 263 goes out as its slot 7, and the step of -2 as a signed number of four bytes.
  EXPECT_EQ(got[5], h("0100 CD0B 0700 FEFFFFFF"));

  // The same reply in a session whose local handle is 2 comes back as relation 261.
  ScriptServer second(dir("second"), script({reply16(1011, 5)}, 3));
  TVuvRemoteSession t(kLocation);
  ASSERT_EQ(t.Initialize(2), 3);
  EXPECT_EQ(t.VuvSessOpenTable(2, u"T", u"", 15, false, false), 261);
  // 2 x 256 + 7 is 519.
  EXPECT_EQ(t.LocalTableHdl(7), 519);
  // Zero and negative values are result codes, not slots, so they come back without a session
  // part. Adding one would turn an error into a handle that looks valid.
  EXPECT_EQ(t.LocalTableHdl(-3), -3);
  EXPECT_EQ(t.LocalRltnHdl(0), 0);
  t.Uninitialize();
  second.log();
}

// A reply has to match the request in both kind and number. Here 3024 is asked for, and the
// answers are wrong in the number, wrong in the kind, or end before the number.
TEST(VuvRemoteSession, AReplyOfAnotherKindOrNumberIsACommunicationError) {
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"echoes 3021 to 3024", reply(3021, [](TVuvFormatter& F) { F.WriteInt32(1); })},
      {"kind 3", reply(3024, [](TVuvFormatter& F) { F.WriteInt32(1); }, 3)},
      {"no header", "0200"},
  };
  // The counter gives each case a directory of its own: "case0", "case1", "case2".
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptServer server(dir("case" + std::to_string(n++)), script({c.answer}));
    TVuvRemoteSession s(kLocation);
    ASSERT_EQ(s.Initialize(1), 1);
    EXPECT_EQ(s.VuvTableSetRecNo(257, 4), flat::errCommunication);
    // The connection is given up: a late reply is never read as the next one's answer.
    EXPECT_EQ(s.VuvTableSetRecNo(257, 4), flat::errServerTimeout);
    s.Uninitialize();
    // The server saw the opening request and the first call only, so the second call failed
    // without being sent.
    EXPECT_EQ(server.received().size(), 2u);
  }
}

TEST(VuvRemoteSession, NoServerAnswersTimeoutAndTheFlatInterfaceKeepsNoSession) {
  ::setenv("VELORIN_SERVER_PORT", std::to_string(closedPort()).c_str(), 1);
  TVuvRemoteSession s(kLocation);
  // A connection that can't be made answers the same code as a server that stops answering, so
  // callers have one case to handle.
  EXPECT_EQ(s.Initialize(1), flat::errServerTimeout);
  EXPECT_FALSE(s.IsOpen());
  // Every failed creation gives its place in the session list back: more failures than the
  // list has places still leave room for a session.
  const std::int32_t before = SessionList().Count();
  // If a failed creation kept its place, the list would run full within this loop and a call would
  // answer another code than the time-out.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(VuvCreateSession(kLocation), flat::errServerTimeout);
  const std::int16_t local = VuvCreateSession(u"");
  EXPECT_GT(local, 0);
  EXPECT_EQ(VuvSessDelete(local), 0);
  // One place more is allowed, because the failed creations and the session after them may share a
  // place the list didn't have before.
  EXPECT_LE(SessionList().Count(), before + 1);
}

TEST(VuvRemoteSession, ASilentServerAnswersTimeoutAfterTheServerTimeout) {
  ScriptServer server(dir(), {"recv", "send " + opened(), "recv", "silent"});
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  // The short time-out keeps the test quick. It is set after the opening, so it has to reach a
  // channel that is already connected.
  s.SetServerTimeout(200);
  EXPECT_EQ(s.Conn()->ReadTimeout(), 200);
  EXPECT_EQ(s.VuvGenericInt32(3019, 257), flat::errServerTimeout);
  // No reconnection: the next request fails at once.
  EXPECT_EQ(s.VuvGenericInt16(3002, 257), flat::errServerTimeout);
  s.Uninitialize();
  const std::vector<std::string> log = server.log();
  // Entry 0 is the opening request. Entry 1 is the unanswered one, and "closed" right after it
  // shows that the client dropped the connection and that request 3002 was never sent.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "recv " + h("0100 CB0B 0100"));
  EXPECT_EQ(log[2], "closed");
}

TEST(VuvRemoteSession, AServerKilledInsideAReplyAnswersTimeout) {
  // The frame announces 16 bytes, two arrive, then the process is killed.
  ScriptServer server(dir(), {"recv", "send " + opened(), "recv", "raw 10000000 0200", "die"});
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  // A connection lost in the middle of a frame counts as a time-out. The communication error is
  // kept for replies that arrive but don't have the expected form. The second call gives the same
  // code because the session doesn't reconnect.
  EXPECT_EQ(s.VuvGenericInt32(3015, 257), flat::errServerTimeout);
  EXPECT_EQ(s.VuvGenericInt32(3015, 257), flat::errServerTimeout);
  server.log();
}

TEST(VuvRemoteSession, AFrameAnnouncingAGigabyteIsRefusedUnread) {
  ScriptServer server(dir(), {"recv", "send " + opened(), "recv", "raw 00000040 0200"});
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  // The length 00000040 is 0x40000000 with the low byte first, one gigabyte. The client has to
  // reject it from the length alone, as the server sends only two bytes after it.
  EXPECT_EQ(s.VuvGenericInt16(3014, 257), flat::errCommunication);
  // The buffer starts at 8192 bytes, and a capacity still this low shows that it wasn't enlarged
  // to the announced size.
  EXPECT_LT(s.BufferCapacity(), 65536);
  s.Uninitialize();
  server.log();
}

TEST(VuvRemoteSession, ABlobIsReadInChunksOf4096Bytes) {
  std::vector<std::uint8_t> blob(10000);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::string> replies;
  // The offsets are 0, 4096 and 8192. The last chunk is the smaller of 4096 and 10000 - 8192,
  // which is 1808 bytes.
  for (std::int32_t offset = 0; offset < 10000; offset += 4096) {
    const std::int32_t len = std::min(4096, 10000 - offset);
    replies.push_back(reply(3501, [&](TVuvFormatter& F) {
      F.WriteInt16(0);
      F.WriteData(blob.data() + offset, len);
    }));
  }
  // Reading ends with a request of its own, 3502, after the last chunk, and its reply has to be in
  // the script too.
  replies.push_back(reply16(3502, 0));
  ScriptServer server(dir(), script(replies));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  std::vector<std::uint8_t> got(10000);
  // The caller's one buffer is filled piece by piece. Table 258 is slot 2 of session 1, hence 0200
  // in the requests.
  EXPECT_EQ(s.VuvTablePerformGetBlob(258, got.data(), 10000), 0);
  EXPECT_EQ(got, blob);
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  // The opening, three chunks and the closing request.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], h("0100 AD0D 0200 00000000 00100000"));
  EXPECT_EQ(sent[2], h("0100 AD0D 0200 00100000 00100000"));
  EXPECT_EQ(sent[3], h("0100 AD0D 0200 00200000 10070000"));  // 1808 bytes at 8192
  EXPECT_EQ(sent[4], h("0100 AE0D 0200"));
}

TEST(VuvRemoteSession, ABlobIsWrittenInChunksOf32768Bytes) {
  std::vector<std::uint8_t> blob(70000);
  // 251 doesn't divide 32768, so the three chunks begin with different bytes: 0, 138 and 25. A
  // chunk taken from the wrong offset would therefore show.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i % 251);
  ScriptServer server(dir(), script({reply16(3503, 0), reply16(3504, 0), reply16(3504, 0), reply16(3504, 0),
                                     reply16(3505, 0)}));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  // Writing takes three kinds of request: 3503 with the field and the whole length, one 3504 for
  // each chunk, and 3505 to close.
  EXPECT_EQ(s.VuvTableSetBlob(258, 6, blob.data(), 70000), 0);
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 6u);
  // 70000 is 0x11170, sent as 70 11 01 00. The server learns the whole length before the first
  // chunk comes.
  EXPECT_EQ(sent[1], h("0100 AF0D 0200 0600 70110100"));
  const std::int32_t starts[] = {0, 32768, 65536};
  for (int i = 0; i < 3; ++i) {
    const std::int32_t len = std::min(32768, 70000 - starts[i]);
    // The expected chunk is built from its fields, as 32768 bytes can't be written out here. It
    // holds the table's slot, the offset and the bytes with their length before them.
    EXPECT_EQ(sent[static_cast<std::size_t>(2 + i)], request(3504, [&](TVuvFormatter& F) {
                F.WriteInt16(2);
                F.WriteInt32(starts[i]);
                F.WriteLPData(blob.data() + starts[i], len);
              }))
        << "chunk " << i;
  }
  // 28 hex digits are 14 bytes: kind, number and handle of two bytes each, then the offset and the
  // length of four each.
  EXPECT_EQ(sent[4].substr(0, 28), h("0100 B00D 0200 00000100 70110000"));  // 4464 bytes at 65536
  EXPECT_EQ(sent[5], h("0100 B10D 0200"));
}

TEST(VuvRemoteSession, AFailedChunkEndsTheBlobWriteWithoutTheClosingRequest) {
  // 40000 bytes make two chunks, of 32768 and 7232 bytes, and the server refuses the second.
  std::vector<std::uint8_t> blob(40000, 0x5A);
  ScriptServer server(dir(), script({reply16(3503, 0), reply16(3504, 0), reply16(3504, -25)}));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  EXPECT_EQ(s.VuvTableSetBlob(258, 6, blob.data(), 40000), -25);
  s.Uninitialize();
  EXPECT_EQ(server.received().size(), 4u);  // opening, 3503, two chunks; no 3505

  // An empty blob sends the opening request only.
  ScriptServer empty(dir("empty"), script({reply16(3503, 0)}));
  TVuvRemoteSession t(kLocation);
  ASSERT_EQ(t.Initialize(1), 1);
  // A null pointer is allowed with length 0: there is no chunk to read from it.
  EXPECT_EQ(t.VuvTableSetBlob(258, 6, nullptr, 0), 0);
  t.Uninitialize();
  EXPECT_EQ(empty.received().size(), 2u);
}

TEST(VuvRemoteSession, ProgressRepliesCallTheCallerBeforeTheResult) {
  // A progress reply has kind 4 and repeats the number of the request still running, which is how
  // the client tells it from the final result.
  auto progress = [](std::int32_t Position, std::int32_t Total, std::int16_t No = 2023) {
    return reply(
        No,
        [&](TVuvFormatter& F) {
          F.WriteInt32(Position);
          F.WriteInt32(Total);
        },
        4);
  };
  // One request is answered by four messages: three progress replies and then the result, -18. The
  // client has to keep reading until the result comes, or the next request would get a leftover
  // message.
  ScriptServer server(dir(), {"recv", "send " + opened(), "recv", "send " + progress(1, 30), "send " + progress(12, 30),
                              "send " + progress(30, 30), "send " + reply16(2023, -18), "recv",
                              "send " + progress(5, 9, 2005)});
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  std::vector<std::string> calls;
  int param = 42;
  // The callback notes the value behind Param as well, which shows that the caller's pointer is
  // handed through unchanged.
  const TVuvProgressFunc2 func = [&](std::int32_t Position, std::int32_t Total, void* Param) -> std::int16_t {
    calls.push_back(std::to_string(Position) + "/" + std::to_string(Total) + "/" +
                    std::to_string(*static_cast<int*>(Param)));
    return 0;
  };
  EXPECT_EQ(s.VuvRltnCreateFullTextIndex2(3, u"I", u"F", u"", u"", func, &param), -18);
  EXPECT_EQ(calls, (std::vector<std::string>{"1/30/42", "12/30/42", "30/30/42"}));
  // A progress reply to a request that takes none ends it with 1.
  EXPECT_EQ(s.VuvRltnGetCheckCount(3), 1);
  s.Uninitialize();
  server.log();
}

TEST(VuvRemoteSession, AReplyLargerThanTheBufferIsReadWhole) {
  // 100000 bytes don't fit the buffer's first 8192, so the buffer has to grow for this reply.
  // Together with the refused gigabyte this marks out what frame sizes the client accepts.
  std::vector<std::uint8_t> record(100000);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i / 3);
  ScriptServer server(dir(), script({reply(3086,
                                           [&](TVuvFormatter& F) {
                                             F.WriteInt16(0);
                                             F.WriteLPData(record.data(), 100000);
                                           }),
                                     reply16(3014, 7)}));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  std::vector<std::uint8_t> got(100000);
  EXPECT_EQ(s.VuvTableGetRecord(257, got.data(), 100000), 0);
  EXPECT_EQ(got, record);
  // Nothing of it is left for the next request.
  EXPECT_EQ(s.VuvTableGetNumFields(257), 7);
  s.Uninitialize();
  server.log();
}

TEST(VuvRemoteSession, AReplyShorterThanItsFieldsIsACommunicationError) {
  // The frames themselves are whole and only their fields are missing. That is why the connection
  // survives and all three requests are answered one after the other, unlike after a reply with a
  // wrong kind or number.
  ScriptServer server(dir(), script({reply16(3025, 0), reply16(1033, -16), reply(3086, [](TVuvFormatter& F) {
                                       F.WriteInt16(0);
                                       F.WriteInt32(50);  // announces 50 bytes, none follow
                                     })}));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  TVuvFieldSpec spec;
  EXPECT_EQ(s.VuvTableGetFieldSpec(257, 1, spec), flat::errCommunication);
  // Fields read only for a result of 0 or more are not missing after a negative one.
  TVuvIndexInfoBlock info{};
  // The server's -16 is passed on as the result, although the reply holds none of the index
  // fields.
  EXPECT_EQ(s.VuvIndexGetInfo(3, u"ByKod", info), flat::errIndexDoesNotExist);
  std::uint8_t rec[50];
  EXPECT_EQ(s.VuvTableGetRecord(257, rec, 50), flat::errCommunication);
  s.Uninitialize();
  server.log();
}

TEST(VuvRemoteSession, AddTableAnswersTheServersRelationHandleOrCode) {
  ScriptServer server(dir(), script({reply16(1018, 7), reply16(1018, -12)}, 2));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(2), 2);
  // Slot 7 in local session 2 is (2 - 1) x 256 + 7, which is 263. The second call's -12 is a code
  // and is not shifted.
  EXPECT_EQ(s.VuvSessAddTable(2, u"/data/Uj.tdbt"), 263);
  EXPECT_EQ(s.VuvSessAddTable(2, u"/data/Rossz.tdbt"), flat::errWrongPassword);
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 3u);
  // The text follows the server's session handle, and 2F00 is its first character, the slash.
  EXPECT_EQ(sent[1].substr(0, 16), h("0100 FA03 0200 2F00"));
}

TEST(VuvRemoteSession, AWideBlobAboveTheMessageLimitIsRefusedUnsent) {
  // There is one reply for two calls. If the refused call were sent, it would use up this reply
  // and the second call would go unanswered.
  ScriptServer server(dir(), script({reply16(3036, 0)}));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  // A length unit, then the text.
  std::vector<char16_t> wide(32761, u'x');
  // 32760 characters are 65520 bytes and are refused; one character fewer, 65518 bytes, goes
  // through below.
  EXPECT_EQ(s.VuvTableSetWideBlob(257, 7, wide.data(), 32760), flat::errBufferTooSmall);
  // The first text character is made different from the rest, so that the request shows whether
  // sending began after the length unit.
  wide[1] = u'A';
  EXPECT_EQ(s.VuvTableSetWideBlob(257, 7, wide.data(), 32759), 0);
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  // 65518 bytes from the second unit on.
  EXPECT_EQ(sent[1].substr(0, 32), h("0100 DC0B 0100 0700 EEFF0000 4100 7800"));
  // Eight bytes of kind, number, handle and field, four of length, then the text; each byte is two
  // hex digits.
  EXPECT_EQ(sent[1].size(), (8u + 4u + 65518u) * 2u);
}

// These structures are copied between message and memory as whole blocks, so the tests pin each
// field's byte offset. Moving a field, changing its width or changing the padding breaks the
// exchange with the server, even if the client still compiles and agrees with itself.
TEST(VuvRemoteSession, RawRecordsTravelInTheirMemoryLayout) {
  // Replies carrying the database info (4 bytes), relation info (20), a check (596), a full-text
  // definition (1820) and the table usage (276,032); a request carrying a full-text search (1636).
  std::vector<std::uint8_t> dbInfo = {1, 0, 3, 0};
  std::vector<std::uint8_t> rltnInfo(20, 0);
  // The low byte comes first: 0x3039 is 12345 records, then 7 fields, 0x012C is a record size of
  // 300, then 0x1000 and 0x2000 for the two sizes, and one byte for each flag. That makes 18
  // bytes; the last two of the 20 stay zero.
  const std::uint8_t rltnFields[] = {0x39, 0x30, 0, 0, 7, 0, 0x2C, 1, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 1, 0};
  std::memcpy(rltnInfo.data(), rltnFields, sizeof rltnFields);
  std::vector<std::uint8_t> check(596, 0);
  check[0] = 2;
  // Characters take two bytes each. The name starts at offset 2 and the condition at 84, so its
  // three characters stand at 84, 86 and 88.
  check[2] = 'N';
  check[84] = 'x';
  check[86] = '>';
  check[88] = '1';
  std::vector<std::uint8_t> definition(1820, 0);
  definition[0] = 'K';
  definition[90] = 'R';
  definition[1708] = 1;
  definition[1710] = 'M';
  definition[1792] = 0x64;
  definition[1804] = 1;
  definition[1808] = 9;
  // The last field stands at 1816 with its low byte first: 0x34 and 0x12 are read as 0x1234.
  definition[1816] = 0x34;
  definition[1817] = 0x12;
  // The block is a head of 32 bytes and then 1000 user records of 276 bytes: 32 + 1000 x 276 is
  // 276032.
  std::vector<std::uint8_t> usage(276032, 0);
  usage[0] = 2;     // ItemCount
  usage[4] = 3;     // UserCount
  usage[16] = 1;    // WriteCount
  usage[28] = 5;    // UpdateCount
  usage[32] = 'U';  // the first user's record starts at 32
  usage[32 + 276] = 'V';
  // With Counted the size goes out twice, once as a field of its own and once as the length before
  // the bytes. Among these replies only the table usage has that form.
  auto raw = [](std::int16_t No, std::int16_t Result, const std::vector<std::uint8_t>& Bytes, bool Counted) {
    return reply(No, [&](TVuvFormatter& F) {
      F.WriteInt16(Result);
      if (Counted) F.WriteInt32(static_cast<std::int32_t>(Bytes.size()));
      F.WriteLPData(Bytes.data(), static_cast<std::int32_t>(Bytes.size()));
    });
  };
  ScriptServer server(dir(), script({raw(1026, 0, dbInfo, false), raw(2027, 0, rltnInfo, false),
                                     raw(2006, 0, check, false), raw(2022, 0, definition, false),
                                     raw(3060, 0, usage, true),
                                     reply(3072, [](TVuvFormatter& F) { F.WriteInt32(4); })}));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);

  TVuvDatabaseInfo db{};
  EXPECT_EQ(s.VuvSessGetDbInfo(1, db), 0);
  EXPECT_EQ(db.ManagementLevel, 1);
  EXPECT_EQ(db.EncryptionMethod, 3);

  TVuvRltnInfo ri{};
  EXPECT_EQ(s.VuvRltnGetInfo(3, ri), 0);
  EXPECT_EQ(ri.nRecs, 12345);
  EXPECT_EQ(ri.nFields, 7);
  EXPECT_EQ(ri.RecSize, 300);
  EXPECT_EQ(ri.FSize, 4096);
  EXPECT_EQ(ri.TotalSize, 8192);
  EXPECT_TRUE(ri.MemoOkay);
  EXPECT_FALSE(ri.BlobOkay);

  TVuvCheckSpec cs{};
  EXPECT_EQ(s.VuvRltnGetCheckSpec(3, 0, cs), 0);
  EXPECT_EQ(cs.ConstraintType, 2);
  EXPECT_EQ(text(cs.Name), "N");
  EXPECT_EQ(text(cs.SearchCondition), "x>1");

  TVuvFullTextDefinition def{};
  // The definition is both input and output: its fields go out with the request, and the reply's
  // block then overwrites the same structure.
  EXPECT_EQ(s.VuvRltnCreateFullTextIndex(3, def), 0);
  EXPECT_EQ(text(def.IndexTable), "K");
  EXPECT_EQ(text(def.Relation), "R");
  EXPECT_TRUE(def.ContraIndexIsAnsi);
  EXPECT_EQ(text(def.MaskField), "M");
  EXPECT_EQ(def.MaxReference, 100);
  EXPECT_TRUE(def.MinimalMode);
  EXPECT_EQ(def.RecordsRead, 9);
  EXPECT_EQ(def.SizeOfRelTable, 0x1234);

  // The structure takes over a quarter of a megabyte, so it lives on the heap.
  auto tu = std::make_unique<TVuvTableUsage>();
  EXPECT_EQ(s.VuvTableGetUsage(257, *tu), 0);
  EXPECT_EQ(tu->ItemCount, 2);
  EXPECT_EQ(tu->UserCount, 3);
  EXPECT_EQ(tu->WriteCount, 1);
  EXPECT_EQ(tu->UpdateCount, 5);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&tu->UserInfo[0])[0], 'U');
  // Looking at the record's first byte through the array index shows that the elements really lie
  // 276 bytes apart.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&tu->UserInfo[1])[0], 'V');

  TVuvFullTextSearch search{};
  search.IndexTable[0] = u'I';
  search.RelationList[0] = u'L';
  search.Expression[0] = u'E';
  search.ExtendedCharSet[0] = u'C';
  search.Operators[0] = u'&';
  search.Mask = 0x0102;
  EXPECT_EQ(s.VuvTableMarkFullText(257, search, 1), 4);
  s.Uninitialize();

  const std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 7u);
  // The definition's fields go out one by one: the first is the index table's text.
  EXPECT_EQ(sent[4].substr(0, 16), h("0100 E607 0300 0000"));
  const std::string& mark = sent[6];
  // Six bytes of kind, number and handle, four of length, the 1636 bytes of the search, and two
  // for the last argument.
  ASSERT_EQ(mark.size(), (6u + 4u + 1636u + 2u) * 2u);
  // The first ten bytes are twenty hex digits; from here on an offset in the structure is doubled
  // to get its place in the text.
  const std::string body = mark.substr(20, 1636 * 2);  // after the header, handle and length
  EXPECT_EQ(mark.substr(12, 8), h("64060000"));
  EXPECT_EQ(body.substr(0 * 2, 4), "4900");
  EXPECT_EQ(body.substr(90 * 2, 4), "4C00");
  EXPECT_EQ(body.substr(602 * 2, 4), "4500");
  EXPECT_EQ(body.substr(1114 * 2, 4), "4300");
  EXPECT_EQ(body.substr(1626 * 2, 4), "2600");
  // The mask 0x0102 has two different bytes, so this also checks their order: the low byte 02
  // comes first.
  EXPECT_EQ(body.substr(1634 * 2, 4), "0201");
  EXPECT_EQ(mark.substr(mark.size() - 4), "0100");
}

// The cases share one connection and run in the order of the list, as the script answers by
// position. A case added in the middle has to bring its call, answer and expected bytes together,
// or the cases after it get the wrong replies.
TEST(VuvRemoteSession, RequestsCarryTheirArgumentsInOrder) {
  struct Case {
    const char* what;
    std::function<void(TVuvRemoteSession&)> call;
    std::string answer;
    std::string sent;
  };
  // The calls write into these variables through references, and the values are checked after the
  // session has ended. They have to be declared before the list that captures them.
  std::int16_t errCode = 0;
  char16_t errMsg[16] = {};
  bool exact = false;
  std::int32_t locate = 0;
  std::int16_t relTable = 0;
  TVuvIndexInfoBlock info{};
  TVuvTableInfo tableInfo{};
  std::int32_t marks[4] = {};
  std::int32_t markCount = 0;
  const std::uint8_t lower[] = {1, 2}, upper[] = {3, 4};
  // The relation table call gets this record without a length. It first asks the server for the
  // record size with 3085, is told 4, and then sends that many bytes in 3067.
  const std::uint8_t record[] = {9, 8, 7, 6};
  // The expected bytes also show what is left out: opening a database sends "D" without the server
  // part, and the argument 64 isn't sent at all. A case without a call stands for the second
  // request that the case before it makes.
  std::vector<Case> cases = {
      {"open database", [](TVuvRemoteSession& S) { S.VuvSessOpenDb(1, u"D@127.0.0.1", u"U", u"P", 64, 3); },
       reply16(1001, 0), h("0100 E903 0100 4400 0000 5500 0000 5000 0000 0300")},
      {"last error",
       [&](TVuvRemoteSession& S) { S.VuvSessGetLastError(1, errCode, errMsg, 10); },
       reply(1009,
             [](TVuvFormatter& F) {
               F.WriteInt16(0);
               F.WriteInt16(-5);
               F.WriteLPWideString(std::u16string_view(u"Hibaüzenet hosszú"));
             }),
       h("0100 F103 0100 0A00")},
      {"locate by key text",
       [&](TVuvRemoteSession& S) { locate = S.VuvTableLocateRec1(263, u"I", u"k", 2, exact); },
       reply(3058,
             [](TVuvFormatter& F) {
               F.WriteInt32(5);
               F.WriteInt16(1);
             }),
       h("0100 F20B 0700 4900 0000 6B00 0000 0200")},
      {"range",
       [&](TVuvRemoteSession& S) { S.VuvTableSetRange(263, lower, upper, 2, 1, 1); }, reply16(3035, 0),
       h("0100 DB0B 0700 02000000 02000000 0102 02000000 0304 0100 0100")},
      {"batch move", [](TVuvRemoteSession& S) { S.VuvTableBatchMove(263, 264, u"S", TColumnList{1, 3}, 2, true); },
       reply16(3029, 0), h("0100 D50B 0700 0800 5300 0000 02000000 04000000 0100 0300 0200 0100")},
      {"relation table: the record size first",
       [&](TVuvRemoteSession& S) { relTable = S.VuvTableCreateRelTable(263, record, u"R"); }, reply16(3085, 4),
       h("0100 0D0C 0700")},
      {"relation table", {}, reply16(3067, 9), h("0100 FB0B 0700 04000000 04000000 09080706 5200 0000")},
      {"index info",
       [&](TVuvRemoteSession& S) { S.VuvIndexGetInfo(3, u"K", info); },
       reply(1033,
             [](TVuvFormatter& F) {
               F.WriteInt16(0);
               F.WriteZTWideString(std::u16string_view(u"ByKod"));
               F.WriteWord(12);
               F.WriteWord(1);
               F.WriteWord(2);
               // The value doesn't fit 32 bits, so a field read too narrow would come back
               // changed.
               F.WriteInt64(5000000000LL);
               F.WriteInt32(4096);
             }),
       h("0100 0904 0300 4B00 0000")},
      {"table info",
       [&](TVuvRemoteSession& S) { S.VuvRltnGetTableInfo(517, tableInfo); },
       reply(2015,
             [](TVuvFormatter& F) {
               F.WriteInt16(0);
               F.WriteZTWideString(std::u16string_view(u"Irat.tdbt"));
               F.WriteInt16(6);
               F.WriteZTWideString(std::u16string_view(u"HU"));
               // This field is one byte wide, so the number after it starts at an odd distance and
               // has to be read byte by byte from the stream.
               F.WriteByte(2);
               F.WriteInt32(1000);
             }),
       h("0100 DF07 0500")},
      {"set marks", [&](TVuvRemoteSession& S) { const std::int32_t m[] = {3, 70000}; S.VuvTableSetMarks(263, m, 2); },
       reply16(3034, 0), h("0100 DA0B 0700 02000000 03000000 70110100")},
      {"get marks",
       [&](TVuvRemoteSession& S) { markCount = S.VuvTableGetMarks(263, marks, 4); },
       reply(3038,
             [](TVuvFormatter& F) {
               // The count comes first and then the marks. The caller's array has room for four, a
               // number that isn't part of the request.
               F.WriteInt32(2);
               F.WriteInt32(11);
               F.WriteInt32(12);
             }),
       h("0100 DE0B 0700")},
      {"statement text", [](TVuvRemoteSession& S) { S.VuvStmtSetSqlText(513, u"Q"); }, reply16(4004, 0),
       h("0100 A40F 0100 01000000 5100")},
      {"net parameters",
       [](TVuvRemoteSession& S) {
         // The fields left unset go out as zeros between those set here, which fixes each field's
         // place in the request.
         TVuvNetParams p{};
         p.NetDirs[0] = u'N';
         p.StationNo = 7;
         p.ServerTimeout = 5000;
         S.VuvSessSetNetParams(1, p);
       },
       reply16(1039, 0), h("0100 0F04 0100 4E00 0000 0000 07000000 0000 0000 88130000")},
  };
  std::vector<std::string> replies;
  for (const Case& c : cases) replies.push_back(c.answer);
  ScriptServer server(dir(), script(replies));
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  for (const Case& c : cases)
    if (c.call) c.call(s);
  // The net parameters set the channel's time-out before they are sent.
  EXPECT_EQ(s.Conn()->ReadTimeout(), 5000);
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), cases.size() + 1);
  // Index 0 is the opening request, so case i is found at i + 1.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sent[i + 1], cases[i].sent) << cases[i].what;

  EXPECT_EQ(errCode, -5);
  // The caller allowed ten characters, and the server's longer text is cut after them.
  EXPECT_EQ(String(errMsg), u"Hibaüzenet");
  EXPECT_EQ(locate, 5);
  EXPECT_TRUE(exact);
  // The server's table slot 9 in local session 1 is 256 + 9.
  EXPECT_EQ(relTable, 265);
  EXPECT_EQ(String(info.Name), u"ByKod");
  EXPECT_EQ(info.KeySize, 12);
  EXPECT_EQ(info.Height, 2);
  EXPECT_EQ(info.Cap, 5000000000LL);
  EXPECT_EQ(info.PageSize, 4096);
  EXPECT_EQ(String(tableInfo.FileName), u"Irat.tdbt");
  EXPECT_EQ(tableInfo.Level, 6);
  EXPECT_EQ(String(tableInfo.Language), u"HU");
  EXPECT_EQ(tableInfo.EncryptionMethod, 2);
  EXPECT_EQ(tableInfo.Capacity, 1000);
  EXPECT_EQ(markCount, 2);
  EXPECT_EQ(marks[0], 11);
  EXPECT_EQ(marks[1], 12);
}

TEST(VuvRemoteSession, AdministrationRaisesItsTextsAndDatabaseNamesFailQuietly) {
  std::vector<std::string> steps =
      script({reply(4, [](TVuvFormatter& F) { F.WriteLPWideString(std::u16string_view(u"/srv")); }), reply16(7, -1),
              reply16(8, 4), reply16(9, -2), "0200 0A00"});
  // The server ends the connection after its incomplete reply, so the last request of the test has
  // nobody to answer it.
  steps.push_back("close");
  ScriptServer server(dir(), steps);
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  EXPECT_EQ(s.GetHomeDirectory(), u"/srv");
  // The administration calls report a refusal by an exception instead of a result code; its text
  // is returned here, or "none" when nothing was thrown.
  auto message = [](const std::function<void()>& F) -> std::string {
    try {
      F();
    } catch (const Exception& E) {
      return rtl::toUtf8(E.Message());
    }
    return "none";
  };
  // The server's answer of -1 becomes this text; for the thread count, -2 has the same role.
  EXPECT_EQ(message([&] { s.SetLogLevel(9); }), "Cannot define log level - value is invalid.");
  EXPECT_EQ(s.GetThreadCount(), 4);
  EXPECT_EQ(message([&] { s.SetThreadCount(0); }), "Cannot define thread count - value is invalid.");
  // A reply without the names: empty, no exception; the connection is then gone.
  EXPECT_EQ(s.GetDatabaseNames(), u"");
  EXPECT_EQ(message([&] { s.GetLogLevel(); }), "Communication error");
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[1], h("0100 0400"));  // no session handle
  // The setter sends the value right after the number, without a session handle.
  EXPECT_EQ(sent[2], h("0100 0700 0900"));
}

TEST(VuvRemoteSession, TheFlatProceduresPassRemoteHandlesOn) {
  // The flat interface makes the remote session for a location naming a server; its handles
  // go to the server, and the operations without a remote form answer -107 unsent.
  ScriptServer server(dir(), script({reply16(1011, 4), reply16(3000, 9),
                                     reply(3019, [](TVuvFormatter& F) { F.WriteInt32(0); }), reply16(1042, 3),
                                     reply16(4004, 0), reply(4008, [](TVuvFormatter& F) { F.WriteInt32(12); }),
                                     reply(1050,
                                           [](TVuvFormatter& F) {
                                             F.WriteInt16(5);
                                             const std::uint8_t code[] = {2, 0, 0, 0, 0xAB, 0xCD};
                                             F.WriteLPData(code, 6);
                                           }),
                                     reply16(1003, 0)},
                                    2));
  // The local handle depends on which places in the session list are free, so the handles below
  // are computed from it. The server's session is 2 whatever the local number is.
  const std::int16_t sess = VuvCreateSession(kLocation);
  ASSERT_GT(sess, 0);
  EXPECT_EQ(flat::ClassifySessHdl(sess), flat::THandleKind::Remote);
  const std::int16_t rltn = VuvSessOpenTable(sess, u"Irat", u"", 15, true, false);
  EXPECT_EQ(rltn, (sess - 1) * 256 + 4);
  EXPECT_EQ(flat::ClassifyRltnHdl(rltn), flat::THandleKind::Remote);
  const std::int16_t table = VuvTableCreate(rltn, u"ByKod");
  EXPECT_EQ(table, sess * 256 + 9);
  EXPECT_EQ(flat::ClassifyTableHdl(table), flat::THandleKind::Remote);
  EXPECT_EQ(VuvTableFirst(table), 0);

  const std::int16_t stmt = VuvSessCreateStatement(sess);
  // Statements use the same form as tables, session x 256 + slot.
  EXPECT_EQ(stmt, sess * 256 + 3);
  EXPECT_EQ(flat::ClassifyStmtHdl(stmt), flat::THandleKind::Remote);
  EXPECT_EQ(VuvStmtSetSqlText(stmt, u"Q"), 0);
  EXPECT_EQ(VuvStmtExecute(stmt), 12);

  // Compiling goes to the server; the code comes back into the caller's buffer.
  std::uint8_t tokens[16] = {};
  // The result and the code are separate: the server answers 5 but sends six bytes, and the
  // caller's buffer has room for 16.
  EXPECT_EQ(VuvSessTokenize(sess, 0, {table}, tokens, u"A+1", 16), 5);
  EXPECT_EQ(tokens[0], 2);
  EXPECT_EQ(tokens[4], 0xAB);
  EXPECT_EQ(tokens[5], 0xCD);
  // Evaluating and running programs have no request.
  std::int32_t value = 0;
  EXPECT_EQ(VuvSessEvaluateExpression(sess, 0, {table}, 16, tokens, 16, &value, 4), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvSessEvaluateSelection(sess, 0, {table}, tokens, 16), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvSessExecuteProcedure(sess, 0, {table}, u"", u"Fo", 0), flat::errNotSupportedByServer);

  char16_t name[32];
  bool exact = false;
  EXPECT_EQ(VuvTableAddMark(table, 1), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvTableRemoveMark(table, 1), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvRltnGetRealIndexName(rltn, u"ByKod", name, 31), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvSessGetIsolationLevel(sess), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvRltnRecalcAutoInc(rltn), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvTableExportToText(table, u"x.txt", '"', ';', true, TVuvCharSet{}, {}, u"", {}),
            flat::errNotSupportedByServer);
  // No export or import into the client's own files: answered here, nothing sent.
  EXPECT_EQ(VuvTableExportToDBase(table, u"x.dbf", tcsAnsi, {}, u"", {}), flat::errNotSupportedByServer);
  EXPECT_EQ(VuvTableExportToXml(table, u"x.xml", {}, u"", {}), flat::errNotSupportedByServer);
  std::int32_t problems = 0;
  EXPECT_EQ(VuvTableImportFromText(table, u"x.txt", tbmAppend, '"', ';', true, tcsAnsi, {}, u"", false, false, {},
                                   problems),
            flat::errNotSupportedByServer);
  EXPECT_EQ(VuvTableImportFromDBase(table, u"x.dbf", tbmAppend, tcsAnsi, {}, u"", false, false, {}, problems),
            flat::errNotSupportedByServer);
  EXPECT_EQ(VuvTableImportFromVuv(table, u"Masik", u"", u"", tbmAppend, {}, u"", false, false, {}, problems),
            flat::errNotSupportedByServer);
  (void)exact;
  // Settings a server keeps itself are accepted unsent.
  EXPECT_EQ(VuvSessSetLogLevel(sess, 3), 0);
  EXPECT_EQ(VuvSessSetPasswordCallback(sess, {}), 0);
  EXPECT_EQ(VuvSessRegisterModifications(sess), 0);
  // Deleting the session closes it on the server first.
  EXPECT_EQ(VuvSessDelete(sess), 0);
  // The handle no longer belongs to a session, so it can't be used after the deletion.
  EXPECT_EQ(flat::ClassifySessHdl(sess), flat::THandleKind::Invalid);
  const std::vector<std::string> sent = server.received();
  // The opening, seven calls and the closing request. Each call above that was refused or accepted
  // locally would have added one here if it had been sent.
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent[2], h("0100 B80B 0401 4200 7900 4B00 6F00 6400 0000"));  // relation 4 of server session 2
  EXPECT_EQ(sent[3], h("0100 CB0B 0900"));
  EXPECT_EQ(sent[4], h("0100 1204 0200"));
  EXPECT_EQ(sent[5], h("0100 A40F 0300 01000000 5100"));
  EXPECT_EQ(sent[6], h("0100 A80F 0300"));
  // The list of tables goes out as a count and raw bytes. The handle in it is the client's full
  // number with the low byte first, not cut to its slot as in the requests before.
  EXPECT_EQ(sent[7], request(1050, [&](TVuvFormatter& F) {
              F.WriteInt16(2);
              F.WriteInt16(0);
              F.WriteInt32(1);
              const std::uint8_t handle[] = {static_cast<std::uint8_t>(table & 0xFF), static_cast<std::uint8_t>(table >> 8)};
              F.WriteLPData(handle, 2);
              F.WriteLPWideString(std::u16string_view(u"A+1"));
              F.WriteInt32(16);
            }));
  EXPECT_EQ(sent[8], h("0100 EB03 0200"));
}

TEST(VuvRemoteSession, AWideBlobArrivesInTwoFurtherMessagesReadWhole) {
  // The reply's header and size, then four bytes not used, then the text's bytes; a text longer
  // than the caller's buffer is cut there and nothing of it is left for the next request.
  const std::string text = "41004200430044004500";
  // One request is answered by three messages: the size of 10 in the reply, the four bytes and the
  // text. The client has to read all of them before it sends the next request.
  ScriptServer server(dir(), {"recv", "send " + opened(), "recv",
                              "send " + reply(3051, [](TVuvFormatter& F) { F.WriteInt32(10); }), "send 00000000",
                              "send " + text, "recv", "send " + reply16(3014, 7)});
  TVuvRemoteSession s(kLocation);
  ASSERT_EQ(s.Initialize(1), 1);
  char16_t got[4] = {u'-', u'-', u'-', u'-'};
  // The result is the whole size, 10 bytes, although only 6 fit; a caller can tell from it that
  // the text was cut.
  EXPECT_EQ(s.VuvTableGetWideBlob(257, 7, got, 6), 10);
  // Six bytes are three characters. The fourth place keeps its mark, so no terminator is written
  // behind the text.
  EXPECT_EQ(std::u16string(got, 4), u"ABC-");
  // The 7 is read correctly only if the four bytes that didn't fit were taken off the connection
  // as well.
  EXPECT_EQ(s.VuvTableGetNumFields(257), 7);
  s.Uninitialize();
  const std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], h("0100 EB0B 0100 0700 06000000"));
}
