/*
 * Reads the stamp of a watermark's source bitmap and opens its thumbnail file. A caller takes the
 * stamp with ReadStamp and passes it to RenewStamp, which compares it with the record and updates
 * the record when they differ. OpenThumbnail checks the header against the file's real length and
 * hands over the open handle, which the caller must close.
 */
#include "common/wmfile/kvwmfile.h"

#include "platform/base/kvendian.h"

namespace kv::wm {

namespace {

constexpr DWORD kFileHeader = 14;

HANDLE OpenForReading(const char* path, DWORD share) {
  if (!path || !path[0]) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool ReadStamp(const char* path, Stamp* stamp) {
  // The source may be open for writing elsewhere: its stamp is read anyway.
  HANDLE file = OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (file == INVALID_HANDLE_VALUE) return false;
  Stamp s;
  s.size = static_cast<LONG>(GetFileSize(file, nullptr));
  FILETIME written{};
  // When the time cannot be read, the zeros from Stamp's initializers stay; a failed conversion
  // sets them again.
  if (GetFileTime(file, nullptr, nullptr, &written) && !FileTimeToDosDateTime(&written, &s.date, &s.time))
    s.date = s.time = 0;
  CloseHandle(file);
  *stamp = s;
  return true;
}

bool RenewStamp(tagWATERSET& record, const Stamp& now) {
  if (now.size == record.SourceSize && now.date == record.SourceDate && now.time == record.SourceTime) return false;
  record.SourceSize = now.size;
  record.SourceDate = now.date;
  record.SourceTime = now.time;
  return true;
}

HANDLE OpenThumbnail(const char* path, DWORD* dibBytes) {
  *dibBytes = 0;
  // Without write sharing the open fails while another handle is writing the file, so no
  // half-written thumbnail is read.
  HANDLE file = OpenForReading(path, FILE_SHARE_READ);
  if (file == INVALID_HANDLE_VALUE) return file;
  BYTE header[kFileHeader];
  DWORD got = 0;
  const DWORD length = GetFileSize(file, nullptr);
  // Reading a shorter file succeeds with fewer bytes, so `got` must be checked before the header
  // is used.
  if (ReadFile(file, header, kFileHeader, &got, nullptr) && got == kFileHeader && header[0] == 'B' &&
      header[1] == 'M' && kv::LoadLE32(header + 10) == kFileHeader) {
    const DWORD total = kv::LoadLE32(header + 2);
    // A total below 14 would wrap in the subtraction, and INVALID_FILE_SIZE, the largest DWORD,
    // would pass as a long enough file.
    if (total >= kFileHeader && length != INVALID_FILE_SIZE && length >= total) {
      *dibBytes = total - kFileHeader;
      return file;
    }
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

}  // namespace kv::wm
