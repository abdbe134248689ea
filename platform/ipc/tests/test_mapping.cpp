// File mappings on files and on the paging file, and their views.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/ipc/kvipc_control.h"
#include "platform/testing/kvtest.h"

namespace {

// The process id keeps two runs of this program apart, and the suffix keeps the tests of one run
// apart: process 1234 and "ro" give "kvtest-1234-ro". A new test needs a suffix of its own, or it
// may open another test's section.
std::string Name(const char* what) { return std::string("kvtest-") + std::to_string(getpid()) + "-" + what; }

using kv::test::Handle;

const unsigned char kZeroPage[256] = {};

// A file in the test's root with the given bytes, opened as asked.
HANDLE MakeFile(const char* path, const std::string& bytes, DWORD access) {
  // Writing needs GENERIC_WRITE, but the caller may want a handle without it, so the file is
  // filled through one handle, closed, and opened again with only the access asked for.
  // CREATE_ALWAYS empties whatever an earlier run left at the path.
  HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return f;
  DWORD written = 0;
  // An empty string leaves a file of length zero, which BadRequests needs.
  if (!bytes.empty()) WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(f);
  // Sharing both ways lets ReadBack open the same path while the test still holds this handle.
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::string ReadBack(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // One read of at most 1 MiB, cut down to the bytes received. The largest file read back here has
  // 200000 bytes; one above 1048576 would come back shortened.
  std::string out(1 << 20, '\0');
  DWORD got = 0;
  ReadFile(f, out.data(), DWORD(out.size()), &got, nullptr);
  CloseHandle(f);
  out.resize(got);
  return out;
}

TEST(FileMapping, ReadWriteViewChangesTheFileAndOutlivesItsHandles) {
  Handle file(MakeFile("C:\\map1.bin", "hello world", GENERIC_READ | GENERIC_WRITE));
  ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
  // A plain HANDLE, because the mapping is closed by hand halfway through, while the view is still
  // in use.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(kv::MappingSize(mapping), 11u);  // size 0 = the file's size
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  void* base = nullptr;
  size_t size = 0;
  // An address in the middle of the view must lead back to its start, and the size is the 11
  // mapped bytes, not a whole page.
  ASSERT_TRUE(kv::QueryView(view + 5, &base, &size));
  EXPECT_EQ(base, view);
  EXPECT_EQ(size, 11u);
  // The view stays usable after both handles are closed.
  CloseHandle(mapping);
  CloseHandle(file.h);
  // The handle was closed by hand, so the wrapper must not keep the old value.
  file.h = nullptr;
  std::memcpy(view, "HELLO", 5);
  // Length 0 means from the address to the end of the view.
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The file is opened anew by path, so this sees what reached the file itself. Five bytes were
  // overwritten, and the rest of "hello world" is unchanged.
  EXPECT_EQ(ReadBack("C:\\map1.bin"), "HELLO world");
  EXPECT_FALSE(kv::QueryView(view, nullptr, nullptr));
  // The first unmap forgot the address, so a second one is an error and not a silent success.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST(FileMapping, ASizeAboveTheFileGrowsItForReadWriteOnly) {
  Handle file(MakeFile("C:\\map2.bin", "abc", GENERIC_READ | GENERIC_WRITE));
  // The 3-byte file must have its new length as soon as the mapping exists, before any view is
  // made.
  Handle mapping(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 200000, nullptr));
  ASSERT_NE(mapping.h, nullptr);
  EXPECT_EQ(GetFileSize(file, nullptr), 200000u);
  // A part of it at an offset of the allocation granularity.
  char* part = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 65536, 100));
  ASSERT_NE(part, nullptr);
  part[0] = 'Z';
  UnmapViewOfFile(part);
  // The first byte of a view at offset 65536 is byte 65536 of the file, so the offset was honoured
  // and not just accepted.
  EXPECT_EQ(ReadBack("C:\\map2.bin")[65536], 'Z');

  Handle small(MakeFile("C:\\map3.bin", "abc", GENERIC_READ | GENERIC_WRITE));
  // Neither protection allows changes to the file, so a size of 100 over 3 bytes cannot be met by
  // growing it. The request must fail and leave the length at 3.
  for (DWORD protect : {PAGE_READONLY, PAGE_WRITECOPY}) {
    EXPECT_EQ(CreateFileMappingA(small, nullptr, protect, 0, 100, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(GetFileSize(small, nullptr), 3u);
}

TEST(FileMapping, CopyViewsArePrivateAndReadOnlyFilesStayUnchanged) {
  Handle file(MakeFile("C:\\map4.bin", "original", GENERIC_READ));
  // A read-only file cannot back a read-write mapping.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  for (DWORD protect : {PAGE_READONLY, PAGE_WRITECOPY}) {
    Handle mapping(CreateFileMappingA(file, nullptr, protect, 0, 0, nullptr));
    ASSERT_NE(mapping.h, nullptr);
    // Copy-on-write protection allows private changes only, so a shared writable view is refused
    // for it just as for a read-only mapping.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    char* copy = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    // Written before the reading view is mapped: had the change reached the file's shared pages,
    // that view would start with 'X'.
    copy[0] = 'X';
    const char* read = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read[0], 'o');
    EXPECT_EQ(copy[0], 'X');
    UnmapViewOfFile(copy);
    UnmapViewOfFile(read);
  }
  EXPECT_EQ(ReadBack("C:\\map4.bin"), "original");
}

// VirtualUnlock of pages that are not locked takes a shared view's pages
// out of the process (the section keeps the bytes, a touch brings them
// back) and leaves alone what has nowhere else to live: a copy-on-write
// view's changed pages and private memory.
TEST(FileMapping, UnlockedPagesOfSharedViewsLeaveAndComeBack) {
  // 40 pages of 4 KiB, used in three parts: pages 0 to 9 and 30 to 39 stay untouched by the
  // unlock, and pages 10 to 29 are its target.
  constexpr size_t kBytes = 40 * 4096;
  std::string bytes(kBytes, '\0');
  // i * 7 alone repeats every 256 bytes and would make all pages equal. Adding the page number
  // tells them apart: page 0 starts with 0 and page 1 with 1, since 28672 + 1 is 1 modulo 256. A
  // page that came back from the wrong offset would show.
  for (size_t i = 0; i < kBytes; ++i) bytes[i] = char(i * 7 + i / 4096);
  Handle file(MakeFile("C:\\unlock.bin", bytes, GENERIC_READ | GENERIC_WRITE));
  ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
  Handle onFile(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr));
  Handle onPaging(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(kBytes), nullptr));
  ASSERT_TRUE(onFile.h && onPaging.h);
  // The three views of the file share one mapping. The read-write case writes the bytes the file
  // already has, so the later cases find the same content.
  struct Case {
    const char* what;
    HANDLE mapping;
    DWORD access;  // 0: private memory
    bool leaves;
  } cases[] = {
      {"shared read-write view of a file", onFile, FILE_MAP_WRITE, true},
      {"shared read-only view of a file", onFile, FILE_MAP_READ, true},
      {"copy-on-write view of a file", onFile, FILE_MAP_COPY, false},
      {"view of a paging-file section", onPaging, FILE_MAP_ALL_ACCESS, true},
      {"private memory", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    void* block = nullptr;
    // block is set only for private memory. It stays null for views, and the end of the loop uses
    // that to choose between GlobalFree and UnmapViewOfFile.
    auto* p = static_cast<char*>(c.access ? MapViewOfFile(c.mapping, c.access, 0, 0, 0)
                                          : (block = GlobalAlloc(GPTR, kBytes)));
    ASSERT_NE(p, nullptr) << c.what;
    if (c.access != FILE_MAP_READ) std::memcpy(p, bytes.data(), kBytes);  // changed: for the copy, its own pages
    // Copying the range reads every byte and so brings in every page, also those of the read-only
    // view that nothing wrote. The check that all pages are present depends on it.
    const std::string before(p, kBytes);
    const auto all = kv::test::PagesPresent(p, kBytes);
    ASSERT_EQ(all.first, all.second) << c.what;
    // Pages 10 to 29: every page that holds a byte of the range.
    SetLastError(0);
    // The range starts 100 bytes into page 10 and is 19 pages long, so it ends 100 bytes into page
    // 29 and touches 20 pages. The call reports failure because nothing was locked, yet the pages
    // of a shared view leave all the same.
    EXPECT_FALSE(VirtualUnlock(p + 10 * 4096 + 100, 19 * 4096));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED)) << c.what;
    // Counted before the contents are compared, because that comparison reads the pages and would
    // bring them back.
    const auto range = kv::test::PagesPresent(p + 10 * 4096, 20 * 4096);
    EXPECT_EQ(range.first, c.leaves ? 0u : range.second) << c.what;
    if (c.leaves) {
      // The rest stay (the kernel may map the neighbours of a fault back in
      // with it, but nothing touched them).
      EXPECT_EQ(kv::test::PagesPresent(p, 10 * 4096).first, 10u) << c.what;
      EXPECT_EQ(kv::test::PagesPresent(p + 30 * 4096, 10 * 4096).first, 10u) << c.what;
    }
    // For shared views this faults the missing pages back in with their old bytes. For the copy
    // and for private memory it shows that no changed page was thrown away.
    EXPECT_EQ(std::string(p, kBytes), before) << c.what;
    // A range past the view's end stops at it.
    EXPECT_FALSE(VirtualUnlock(p + kBytes - 10, 1 << 20));
    EXPECT_EQ(std::string(p, kBytes), before) << c.what;
    if (block) GlobalFree(block);
    else UnmapViewOfFile(p);
  }
  // An address that belongs to no view gets the same error as pages that are not locked.
  EXPECT_FALSE(VirtualUnlock(nullptr, 4096));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
}

TEST(FileMapping, BadRequests) {
  Handle empty(MakeFile("C:\\empty.bin", "", GENERIC_READ | GENERIC_WRITE));
  // Size 0 takes the file's length, which is 0 here, and a mapping cannot be empty.
  EXPECT_EQ(CreateFileMappingA(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
  // Null does not mean the paging file; only INVALID_HANDLE_VALUE does, as in the next request.
  EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 10, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Without a file there is no length to take, so a size of 0 has no meaning.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40 /* execute */, 0, 10, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // 70000 is 65536 + 4464, so offset 65536 is a valid start with 4464 bytes behind it, and the
  // next multiple, 131072, lies past the end.
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 70000, nullptr));
  ASSERT_NE(mapping.h, nullptr);
  // In order: an offset that is a multiple of the page but not of 65536; one byte more than the
  // section; 4465 bytes where 4464 remain; and a start past the end, which fails even when the
  // size is left open.
  struct Case {
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {4096, 10, ERROR_MAPPED_ALIGNMENT},
      {0, 70001, ERROR_ACCESS_DENIED},
      {65536, 70000 - 65536 + 1, ERROR_ACCESS_DENIED},
      {131072, 0, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, c.offset, c.bytes), nullptr) << c.offset;
    EXPECT_EQ(GetLastError(), c.error) << c.offset;
  }
  // An access of 0 asks for no kind of view and gets none.
  EXPECT_EQ(MapViewOfFile(mapping, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(empty, FILE_MAP_READ, 0, 0, 0), nullptr);  // a file is not a mapping
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The last part, to the end.
  void* tail = MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0);
  ASSERT_NE(tail, nullptr);
  size_t size = 0;
  kv::QueryView(tail, nullptr, &size);
  // Size 0 ran to the section's end, 4464 bytes, and was not rounded up to two pages.
  EXPECT_EQ(size, 70000u - 65536u);
  UnmapViewOfFile(tail);
}

// ---- Paging-file mappings ----

TEST(PagingFileMapping, UnnamedIsZeroFilledAndPrivateToItsViews) {
  // 5000 bytes reach into a second page, so the last byte, 4999, is not on the page where the
  // section starts.
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, nullptr));
  ASSERT_NE(mapping.h, nullptr);
  auto* a = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* b = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 5000));
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(a[i], 0);
  a[4999] = 7;
  EXPECT_EQ(b[4999], 7);  // two views of one section
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
}

TEST(PagingFileMapping, NamedIsSharedAndReportsItsCreatorsSize) {
  std::string name = Name("section");
  // A value no call here sets, so the check for ERROR_SUCCESS shows that creating the section
  // resets the error. Callers rely on that to tell a new section from ERROR_ALREADY_EXISTS.
  SetLastError(99);
  Handle created(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 60, name.c_str()));
  ASSERT_NE(created.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Creating again opens it, whatever size is asked for.
  Handle again(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()));
  ASSERT_NE(again.h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(kv::MappingSize(again), 60u);
  // Opening passes no size, so the 60 bytes reported below can come only from the section itself.
  Handle opened(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
  ASSERT_NE(opened.h, nullptr);
  EXPECT_EQ(kv::MappingSize(opened), 60u);

  auto* writer = static_cast<DWORD*>(MapViewOfFile(created, FILE_MAP_WRITE, 0, 0, 0));
  auto* reader = static_cast<const DWORD*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(writer && reader);
  // 60 bytes are 15 words, so index 14 is the last one, at bytes 56 to 59.
  EXPECT_EQ(reader[14], 0u);
  writer[14] = 0xCAFE;
  EXPECT_EQ(reader[14], 0xCAFEu);
  size_t size = 0;
  ASSERT_TRUE(kv::QueryView(reader, nullptr, &size));
  EXPECT_EQ(size, 60u);
  // A handle opened for reading gives no writable view.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  UnmapViewOfFile(writer);
  UnmapViewOfFile(reader);
}

TEST(PagingFileMapping, AViewKeepsANamedSectionAlive) {
  std::string name = Name("alive");
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  view[0] = 5;
  // From here the view alone holds the section, and its name must still be found.
  CloseHandle(mapping);
  Handle opened(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
  ASSERT_NE(opened.h, nullptr);
  auto* again = static_cast<const DWORD*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(again[0], 5u);
  UnmapViewOfFile(again);
  UnmapViewOfFile(view);
  // Both views are gone by now, so this handle is the last holder and closing it must remove the
  // name.
  CloseHandle(opened.h);
  opened.h = nullptr;
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PagingFileMapping, ReadOnlySectionsRefuseWriters) {
  std::string name = Name("ro");
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 16, name.c_str()));
  ASSERT_NE(mapping.h, nullptr);
  // The protection belongs to the section, so a writer is refused when opening by name, and the
  // creator's own handle is refused when mapping.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);
}

// A job posts a section per page and keeps them all open: that must not
// take a descriptor each.
TEST(PagingFileMapping, ManyNamedSectionsNeedNoDescriptorEach) {
  int open = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++open;
    closedir(d);
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Leaves about 40 spare descriptors for 300 sections, so keeping one for each would run out
  // early. Only the soft limit is lowered, which lets the process raise it again afterwards.
  low.rlim_cur = static_cast<rlim_t>(open + 40);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<HANDLE> sections;
  std::vector<DWORD*> views;
  for (int i = 0; i < 300; ++i) {
    std::string name = Name("page") + std::to_string(i);
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 268, name.c_str());
    // Failures leave the loop instead of ending the test, so the limit is put back first. The
    // count of sections then reports what went wrong.
    if (!h) break;
    auto* view = static_cast<DWORD*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    if (!view) {
      CloseHandle(h);
      break;
    }
    view[0] = static_cast<DWORD>(i);
    sections.push_back(h);
    views.push_back(view);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(sections.size(), 300u);
  for (size_t i = 0; i < views.size(); ++i) {
    // Each view still holds its own index, so no two names led to the same section.
    EXPECT_EQ(views[i][0], i);
    UnmapViewOfFile(views[i]);
    CloseHandle(sections[i]);
  }
}

// The loader maps modules without the race checker seeing it. A view of a
// few bytes holds a whole page; once it is unmapped, the module the loader
// puts at that address next must not look written by the view's writer.
TEST(PagingFileMapping, AnUnmappedViewLeavesNothingOfItsPagesBehind) {
  std::atomic<const unsigned char*> handed{nullptr};
  std::atomic<int> seen{-1};
  // The thread starts before the view is written and gets the address through relaxed atomics, so
  // nothing orders the writer's memset before this read. Stronger ordering would hide a leftover
  // record of that write from the race checker.
  std::thread reader([&] {
    const unsigned char* p = nullptr;
    while (!(p = handed.load(std::memory_order_relaxed))) std::this_thread::yield();
    // Offset 160 lies inside the 268 bytes that the view's writer fills.
    seen.store(p[0xA0], std::memory_order_relaxed);
  });
  Handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 268, nullptr));
  ASSERT_NE(mapping.h, nullptr);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::memset(view, 0x5A, 268);
  ASSERT_TRUE(UnmapViewOfFile(view));
  // What the loader does: a mapping at the same address, made past the
  // checker.
  const long page = sysconf(_SC_PAGESIZE);
  // The direct system call goes past the checker's own mmap hook. MAP_FIXED_NOREPLACE makes it
  // fail, not overwrite, if something else has taken the address since the unmap.
  void* module = reinterpret_cast<void*>(syscall(SYS_mmap, view, page, PROT_READ,
                                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
  const bool reused = module == view;
  // The reader spins until it gets a non-null pointer, so it must be handed one even when the
  // address could not be had again. Both pages read as zero.
  handed.store(reused ? static_cast<const unsigned char*>(module) : &kZeroPage[0], std::memory_order_relaxed);
  reader.join();
  EXPECT_EQ(seen.load(), 0);
  if (reused) ::munmap(module, size_t(page));
}

TEST(PagingFileMapping, NamedFileMappingsAreNotSupported) {
  Handle file(MakeFile("C:\\named.bin", "data", GENERIC_READ | GENERIC_WRITE));
  // The same call without a name works on a file, and names work on paging-file sections; the
  // combination is refused with an error of its own.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, Name("filemap").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
