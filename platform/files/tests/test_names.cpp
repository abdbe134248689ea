// Files and folders by name: searches, copies, moves, folders, the
// installation's folders, full paths, times and the 16-bit file functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

namespace {

// Checks the calls that work on names rather than on an open file's bytes, along with the time
// conversions and the older HFILE functions. Make and Read set up and inspect contents, while Find
// runs a whole search and returns its names sorted, or one "error N" entry, so that results
// compare as plain lists. Tests usually make a file under one spelling and ask for it under
// another, since lookup ignores case but keeps the stored name. Within a test the steps build on
// each other: later checks use files that earlier copies, moves or creations left behind.
class Names : public ::testing::Test {
 protected:
  static void Make(const char* path, const std::string& content) {
    // Shares nothing, so the file must not be open elsewhere. Any earlier content is replaced.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, content.data(), DWORD(content.size()), &n, nullptr));
    CloseHandle(h);
  }
  static std::string Read(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed open becomes text, so the comparison in the test fails and shows the code.
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string out(4096, '\0');
    DWORD n = 0;
    ReadFile(h, out.data(), DWORD(out.size()), &n, nullptr);
    CloseHandle(h);
    // Cuts the buffer to the bytes read; n starts at 0, so a failed read gives an empty string.
    out.resize(n);
    return out;
  }
  // Names a search finds, sorted; or "error N".
  static std::vector<std::string> Find(const char* pattern) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    // An error fits the same list type, so a row can expect "error 2" just like a name.
    if (h == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
    std::vector<std::string> names;
    // FindFirstFileA has already filled in the first match, so it is stored before asking for the
    // next.
    do names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    // Checked before FindClose: the loop must have ended for want of matches and not through
    // another failure.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    // The order of a search is not promised, so both sides are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  kv::test::FreshRoot root_;
};

struct FindCase {
  const char* pattern;
  // Written in any order, as the test sorts it.
  std::vector<std::string> names;
};

TEST_F(Names, FindFirstFilePatterns) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Spool", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Spool\\Sub", nullptr));
  for (const char* f : {"C:\\Spool\\DSP1A2.tmp", "C:\\Spool\\dsp3.TMP", "C:\\Spool\\JCP7.tmp", "C:\\Spool\\readme",
                        "C:\\Spool\\a.b.c"})
    Make(f, "x");
  // "*." finds names without a dot, "Sub" and "readme" with the two folder entries, and "*.*"
  // finds names without a dot too. "dsp?.tmp" takes one character for "?", so dsp3.TMP matches and
  // DSP1A2.tmp, with three there, does not. No match gives error 2; a missing folder, or a file in
  // a folder's place, gives error 3.
  const FindCase cases[] = {
      {"C:\\Spool\\DSP*.tmp", {"DSP1A2.tmp", "dsp3.TMP"}},
      {"c:/spool/*.TMP", {"DSP1A2.tmp", "JCP7.tmp", "dsp3.TMP"}},
      {"C:\\Spool\\dsp?.tmp", {"dsp3.TMP"}},
      {"C:\\Spool\\???7.*", {"JCP7.tmp"}},
      {"C:\\Spool\\*.", {"..", ".", "Sub", "readme"}},
      {"C:\\Spool\\readme.*", {"readme"}},
      {"C:\\Spool\\*.c", {"a.b.c"}},
      {"C:\\Spool\\*", {".", "..", "DSP1A2.tmp", "JCP7.tmp", "Sub", "a.b.c", "dsp3.TMP", "readme"}},
      {"C:\\Spool\\*.*", {".", "..", "DSP1A2.tmp", "JCP7.tmp", "Sub", "a.b.c", "dsp3.TMP", "readme"}},
      {"C:\\Spool\\JCP7.TMP", {"JCP7.tmp"}},
      {"C:\\Spool\\*.dat", {"error 2"}},
      {"C:\\NoFolder\\*", {"error 3"}},
      {"C:\\Spool\\readme\\*", {"error 3"}},
  };
  for (const FindCase& c : cases) {
    std::vector<std::string> expected = c.names;
    // Sorted by byte value like the result, so capitals come before small letters.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Find(c.pattern), expected) << c.pattern;
  }
  // A drive's root lists no "." or "..".
  std::vector<std::string> top = Find("C:\\*");
  EXPECT_EQ(std::count(top.begin(), top.end(), "."), 0);
  EXPECT_EQ(std::count(top.begin(), top.end(), "Windows"), 1);
}

TEST_F(Names, FindDataDescribesTheEntry) {
  Make("C:\\data.bin", std::string(1234, 'd'));
  WIN32_FIND_DATAA data;
  // Searched in capitals; the entry must carry the stored spelling "data.bin".
  HANDLE h = FindFirstFileA("C:\\DATA.BIN", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "data.bin");
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  HANDLE f = CreateFileA("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME write;
  ASSERT_TRUE(GetFileTime(f, nullptr, nullptr, &write));
  // Both halves must match exactly, so the search and the open handle have to convert the native
  // time alike.
  EXPECT_EQ(write.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(write.dwHighDateTime, data.ftLastWriteTime.dwHighDateTime);
  CloseHandle(f);
  // The pattern names one file, which the first call returned, so the search is already at its
  // end.
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // A file's handle, closed above, is not taken for a search, and the real search still closes
  // after it.
  EXPECT_FALSE(FindClose(f));  // not a search
  EXPECT_TRUE(FindClose(h));
  // Once closed, the search reports a bad handle, not merely that there are no more files.
  EXPECT_FALSE(FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Names, CopyFile) {
  Make("C:\\src.dat", "source");
  Make("C:\\dst.dat", "old");
  // TRUE forbids overwriting. The target is given in another case, so it must still be recognised
  // as existing.
  EXPECT_FALSE(CopyFileA("C:\\src.dat", "C:\\DST.DAT", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Read("C:\\dst.dat"), "old");
  EXPECT_TRUE(CopyFileA("C:\\src.dat", "C:\\DST.DAT", FALSE));
  EXPECT_EQ(Read("C:\\dst.dat"), "source");
  EXPECT_TRUE(CopyFileA("C:\\src.dat", "C:\\new.dat", TRUE));
  EXPECT_EQ(Read("C:\\new.dat"), "source");
  EXPECT_FALSE(CopyFileA("C:\\none.dat", "C:\\x.dat", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Emptying the target first would destroy the source here, so the call must fail before it
  // writes. The content is checked next.
  EXPECT_FALSE(CopyFileA("C:\\src.dat", "C:\\src.dat", FALSE));  // onto itself
  EXPECT_EQ(Read("C:\\src.dat"), "source");
  // Keeps the last write time.
  FILETIME a, b;
  HANDLE s = CreateFileA("C:\\src.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE d = CreateFileA("C:\\new.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(GetFileTime(s, nullptr, nullptr, &a));
  ASSERT_TRUE(GetFileTime(d, nullptr, nullptr, &b));
  // new.dat was copied from src.dat, and its time must be the source's rather than that of the
  // copying.
  EXPECT_EQ(a.dwLowDateTime, b.dwLowDateTime);
  CloseHandle(s);
  CloseHandle(d);
}

TEST_F(Names, MoveFile) {
  Make("C:\\a.dat", "a");
  Make("C:\\b.dat", "b");
  EXPECT_FALSE(MoveFileA("C:\\a.dat", "C:\\B.DAT"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Replaces what the plain move refused: b.dat then holds "a" and the old name is gone.
  EXPECT_TRUE(MoveFileExA("C:\\a.dat", "C:\\B.DAT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read("C:\\b.dat"), "a");
  EXPECT_EQ(GetFileAttributesA("C:\\a.dat"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(MoveFileA("C:\\a.dat", "C:\\c.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Another case of the same name renames it.
  EXPECT_TRUE(MoveFileA("C:\\b.dat", "C:\\B.DAT"));
  // The lower-case pattern finds the entry stored as B.DAT: a file is not in its own way when just
  // its case changes.
  EXPECT_EQ(Find("C:\\b.dat"), std::vector<std::string>{"B.DAT"});
  // Folders move too, with what they hold.
  ASSERT_TRUE(CreateDirectoryA("C:\\Dir1", nullptr));
  Make("C:\\Dir1\\in.dat", "in");
  EXPECT_TRUE(MoveFileA("C:\\dir1", "C:\\Dir2"));
  EXPECT_EQ(Read("C:\\Dir2\\in.dat"), "in");
  // An open file moves only when it shares deletion.
  HANDLE h = CreateFileA("C:\\B.DAT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // This handle shares reading but not deletion, and a move takes the old name away as a deletion
  // does.
  EXPECT_FALSE(MoveFileA("C:\\B.DAT", "C:\\c.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  // Putting the work off until a restart is refused as a bad parameter.
  EXPECT_FALSE(MoveFileExA("C:\\B.DAT", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Names, Folders) {
  EXPECT_TRUE(CreateDirectoryA("C:\\Program Files\\KAVRO", nullptr));
  EXPECT_FALSE(CreateDirectoryA("c:\\program files\\kavro", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Creates one level: the parent "No" is missing, so the path is not found.
  EXPECT_FALSE(CreateDirectoryA("C:\\No\\Such", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  Make("C:\\Program Files\\KAVRO\\f.dat", "x");
  // A folder must be emptied first; the call does not remove what is inside.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Program Files\\KAVRO"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // The name exists but is a file, which has its own error, different from a missing name.
  EXPECT_FALSE(RemoveDirectoryA("C:\\Program Files\\KAVRO\\f.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  ASSERT_TRUE(DeleteFileA("C:\\Program Files\\KAVRO\\f.dat"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\Program Files\\KAVRO"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\Program Files\\KAVRO"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Names, InstallationFoldersWithSizeQueries) {
  char buf[MAX_PATH];
  // On success the length comes back without the NUL: "C:\Windows" is 10 characters.
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\Windows");
  // Ten bytes hold the text but not its NUL, so the needed size, 11, is returned. A result not
  // below the buffer size thus means "too small".
  EXPECT_EQ(GetWindowsDirectoryA(buf, 10), 11u);  // needs the NUL too
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
  EXPECT_STREQ(buf, "C:\\Windows\\System32");
  EXPECT_NE(GetFileAttributesA(buf), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("c:"), DRIVE_FIXED);
  // Null stands for the current drive, here C:.
  EXPECT_EQ(GetDriveTypeA(nullptr), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  // An existing folder that is not a drive's root has no drive type.
  EXPECT_EQ(GetDriveTypeA("C:\\Windows"), DRIVE_NO_ROOT_DIR);
}

TEST_F(Names, CurrentDirectoryAndFullPaths) {
  char buf[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 3u);
  EXPECT_STREQ(buf, "C:\\");
  ASSERT_TRUE(SetCurrentDirectoryA("c:/windows/temp"));
  // With no buffer the size is asked for: 15 characters and the NUL make 16. The separators are
  // turned round, but the case stays as it was given.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), std::strlen("C:\\windows\\temp") + 1);
  // A name without a folder goes to the current directory, which the absolute path in the next
  // check confirms.
  Make("rel.dat", "relative");
  EXPECT_EQ(Read("C:\\Windows\\Temp\\rel.dat"), "relative");
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetCurrentDirectoryA("rel.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  LPSTR part = nullptr;
  // Worked out on the text: ".." removes "temp" and System32 follows. No x.dll was made, so the
  // file need not exist.
  DWORD n = GetFullPathNameA("..\\System32\\x.dll", sizeof buf, buf, &part);
  EXPECT_STREQ(buf, "C:\\windows\\System32\\x.dll");
  EXPECT_EQ(n, std::strlen(buf));
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "x.dll");
  // A trailing separator is kept and leaves no file part, so part must be set to null, not left
  // pointing at the earlier name.
  EXPECT_EQ(GetFullPathNameA("D:/a/b/", sizeof buf, buf, &part), 7u);
  EXPECT_STREQ(buf, "D:\\a\\b\\");
  EXPECT_EQ(part, nullptr);
  // "C:\abc" has 6 characters, so 4 bytes are too few and 7, with the NUL, are reported.
  EXPECT_EQ(GetFullPathNameA("C:\\abc", 4, buf, &part), 7u);  // too small: size with the NUL
  EXPECT_EQ(GetFullPathNameA("", sizeof buf, buf, &part), 0u);
}

TEST_F(Names, FileTimes) {
  Make("C:\\time.dat", "t");
  HANDLE h = CreateFileA("C:\\time.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME set;
  // The date packs the year since 1980, the month and the day, so 19, 7 and 4. The time packs
  // hours, minutes and seconds halved, so 15 stands for 30 seconds.
  ASSERT_TRUE(DosDateTimeToFileTime((19 << 9) | (7 << 5) | 4, (13 << 11) | (45 << 5) | 15, &set));  // 1999-07-04 13:45:30
  // Null leaves a time alone; only the write time is set.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &set));
  FILETIME got, created;
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, &got));
  EXPECT_EQ(got.dwLowDateTime, set.dwLowDateTime);
  EXPECT_EQ(got.dwHighDateTime, set.dwHighDateTime);
  WORD date = 0, time = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&got, &date, &time));
  EXPECT_EQ(date, (19 << 9) | (7 << 5) | 4);
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
  CloseHandle(h);

  HANDLE r = CreateFileA("C:\\time.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Setting a time needs write access, which this handle lacks. The first handle had to be closed
  // before, since it shared nothing.
  EXPECT_FALSE(SetFileTime(r, nullptr, nullptr, &set));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(r);
}

TEST_F(Names, DosDateTimeConversions) {
  struct Case {
    // Counted in steps of 100 ns since 1601.
    uint64_t ticks;  // FILETIME
    bool ok;
    WORD date, time;
  };
  // The rows sit on both edges of what the packed year can hold, 1980 to 2107, with one second
  // outside refused. In the leap-day row, 59 days after 1 January 2000 is 29 February, and 3599
  // seconds are 00:59:59, whose odd second is packed as 29.
  const Case cases[] = {
      {119600064000000000ull, true, (0 << 9) | (1 << 5) | 1, 0},                            // 1980-01-01
      {119600063990000000ull, false, 0, 0},                                                 // 1979-12-31 23:59:59
      {125911584000000000ull, true, (20 << 9) | (1 << 5) | 1, 0},                           // 2000-01-01
      {125911584000000000ull + 59ull * 864000000000ull + 10000000ull * 3599, true,
       (20 << 9) | (2 << 5) | 29, (0 << 11) | (59 << 5) | 29},                               // 2000-02-29 00:59:59
      {159992927990000000ull, true, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2107-12-31 23:59:58
      {159992928000000000ull, false, 0, 0},                                                 // 2108-01-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    FILETIME ft{DWORD(c.ticks), DWORD(c.ticks >> 32)};
    WORD date = 0, time = 0;
    EXPECT_EQ(FileTimeToDosDateTime(&ft, &date, &time) != FALSE, c.ok);
    // A refused time gives no date to turn back.
    if (!c.ok) continue;
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
    FILETIME back;
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back));
    uint64_t backTicks = (uint64_t(back.dwHighDateTime) << 32) | back.dwLowDateTime;
    // Packing rounds down, so 00:59:59 comes back as 00:59:58, a difference of 10000000. Rounding
    // up would wrap this unsigned subtraction to a huge number and fail.
    EXPECT_LE(c.ticks - backTicks, 20000000u);  // two-second steps
  }
  FILETIME ft;
  EXPECT_FALSE(DosDateTimeToFileTime((20 << 9) | (2 << 5) | 30, 0, &ft));  // 30 February
  // Month 13 and hour 24 both fit their bit fields, so the values have to be checked and not just
  // the bits.
  EXPECT_FALSE(DosDateTimeToFileTime((20 << 9) | (13 << 5) | 1, 0, &ft));
  EXPECT_FALSE(DosDateTimeToFileTime((20 << 9) | (1 << 5) | 1, 24 << 11, &ft));
}

TEST_F(Names, SixteenBitFileFunctions) {
  HFILE f = _lcreat("C:\\old.dat", 0);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "hello world", 11), 11u);
  // The new position is returned; from 6, five of the eleven bytes are left, which is what the
  // read of 16 yields.
  EXPECT_EQ(_llseek(f, 6, FILE_BEGIN), 6);
  // Zeroed, so the five bytes read end in a NUL for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(_lread(f, buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");
  // Would land before the start of the file, at 11 - 100.
  EXPECT_EQ(_llseek(f, -100, FILE_CURRENT), HFILE_ERROR);
  EXPECT_EQ(_lclose(f), 0);
  EXPECT_EQ(_lclose(f), HFILE_ERROR);

  f = _lopen("c:/OLD.DAT", OF_READ | OF_SHARE_DENY_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  // _lwrite returns an unsigned count, so its failure is HFILE_ERROR converted to UINT.
  EXPECT_EQ(_lwrite(f, "x", 1), static_cast<UINT>(HFILE_ERROR));
  EXPECT_EQ(_lopen("C:\\old.dat", OF_WRITE), HFILE_ERROR);  // denied by the first
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  _lclose(f);
  EXPECT_EQ(_lopen("C:\\none.dat", OF_READ), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // _lcreat rewrites an existing file.
  f = _lcreat("C:\\old.dat", 0);
  // Three bytes replace eleven; if the file were not emptied, the old tail would follow "new".
  EXPECT_EQ(_lwrite(f, "new", 3), 3u);
  _lclose(f);
  EXPECT_EQ(Read("C:\\old.dat"), "new");
}

TEST_F(Names, OpenFileStyles) {
  OFSTRUCT of;
  std::memset(&of, 0, sizeof of);
  EXPECT_EQ(OpenFile("C:\\mark.dat", &of, OF_EXIST), HFILE_ERROR);
  // OpenFile puts the error into the structure as well, so callers can read it there.
  EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);

  // Also fills in the full path, which the reopening further down relies on.
  HFILE f = OpenFile("C:\\mark.dat", &of, OF_CREATE | OF_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
  EXPECT_STREQ(of.szPathName, "C:\\mark.dat");
  EXPECT_EQ(_lwrite(f, "m", 1), 1u);
  _lclose(f);

  HFILE probe = OpenFile("c:\\MARK.DAT", &of, OF_EXIST);
  EXPECT_NE(probe, HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, 0);
  char buf[4];
  // OF_EXIST answers with a value other than HFILE_ERROR, yet the file is already closed, so the
  // value is good for the test and not for reading.
  EXPECT_EQ(_lread(probe, buf, 1), static_cast<UINT>(HFILE_ERROR));  // OF_EXIST closes again

  f = OpenFile(nullptr, &of, OF_REOPEN | OF_READ);  // the name in the structure
  ASSERT_NE(f, HFILE_ERROR);
  // Four bytes are asked for and the file holds just "m".
  EXPECT_EQ(_lread(f, buf, 4), 1u);
  _lclose(f);

  // Names without a folder are found in the Windows folder.
  HANDLE h = CreateFileA("C:\\Windows\\kvsearch.ini", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(h);
  EXPECT_NE(OpenFile("kvsearch.ini", &of, OF_EXIST), HFILE_ERROR);
  // The structure names the place where the file was found, not the bare name that was given.
  EXPECT_STREQ(of.szPathName, "C:\\Windows\\kvsearch.ini");

  // Deleting leaves nothing open, and success shows as any value but HFILE_ERROR. The same call
  // again fails, as the file is gone.
  EXPECT_NE(OpenFile("C:\\mark.dat", &of, OF_DELETE), HFILE_ERROR);
  EXPECT_EQ(GetFileAttributesA("C:\\mark.dat"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(OpenFile("C:\\mark.dat", &of, OF_DELETE), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
}

}  // namespace
