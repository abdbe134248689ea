// The files of a watermark record: thumbnail files that are sound, cut or
// damaged, and the source stamp that tells a stale thumbnail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/wmfile/kvwmfile.h"
#include "platform/base/kvendian.h"

namespace {

// CREATE_ALWAYS empties an existing file, so cases can reuse one path without bytes left from a
// longer one before.
void WriteWinFile(const char* path, const std::vector<BYTE>& bytes) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  CloseHandle(h);
}

// A thumbnail file: the 14-byte header with its fields as given, then `dib`
// bytes counting up.
std::vector<BYTE> Thumbnail(const char* magic, DWORD fileSize, DWORD offset, size_t dib) {
  // The vector starts zeroed, so the header bytes that are not set below stay 0.
  std::vector<BYTE> b(14 + dib);
  b[0] = static_cast<BYTE>(magic[0]);
  b[1] = static_cast<BYTE>(magic[1]);
  kv::StoreLE32(&b[2], fileSize);
  kv::StoreLE32(&b[10], offset);
  // The first DIB byte is 0, which differs from the 'B' at the start of the file; the position
  // check in the first test relies on that.
  for (size_t i = 0; i < dib; ++i) b[14 + i] = static_cast<BYTE>(i);
  return b;
}

class WmFile : public ::testing::Test {
 protected:
  // Runs before each test, so the folder may already exist; the result is ignored for that reason.
  void SetUp() override { CreateDirectoryA("C:\\wm", nullptr); }
};

TEST_F(WmFile, ThumbnailsAreBelievedAsFarAsTheirFileHoldsThem) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    bool opens;
    DWORD dib;
  };
  // `dib` follows the size in the header, not the file's length: 62 bytes that claim 54 give 40.
  // One byte too few, 61 for a claimed 62, refuses the file, and a claimed 13 would make the DIB
  // size negative.
  const Case cases[] = {
      {"sound", Thumbnail("BM", 14 + 48, 14, 48), true, 48},
      {"longer than it claims", Thumbnail("BM", 14 + 40, 14, 48), true, 40},
      {"header only", Thumbnail("BM", 14, 14, 0), true, 0},
      {"cut short", Thumbnail("BM", 14 + 48, 14, 47), false, 0},
      {"size below the header", Thumbnail("BM", 13, 14, 48), false, 0},
      {"pixels behind the header (a plain BMP)", Thumbnail("BM", 14 + 48, 54, 48), false, 0},
      {"another magic", Thumbnail("MB", 14 + 48, 14, 48), false, 0},
      {"shorter than a header", std::vector<BYTE>{'B', 'M', 20, 0, 0, 0}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWinFile("C:\\wm\\t.SWB", c.bytes);
    // A value that no case expects, so a refused file shows that the count was really set to 0.
    DWORD dib = 99;
    HANDLE h = kv::wm::OpenThumbnail("C:\\wm\\t.SWB", &dib);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(dib, c.dib);
    if (h == INVALID_HANDLE_VALUE) continue;
    // Positioned at the DIB.
    BYTE first = 0xAA;
    DWORD got = 0;
    ReadFile(h, &first, 1, &got, nullptr);
    // A file of only the header has nothing to read after it, and `first` keeps its preset value.
    if (c.bytes.size() > 14) {
      EXPECT_EQ(first, 0);
    }
    CloseHandle(h);
  }
  DWORD dib = 99;
  EXPECT_EQ(kv::wm::OpenThumbnail("", &dib), INVALID_HANDLE_VALUE);
  EXPECT_EQ(kv::wm::OpenThumbnail(nullptr, &dib), INVALID_HANDLE_VALUE);
  EXPECT_EQ(kv::wm::OpenThumbnail("C:\\wm\\none.SWB", &dib), INVALID_HANDLE_VALUE);
  // Holds after an empty path, a null path and a missing file, as the count is cleared before the
  // open.
  EXPECT_EQ(dib, 0u);
}

TEST_F(WmFile, TheSourceStampTellsAChangedSource) {
  kv::wm::Stamp stamp;
  EXPECT_FALSE(kv::wm::ReadStamp("C:\\wm\\none.bmp", &stamp));
  EXPECT_FALSE(kv::wm::ReadStamp("", &stamp));
  WriteWinFile("C:\\wm\\src.bmp", std::vector<BYTE>(100, 1));
  ASSERT_TRUE(kv::wm::ReadStamp("C:\\wm\\src.bmp", &stamp));
  EXPECT_EQ(stamp.size, 100);
  // A valid DOS date has a month and a day of at least 1, so 0 would mean that no time was read.
  EXPECT_NE(stamp.date, 0);

  tagWATERSET record;
  // A record of zeros stands for one never stamped; the source's size of 100 alone makes it
  // differ.
  std::memset(&record, 0, sizeof record);
  EXPECT_TRUE(kv::wm::RenewStamp(record, stamp));  // never stamped: stale
  // The unary plus passes a temporary value, because EXPECT_EQ binds its arguments to references
  // and a packed member would not allow that.
  EXPECT_EQ(+record.SourceSize, 100);
  EXPECT_EQ(+record.SourceDate, stamp.date);
  EXPECT_EQ(+record.SourceTime, stamp.time);
  EXPECT_FALSE(kv::wm::RenewStamp(record, stamp));  // current now

  // Each part of the stamp counts.
  for (int part = 0; part < 3; ++part) {
    kv::wm::Stamp other = stamp;
    if (part == 0) other.size += 1;
    if (part == 1) other.date ^= 1;
    if (part == 2) other.time ^= 1;
    EXPECT_TRUE(kv::wm::RenewStamp(record, other)) << part;
    EXPECT_TRUE(kv::wm::RenewStamp(record, stamp)) << part;
  }
}

}  // namespace
