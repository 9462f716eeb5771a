#pragma once
// Runs a step in a forked process and waits for it: the step makes its changes with plain
// system calls, as another program would, and answers whether it succeeded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

template <typename StepFn>
void inOtherProcess(StepFn Step) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(Step() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace testsupport
