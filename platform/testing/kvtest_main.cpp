// Main of every test program: runs the tests in a fresh root of their own,
// so that test programs running side by side never share files, registry
// values or named objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string root = kv::test::MakeTempFolder("kvroot-");
  ::setenv("KV_ROOT", root.c_str(), 1);
  kv::SetRoot(root);
  int result = RUN_ALL_TESTS();
  // Programs the tests started and left to run on their own still write
  // into the root; it goes once they have ended (or after a bound, so that a
  // program that hangs does not hold the test up).
  kv::test::WaitForChildren(10000);
  if (!std::getenv("KV_KEEP_ROOT")) kv::test::RemoveTree(root);
  return result;
}
