#pragma once
// Forked children for the race tests of the file layer: memory shared with them, a barrier
// that starts two of them on each round together, a failure text they leave behind, and a
// way to make one system call of a child fail as a file system or a kernel might.

#include <linux/capability.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

// An object in memory shared with the children forked while it lives.
template <typename T>
class Shared {
 public:
  Shared() {
    void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    value_ = new (p) T();
  }
  ~Shared() {
    value_->~T();
    ::munmap(value_, sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() { return value_; }
  T& operator*() { return *value_; }

 private:
  T* value_;
};

// A barrier for a fixed number of processes, reusable round after round. A process that
// gives up calls abort(), which lets every wait (now and later) answer false at once.
struct ProcessBarrier {
  std::atomic<int> arrived{0};
  std::atomic<int> generation{0};
  std::atomic<bool> aborted{false};
  bool wait(int parties) {
    const int gen = generation.load();
    if (arrived.fetch_add(1) + 1 == parties) {
      arrived.store(0);
      generation.fetch_add(1);
    } else {
      while (generation.load() == gen && !aborted.load()) ::sched_yield();
    }
    return !aborted.load();
  }
  void abort() { aborted.store(true); }
};

// What a child saw go wrong (empty when nothing did).
struct ChildFailure {
  char text[256] = {};
};

// Records the first failed condition of a child and makes it end with status 1.
#define CHILD_CHECK(failure, cond)                                                           \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      std::snprintf((failure).text, sizeof (failure).text, "line %d: %s", __LINE__, #cond); \
      return 1;                                                                              \
    }                                                                                        \
  } while (0)

// Runs Body (answering the exit status) in a forked child.
template <typename Body>
pid_t forkChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The exit status of a child, -1 when it did not exit normally.
inline int waitChild(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rounds a race runs: VELORIN_RACE_ROUNDS when set (for long runs), else the default.
inline int raceRounds(int byDefault) {
  const char* env = std::getenv("VELORIN_RACE_ROUNDS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : byDefault;
}

// Makes system call Nr of the calling process fail with Err from now on, when its second
// argument lies between Lo and Hi (all of them by default). Answers false when the kernel
// refuses the filter.
inline bool failSyscall(int nr, int err, unsigned lo = 0, unsigned hi = 0xFFFFFFFFu) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args) + sizeof(__u64)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, lo, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, hi, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Takes from the calling process the right to override file permissions (it keeps its user,
// so it still reaches the work folder wherever that lies, a private folder included): a file
// without write permission can then only be opened for reading. Reading and searching folders
// stays allowed. The right leaves the effective and the permitted set, since the kernel's
// access test of a process whose real user is root looks at the permitted one. False when
// that fails.
inline bool loseFileWriteOverride() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << (CAP_DAC_OVERRIDE % 32);
  data[CAP_DAC_OVERRIDE / 32].effective &= ~bit;
  data[CAP_DAC_OVERRIDE / 32].permitted &= ~bit;
  data[CAP_DAC_OVERRIDE / 32].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}
