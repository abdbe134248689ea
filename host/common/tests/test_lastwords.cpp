// An exception that reaches the top of a thread ends the program in words
// with exit status 1, after the program's own last step; never an abort.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <thread>

#include "host/common/lastwords.h"

namespace {

void SayCancelled() { std::fputs("the job is cancelled\n", stderr); }

TEST(LastWords, UncaughtExceptionsEndInWords) {
  EXPECT_EXIT(
      {
        kv::host::EndInWordsOnUncaughtException("kvtest", SayCancelled);
        std::thread([] { throw std::runtime_error("basic_filebuf::underflow"); }).join();
      },
      ::testing::ExitedWithCode(1),
      "the job is cancelled\nkvtest: stopped by an unexpected failure \\(basic_filebuf::underflow\\)");
  EXPECT_EXIT(
      {
        kv::host::EndInWordsOnUncaughtException("kvtest");
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      ::testing::ExitedWithCode(1), "kvtest: stopped by out of memory");
}

}  // namespace
