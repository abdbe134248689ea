// The resource compiler refuses malformed resource folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/kvtest.h"

// POSIX leaves this declaration to the program. It is used to give the compiler process the
// environment of the test.
extern char** environ;

namespace {

// A temporary folder that lives as long as the object. It is passed by reference, because the
// destructor of a copy would remove the folder while the original still uses it.
struct Folder {
  std::string path = kv::test::MakeTempFolder("kvrc-");
  ~Folder() { kv::test::RemoveTree(path); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // Compile starts the tool. A stream creates no folders, so subfolders have to be made first.
  void Write(const std::string& name, const std::string& text) { std::ofstream(path + "/" + name) << text; }
};

// Runs kvrc on the folder; its exit status, with stderr sent to a file.
int Compile(const Folder& f) {
  std::string index = f.path + "/resources.txt", out = f.path + "/out.cpp";
  // posix_spawn wants a null-terminated array of non-const char*. The pointers lead into index and
  // out, which outlive the child because this function waits for it.
  std::vector<char*> argv = {const_cast<char*>(KV_RC_TOOL), index.data(), out.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string err = f.path + "/stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, KV_RC_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed start, and below a child that did not exit normally, give -1, so neither can pass for
  // the exit status 1 that the tests expect of a refusal.
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(ResourceCompiler, RejectsMalformedFolders) {
  struct Case {
    const char* what;
    const char* index;
    const char* strings;
    const char* data;
  } cases[] = {
      {"resource given twice", "10 1 file a.bin\nRT_RCDATA 0x1 file a.bin\n", "", ""},
      {"missing file", "10 1 file nothing.bin\n", "", ""},
      {"bad number", "10 12x file a.bin\n", "", ""},
      {"id too large", "10 65536 file a.bin\n", "", ""},
      {"negative id", "10 -1 file a.bin\n", "", ""},
      {"unknown form", "10 1 blob a.bin\n", "", ""},
      {"unknown type name", "RT_NOTHING 1 file a.bin\n", "", ""},
      {"unknown escape", "STRINGTABLE s.txt\n", "1 \"a\\qb\"\n", ""},
      {"unterminated string", "STRINGTABLE s.txt\n", "1 \"abc\n", ""},
      {"string given twice", "STRINGTABLE s.txt\n", "1 \"a\"\n1 \"b\"\n", ""},
      {"string without id", "STRINGTABLE s.txt\n", "\"a\"\n", ""},
      {"string block clashes with a resource", "6 1 file a.bin\nSTRINGTABLE s.txt\n", "3 \"a\"\n", ""},
      {"value without item kind", "10 1 data d.txt\n", "", "12\n"},
      {"u8 out of range", "10 1 data d.txt\n", "", "u8 256\n"},
      {"u16 out of range", "10 1 data d.txt\n", "", "u16 0x10000\n"},
      {"included index missing", "INCLUDE none.txt\n", "", ""},
      {"index includes itself", "INCLUDE resources.txt\n", "", ""},
      {"string of two tables", "STRINGTABLE s.txt\nINCLUDE sub/*.txt\n", "17 \"a\"\n", ""},
      {"resource of the main and an included index", "10 1 file a.bin\nINCLUDE sub/*.txt\n", "", ""},
  };
  // Each case gets a folder of its own with the same set of files. Only the index, the strings and
  // the data vary, so a refusal comes from the fault that the case names.
  for (const Case& c : cases) {
    Folder f;
    f.Write("resources.txt", c.index);
    f.Write("a.bin", "abc");
    f.Write("s.txt", c.strings);
    f.Write("d.txt", c.data);
    ::mkdir((f.path + "/sub").c_str(), 0700);
    f.Write("sub/more.txt", "10 1 file b.bin\nSTRINGTABLE t.txt\n");
    f.Write("sub/b.bin", "b");
    f.Write("sub/t.txt", "17 \"b\"\n");
    EXPECT_EQ(Compile(f), 1) << c.what;
    // A refusal must also leave no output file behind that a later build step could pick up.
    EXPECT_FALSE(Exists(f.path + "/out.cpp")) << c.what;
  }
  // The counterpart: a well-formed folder with comments, blank lines, an escaped quote and several
  // item kinds passes, so the refusals above are not just a tool that always fails.
  Folder good;
  good.Write("resources.txt", "10 1 file a.bin\n514 2 data d.txt # comment\nSTRINGTABLE s.txt\n");
  good.Write("a.bin", "abc");
  good.Write("d.txt", "u8 1 2 u16 3 u32 4 zero 2 text \"x\\\"y\"\n");
  good.Write("s.txt", "# none yet\n\n1 \"one\"\n");
  EXPECT_EQ(Compile(good), 0);
  EXPECT_TRUE(Exists(good.path + "/out.cpp"));
}

// Indexes of their own (one per dialog, say) join the main index; their
// strings may share blocks with the main table's, and their files are found
// beside them.
TEST(ResourceCompiler, IncludedIndexesShareStringBlocks) {
  Folder f;
  // The pattern takes in every .txt file of parts, so the string files there are named .str to
  // keep them from being read as indexes.
  f.Write("resources.txt", "STRINGTABLE s.txt\nINCLUDE parts/*.txt\n");
  f.Write("s.txt", "16 \"main\"\n");
  ::mkdir((f.path + "/parts").c_str(), 0700);
  f.Write("parts/a.txt", "10 7 file a.bin\nSTRINGTABLE a-strings.str\n");
  f.Write("parts/a.bin", "abc");
  f.Write("parts/a-strings.str", "17 \"from a\"\n");
  f.Write("parts/b.txt", "STRINGTABLE b-strings.str\n");
  f.Write("parts/b-strings.str", "18 \"from b\"\n");
  ASSERT_EQ(Compile(f), 0);
  std::ifstream in(f.path + "/out.cpp");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One block (id 2) with all three strings (16 length words and 16
  // characters), and the included file.
  EXPECT_NE(text.find("{6u, 2u, 64u, "), std::string::npos);
  // Ids 16 to 18 all fall in block (id >> 4) + 1 = 2, so there must be no block 3.
  EXPECT_EQ(text.find("{6u, 3u, "), std::string::npos);
  // Type 10, id 7 and the 3 bytes of "abc". The file exists only in parts, which shows that it was
  // looked up beside the index naming it.
  EXPECT_NE(text.find("{10u, 7u, 3u, "), std::string::npos);
}

}  // namespace
