/*
 * Lowers this process's soft limit to 256, checks that raising it reaches the hard limit, and puts
 * the old limits back.
 */
#include "platform/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace orlen {
namespace {

TEST(OpenFiles, RaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 512) GTEST_SKIP() << "hard limit below 512";
  rlimit lowered = before;
  // The hard limit stays, since an unprivileged process could not raise it again.
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(OpenFileLimit(), 256);

  const long raised = RaiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, before.rlim_max);
  EXPECT_EQ(raised, OpenFileLimit());
  EXPECT_GT(raised, 256);
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace orlen
