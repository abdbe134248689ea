// File handles: dispositions, sharing, reading and writing, positions,
// deletion, attributes and error codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files/kvdatafile.h"
#include "platform/files/kvfiles.h"
#include "platform/files/kvfiles_control.h"
#include "platform/files/kvpath.h"
#include "platform/testing/kvtest.h"

namespace {

// Drives the Win32 file calls on a drive C: that lies in a native folder under root_, so a test
// can act through the API and check the outcome with POSIX calls such as stat, or the other way
// round. Make writes a file and closes it, Read opens it afresh and returns its bytes, and Exists
// asks for its attributes. The larger tests loop over a table of rows and name the row in a trace.
// The last error is shared by successive calls, so it is read before another file call can replace
// it. Handles are closed before Make or Read touches the same file, because Make shares nothing
// and Read shares reading alone.
class Files : public ::testing::Test {
 protected:
  // Creates a file holding `content`.
  static void Make(const char* path, const std::string& content) {
    // Share mode 0 makes this fail while another handle is open on the file, so tests call Make
    // before they open. CREATE_ALWAYS lets a test call it again to replace the content.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed ASSERT returns from Make alone, and the calling test runs on. The macro also needs
    // a function returning void, which is why Make has no result.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr));
    ASSERT_EQ(written, content.size());
    ASSERT_TRUE(CloseHandle(h));
  }
  // Returns the content as a string. A failed open comes back as text such as "<error 32>", so a
  // comparison in the caller fails and shows the code.
  static std::string Read(const char* path) {
    // Sharing only reading means this is refused while a handle with write access is still open on
    // the file.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    // One read of at most 4096 bytes: longer content would come back cut off, so test files read
    // this way stay below that.
    std::string out(4096, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr));
    CloseHandle(h);
    // Drops the unused zero bytes; without this a three-byte file would compare as 4096 bytes.
    out.resize(got);
    return out;
  }
  // True for a folder as well as a file, since any attributes at all count.
  static bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

  // Built anew for each test, because gtest makes a new fixture object per test. Tests may
  // therefore use CREATE_NEW without clearing up first.
  kv::test::FreshRoot root_;
};

// The error is checked on success too: an open that finds a file may succeed and still report
// ERROR_ALREADY_EXISTS.
struct DispositionCase {
  DWORD disposition;
  const char* before;  // the file's content before (null: no file)
  bool opens;        // CreateFile succeeds
  DWORD error;       // last error after the call
  const char* after; // content afterwards ("-" : no file)
};

TEST_F(Files, CreationDispositions) {
  // CREATE_ALWAYS and OPEN_ALWAYS both report ERROR_ALREADY_EXISTS over "old", but the first
  // leaves "" and the second leaves "old". The values 0 and 6 lie just outside the valid range 1
  // to 5 and must leave the file as it was.
  const DispositionCase cases[] = {
      {CREATE_NEW, nullptr, true, 0, ""},
      {CREATE_NEW, "old", false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, nullptr, true, 0, ""},
      {CREATE_ALWAYS, "old", true, ERROR_ALREADY_EXISTS, ""},
      {CREATE_ALWAYS, "", true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, nullptr, false, ERROR_FILE_NOT_FOUND, "-"},
      {OPEN_EXISTING, "old", true, 0, "old"},
      {OPEN_ALWAYS, nullptr, true, 0, ""},
      {OPEN_ALWAYS, "old", true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, nullptr, false, ERROR_FILE_NOT_FOUND, "-"},
      {TRUNCATE_EXISTING, "old", true, 0, ""},
      {TRUNCATE_EXISTING, "", true, 0, ""},
      {0, "old", false, ERROR_INVALID_PARAMETER, "old"},
      {6, nullptr, false, ERROR_INVALID_PARAMETER, "-"},
  };
  const char* path = "C:\\disp.dat";
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " before "
                                    << (c.before ? '"' + std::string(c.before) + '"' : "none"));
    // Clears what the row before left. The result is ignored, since there may be no file.
    DeleteFileA(path);
    // An empty string is not null: it makes a file of zero bytes, which the rows tell apart from
    // having no file.
    if (c.before) Make(path, c.before);
    // A value no row expects. Rows that expect 0 thus show that a successful call resets the last
    // error rather than leaving it alone.
    SetLastError(12345);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // Must come before CloseHandle and the helpers, which may set the last error themselves.
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Runs after the close, as the handle shared nothing and Read would be refused. Exists goes
    // first so that a missing file gives "-" and not an error text.
    EXPECT_EQ(Exists(path) ? Read(path) : std::string("-"), c.after);
  }
}

// Truncating renews the write time, of an empty file too (which is not cut,
// there being nothing to cut), and a read-only creation makes the file
// read-only either way.
TEST_F(Files, TruncatingDispositionsRenewTheWriteTime) {
  struct Case {
    DWORD disposition;
    const char* before;
    // Passed on to CreateFileA. The same value decides whether the native write permission is
    // expected to be gone afterwards.
    DWORD attributes;
  };
  const Case cases[] = {
      {CREATE_ALWAYS, "old", 0},
      {CREATE_ALWAYS, "", 0},
      {CREATE_ALWAYS, "", FILE_ATTRIBUTE_READONLY},
      {CREATE_ALWAYS, "old", FILE_ATTRIBUTE_READONLY},
      {TRUNCATE_EXISTING, "old", 0},
      {TRUNCATE_EXISTING, "", 0},
  };
  const char* path = "C:\\times.dat";
  // The same file seen natively: drive C: is the folder "c" under the root.
  const std::string native = root_.path() + "/c/times.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " before \"" << c.before << "\" attributes "
                                    << c.attributes);
    ::chmod(native.c_str(), 0644);
    // The mode is restored before this call because a read-only file from the row before could not
    // be deleted.
    DeleteFileA(path);
    Make(path, c.before);
    // A write time a day back.
    struct stat st;
    ASSERT_EQ(::stat(native.c_str(), &st), 0);
    // utimensat takes the access time first and the write time second. The access time is kept,
    // and the write time goes back 86400 seconds, one day.
    const timespec old[2] = {st.st_atim, {st.st_mtim.tv_sec - 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), old, 0), 0);
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, c.disposition, c.attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    ASSERT_EQ(::stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A renewed time lies about 86400 seconds after the old one. The limit of 86000 leaves 400
    // seconds of slack, while an unchanged time gives a difference of 0 and fails.
    EXPECT_GT(st.st_mtim.tv_sec, old[1].tv_sec + 86000);
    // The read-only attribute appears natively as a missing owner write bit, so the two sides must
    // agree in both directions.
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, c.attributes == FILE_ATTRIBUTE_READONLY);
  }
  ::chmod(native.c_str(), 0644);
}

// Read access alone is refused as a bad parameter, not as denied access, and the refusal must come
// before anything is cut.
TEST_F(Files, TruncateExistingNeedsWriteAccess) {
  Make("C:\\t.dat", "abc");
  EXPECT_EQ(CreateFileA("C:\\t.dat", GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Read("C:\\t.dat"), "abc");
}

TEST_F(Files, OneFileWhateverTheSeparatorsAndCase) {
  // Make creates no folders, so this relies on Windows\Temp being there in a new root.
  Make("C:\\Windows\\Temp\\X.TMP", "payload");
  EXPECT_EQ(Read("c:/windows/temp/x.tmp"), "payload");
  EXPECT_EQ(Read("C:\\WINDOWS\\Temp/X.tmp"), "payload");
  // Re-creating under another case rewrites the same file.
  Make("c:/windows/temp/x.tmp", "second");
  EXPECT_EQ(Read("C:\\Windows\\Temp\\X.TMP"), "second");
  struct stat st;
  // The file keeps the spelling X.TMP it was first made with. On a case-sensitive native file
  // system, finding x.tmp here would mean that the second Make had created a second file.
  EXPECT_EQ(::stat((root_.path() + "/c/Windows/Temp/x.tmp").c_str(), &st), -1);
}

// Two opens of one file, in order. The first must succeed in every row; the flag speaks of the
// second.
struct ShareCase {
  DWORD access1, share1, access2, share2;
  bool second;  // the second open succeeds
};

TEST_F(Files, SharingModesBetweenHandles) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
  // Both directions are checked: the second access must be shared by the first open, and the first
  // access by the second. In {W, SR | SW, R, SR} the reading is shared by the writer, but the
  // reader does not share the writing already going on, so it is refused.
  const ShareCase cases[] = {
      {R, 0, R, SR, false},          // first shares nothing
      {R, SR, R, SR, true},
      {R, SR, W, SR | SW, false},    // first does not share writing
      {R, SR | SW, W, SR | SW, true},
      {W, SR | SW, R, SR, false},    // second does not let the writer on
      {RW, SR | SW, RW, SR | SW, true},
      {0, 0, RW, 0, true},           // attribute-only opens conflict with nothing
      {R, SR | SW | SD, DELETE, SR | SW | SD, true},
      {R, SR | SW, DELETE, SR | SW | SD, false},
  };
  Make("C:\\share.dat", "x");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    HANDLE a = CreateFileA("C:\\share.dat", c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Spelled differently on purpose: the conflict must be found by the file and not by the text
    // of its path.
    HANDLE b = CreateFileA("c:/SHARE.DAT", c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second);
    if (b == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    else CloseHandle(b);
    // Closed within the loop, as a handle left open would clash with the next row's first open.
    CloseHandle(a);
  }
}

TEST_F(Files, SharingViolationLeavesTheFileUntouched) {
  Make("C:\\keep.dat", "keep");
  HANDLE a = CreateFileA("C:\\keep.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS would empty the file, so the sharing check has to come before the truncation.
  // The later Read of "keep" shows that it does.
  EXPECT_EQ(CreateFileA("C:\\keep.dat", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Deleting counts as an access of its own, and the open handle does not share it.
  EXPECT_FALSE(DeleteFileA("C:\\keep.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(a);
  EXPECT_EQ(Read("C:\\keep.dat"), "keep");
  EXPECT_TRUE(DeleteFileA("C:\\keep.dat"));
}

TEST_F(Files, ReadWriteAndFilePointer) {
  HANDLE h = CreateFileA("C:\\rw.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Moving by 0 from the current position is the way to ask for it: ten bytes written put it at
  // 10.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "234");
  // Four before the end of ten bytes is 6, so the next read asks for 16 bytes and gets the four
  // that remain.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // short read at the end
  EXPECT_EQ(std::string(buf, n), "6789");
  // The end of the file is not an error: the call succeeds and reports 0 bytes, which callers use
  // to stop.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing
  EXPECT_EQ(n, 0u);

  // A seek before the start fails and leaves the position.
  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // The refused seek went to 10 - 11 = -1. The position is still 10, where the last read ended.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);
  // 7 is none of the three move methods, which are 0, 1 and 2.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Positions past 4 GiB need the high part.
  LONG high = 1;
  // High part 1 and low part 5 make the position 0x100000005, which is 4294967301. The low half is
  // returned and the high half comes back through the pointer.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  // Zeroed so that the 1 found afterwards must have been written by the call.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 5u);
  EXPECT_EQ(high, 1);
  // Without a high pointer this position cannot be reported in 32 bits, so the call fails rather
  // than returning a bare 5.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  high = 0;  // position 0xFFFFFFFF: told from failure by the error 0
  SetLastError(77);
  // With a high pointer the low part is an unsigned half, so -1 with high 0 means 4294967295. Its
  // low half equals INVALID_SET_FILE_POINTER, and a last error of 0 is what marks success; the 77
  // set before shows that the call clears it.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 0u);
  high = -1;
  // Both halves at -1 form the 64-bit value -1, a real negative seek. The caller's high part must
  // be left unchanged.
  EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(high, -1);

  // SetEndOfFile cuts (or extends) the file at the position.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // The file held ten bytes and the position is 4, so the bytes from "4" on are cut. The earlier
  // seeks beyond 4 GiB did not by themselves lengthen it.
  ASSERT_TRUE(SetEndOfFile(h));
  // A value that must be overwritten: the call has to store the zero high half, not skip it.
  DWORD sizeHigh = 99;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 4u);
  EXPECT_EQ(sizeHigh, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(Read("C:\\rw.dat"), "0123");
}

TEST_F(Files, AccessRightsOfTheHandle) {
  Make("C:\\acc.dat", "abc");
  char buf[4];
  // Not zero, so that the check after the refused write shows the count being reset even on
  // failure.
  DWORD n = 7;
  // Both opens share reading and writing; otherwise the second would fail for sharing and the
  // access checks would not be reached.
  HANDLE r = CreateFileA("C:\\acc.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  HANDLE w = CreateFileA("C:\\acc.dat", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(w, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  OVERLAPPED ov{};
  // This handle may read, so the failure comes from the OVERLAPPED pointer: such requests are
  // refused as a bad parameter.
  EXPECT_FALSE(ReadFile(r, buf, 1, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The access is reported in the generic form it was asked for, not broken down into single
  // rights.
  EXPECT_EQ(kv::FileHandleAccess(r), GENERIC_READ);
  EXPECT_EQ(kv::FileHandleAccess(w), GENERIC_WRITE);
  EXPECT_GE(kv::NativeFd(r), 0);
  CloseHandle(r);
  CloseHandle(w);
  // After the close the old value leads to no descriptor, and reading through it reports a bad
  // handle rather than denied access.
  EXPECT_EQ(kv::NativeFd(r), -1);
  EXPECT_FALSE(ReadFile(r, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

struct OpenErrorCase {
  // May be null, which the trace prints as "(null)".
  const char* path;
  DWORD disposition;
  DWORD error;
};

TEST_F(Files, ErrorCodesOfOpening) {
  Make("C:\\plain.dat", "x");
  // A missing last name gives ERROR_FILE_NOT_FOUND, a missing folder on the way
  // ERROR_PATH_NOT_FOUND. A plain file used as a folder counts as a missing path too. An existing
  // folder is denied when opened but reported as existing under CREATE_NEW.
  const OpenErrorCase cases[] = {
      {"C:\\missing.dat", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"C:\\nofolder\\x.dat", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"C:\\nofolder\\x.dat", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"C:\\plain.dat\\x.dat", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"C:\\Windows", OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"C:\\Windows", CREATE_NEW, ERROR_FILE_EXISTS},
      {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {nullptr, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const OpenErrorCase& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(CreateFileA(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Files, DeleteOnCloseAndDeleteWhileShared) {
  HANDLE h = CreateFileA("C:\\doc.tmp", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Others must share deletion with a delete-on-close handle.
  EXPECT_EQ(CreateFileA("C:\\doc.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The mark for deletion takes effect at the close, so the name is still there now.
  EXPECT_TRUE(Exists("C:\\doc.tmp"));
  CloseHandle(h);
  EXPECT_FALSE(Exists("C:\\doc.tmp"));

  // A file open with FILE_SHARE_DELETE can be deleted; the handle still reads.
  Make("C:\\del.dat", "still here");
  h = CreateFileA("C:\\del.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                  nullptr);
  // Unlike with the delete-on-close handle, the name goes at once, although a handle is still
  // open.
  ASSERT_TRUE(DeleteFileA("C:\\DEL.DAT"));
  EXPECT_FALSE(Exists("C:\\del.dat"));
  char buf[16];
  DWORD n = 0;
  // The data outlives the name for as long as the handle is open.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "still here");
  CloseHandle(h);

  EXPECT_FALSE(DeleteFileA("C:\\del.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("C:\\nofolder\\del.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder is refused with denied access, not as missing.
  EXPECT_FALSE(DeleteFileA("C:\\Windows"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Files, ReadOnlyAttribute) {
  HANDLE h = CreateFileA("C:\\ro.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "ro", 2, &n, nullptr));  // the creating handle may write
  CloseHandle(h);
  // Masked, as other attribute bits may be set along with this one.
  EXPECT_EQ(GetFileAttributesA("C:\\ro.dat") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CreateFileA("C:\\ro.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The attribute guards against deletion as well as writing, and it has to be cleared first.
  EXPECT_FALSE(DeleteFileA("C:\\ro.dat"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Read("C:\\ro.dat"), "ro");

  ASSERT_TRUE(SetFileAttributesA("C:\\ro.dat", FILE_ATTRIBUTE_NORMAL));
  // FILE_ATTRIBUTE_NORMAL means "nothing special" when set. The file then reads back as ARCHIVE,
  // the plain state of a file here.
  EXPECT_EQ(GetFileAttributesA("C:\\ro.dat"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileA("C:\\ro.dat"));
  EXPECT_EQ(GetFileAttributesA("C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA("C:\\ro.dat"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetFileAttributesA("C:\\none\\ro.dat", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, DuplicatedFileHandleSharesThePosition) {
  Make("C:\\dup.dat", "abcdef");
  HANDLE h = CreateFileA("C:\\dup.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The value -1 is the pseudo-handle of the current process, used as both source and target.
  HANDLE self = reinterpret_cast<HANDLE>(intptr_t(-1));
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  char c = 0;
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  ASSERT_TRUE(CloseHandle(h));
  // The first handle read "a" and is closed. The copy goes on with "b", so the position belongs to
  // the open and not to the handle value.
  ASSERT_TRUE(ReadFile(copy, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'b');
  // The sharing of the open lives as long as a handle does.
  EXPECT_EQ(CreateFileA("C:\\dup.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The last handle releases the open, which shared nothing. Before this, even the reading inside
  // Read would have been refused.
  ASSERT_TRUE(CloseHandle(copy));
  EXPECT_EQ(Read("C:\\dup.dat"), "abcdef");
}

TEST_F(Files, WideNames) {
  // A 16-bit string holding U+00E9. The narrow call below names the same file with the UTF-8 bytes
  // C3 A9, so both families must agree on that encoding.
  const WCHAR name[] = u"C:\\wide-\u00e9.dat";
  HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_NE(GetFileAttributesA("C:\\wide-\xc3\xa9.dat"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW(name));
}

// Opening a pipe waits for nothing: one that nobody reads fails at once, one
// that nobody writes opens and reads its end at once. A helper opens the
// other end only if an open is still waiting after a long while, so that a
// fault shows as a failure rather than a hang.
TEST_F(Files, PipesAreOpenedWithoutWaiting) {
  const std::string native = kv::MapPath("C:\\pipe");
  ASSERT_EQ(::mkfifo(native.c_str(), 0600), 0);
  // Shared by both threads, hence atomic: done tells the helper to stop, and helped tells the test
  // that the helper had to step in.
  std::atomic<bool> done{false}, helped{false};
  std::thread helper([&] {
    // 400 waits of 50 ms give about 20 seconds, cut short soon after done is set.
    for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    helped = true;
    while (!done) {
      // Opening the reading end without blocking succeeds at once and lets the writing end open
      // too, which frees an open waiting on either. The loop repeats this because the test makes
      // two opens, one after the other.
      int r = ::open(native.c_str(), O_RDONLY | O_NONBLOCK), w = ::open(native.c_str(), O_WRONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (r >= 0) ::close(r);
      if (w >= 0) ::close(w);
    }
  });
  HANDLE w = CreateFileA("C:\\pipe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Saved now, since the next CreateFileA may replace the last error.
  const DWORD writeError = GetLastError();
  HANDLE r = CreateFileA("C:\\pipe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Must be set before the join: the helper's second loop ends on nothing else.
  done = true;
  helper.join();
  EXPECT_FALSE(helped) << "an open waited on the pipe";
  // If the helper opened the pipe, the outcomes below would depend on it and say nothing about the
  // calls.
  if (!helped) {
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writeError, DWORD(ERROR_NOT_READY));
    ASSERT_NE(r, INVALID_HANDLE_VALUE) << GetLastError();
    char c;
    // Starts at 1, so the 0 must come from the read.
    DWORD got = 1;
    EXPECT_TRUE(ReadFile(r, &c, 1, &got, nullptr));
    EXPECT_EQ(got, 0u);
  }
  if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  if (r != INVALID_HANDLE_VALUE) CloseHandle(r);
}

// Data files are plain files: a folder, a pipe, a device and (when asked) a
// link are refused at once, each in its words.
TEST_F(Files, DataFilesArePlainFiles) {
  // The native root itself: the pipe and the link are made there, beside the folder "c" in which
  // C:\plain.txt lies.
  const std::string root = kv::RootPath();
  Make("C:\\plain.txt", "text");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((root + "/c/plain.txt").c_str(), (root + "/link").c_str()), 0);
  struct Case {
    std::string path;
    int flags;
    int error;  // 0: opens
    // A part of the expected message, looked for with find, so the full text may say more.
    const char* words;
  };
  // The link opens unless O_NOFOLLOW is given. The pipe is refused for writing with EINVAL as
  // well, although it has no reader, because its kind decides and not its state.
  const Case cases[] = {
      {root + "/c/plain.txt", O_RDONLY, 0, ""},
      {root + "/link", O_RDONLY, 0, ""},
      {root + "/link", O_RDONLY | O_NOFOLLOW, ELOOP, "is a link"},
      {root + "/c", O_RDONLY, EISDIR, "is a folder"},
      {root + "/c", O_WRONLY | O_APPEND, EISDIR, "is a folder"},
      {root + "/fifo", O_RDONLY, EINVAL, "not a plain file"},
      {root + "/fifo", O_WRONLY | O_APPEND | O_CREAT, EINVAL, "not a plain file"},
      {"/dev/null", O_RDONLY, EINVAL, "not a plain file"},
      {"/dev/zero", O_WRONLY, EINVAL, "not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
    errno = 0;
    const int fd = kv::OpenDataFile(c.path, c.flags);
    // Taken before any other call can change errno, and ignored on success, when errno means
    // nothing.
    const int error = fd < 0 ? errno : 0;
    EXPECT_EQ(error, c.error);
    if (c.error) {
      EXPECT_NE(kv::DataFileProblem(error).find(c.words), std::string::npos) << kv::DataFileProblem(error);
    }
    if (fd >= 0) {
      // The caller must get an ordinary blocking descriptor, whatever flags were used to open
      // without waiting.
      EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
      ::close(fd);
    }
  }
}

}  // namespace
