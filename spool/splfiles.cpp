// Temporary files of the spooler side: page files, devmode files, tag files
// and captured sheets, all in the job's temporary folder and all beginning
// with the magic.
#include <cctype>
#include <cstring>

#include <windows.h>

#include "spool/spljob.h"

// Creates, fills, maps and deletes the temporary files that the page, devmode and tag data of a
// job pass through. MyCreateTempFile puts the magic in front, and the open and map wrappers step
// over it, so callers see only what follows. Page bytes gather in the job's page buffer and reach
// the disk through SplFlushPage. Files refer to each other by bare name: a tag names a page file,
// whose header names a devmode file. SplTempPath checks such a name before joining it to tempDir,
// and DeleteAllTempFiles follows the chain to clean up.
void SplCopyString(char* destination, size_t size, const char* source) {
  if (!destination || size == 0) return;
  size_t n = source ? strnlen(source, size - 1) : 0;
  if (n) std::memcpy(destination, source, n);
  destination[n] = '\0';
}

BOOL SplCopyPath(char* destination, size_t size, const char* source) {
  if (!destination || size == 0) return FALSE;
  destination[0] = '\0';
  if (!source) return FALSE;
  size_t n = strnlen(source, size);
  // With size 4, "abc" gives n = 3 and is copied with its terminator; "abcd" gives n = 4, has no
  // room for one and leaves the destination empty.
  if (n >= size) return FALSE;
  std::memcpy(destination, source, n + 1);
  return TRUE;
}

BOOL IsSpoolTempName(const char* name, size_t length) {
  // The shortest name is "DSP", one digit and ".tmp", which makes 8; 31 characters still fit the
  // 32-byte buffer of SplTempPath with the terminator.
  if (!name || length < 8 || length > 31) return FALSE;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'D' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'S' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'P')
    return FALSE;
  size_t i = 3, digits = 0;
  // The optional "h" is no hexadecimal digit, so it ends this loop by itself: "DSP1A2h.tmp" stops
  // at i = 6, the "h" moves i to 7, and 11 - 7 leaves the four characters of ".tmp".
  while (i < length && std::isxdigit(static_cast<unsigned char>(name[i])) && digits < 8) {
    ++i;
    ++digits;
  }
  if (digits == 0) return FALSE;
  if (i < length && (name[i] == 'h' || name[i] == 'H')) ++i;
  // Exactly the extension may remain, so an accepted name holds no path separator and cannot lead
  // out of the temporary folder.
  if (length - i != 4 || name[i] != '.') return FALSE;
  const char* ext = name + i + 1;
  for (int k = 0; k < 3; ++k)
    if (std::tolower(static_cast<unsigned char>(ext[k])) != "tmp"[k]) return FALSE;
  return TRUE;
}

BOOL SplWrite(HANDLE file, const void* data, DWORD size) {
  if (!file || file == INVALID_HANDLE_VALUE) return FALSE;
  // Flushing an empty page buffer on an open file therefore succeeds without a write.
  if (size == 0) return TRUE;
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

namespace {
constexpr size_t kPageBufferSize = 1 << 20;
}  // namespace

BOOL SplWritePage(SplJob* job, const void* data, DWORD size) {
  if (!job->pageFile || job->pageFile == INVALID_HANDLE_VALUE) return FALSE;
  std::vector<uint8_t>& buffer = job->pageBuffer;
  // Older bytes go out first to keep the page in order. With 1,000,000 bytes held and 100,000
  // arriving, the sum passes 1,048,576, so the buffer is written and then holds only the new
  // 100,000.
  if (buffer.size() + size > kPageBufferSize && !SplFlushPage(job)) return FALSE;
  // The buffer is empty here: had it held even one byte, a piece of this size would have passed
  // the limit above and caused a flush.
  if (size >= kPageBufferSize) return SplWrite(job->pageFile, data, size);
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer.insert(buffer.end(), bytes, bytes + size);
  return TRUE;
}

BOOL SplFlushPage(SplJob* job) {
  std::vector<uint8_t>& buffer = job->pageBuffer;
  const BOOL ok = SplWrite(job->pageFile, buffer.data(), static_cast<DWORD>(buffer.size()));
  // Cleared after a failed write too, so a flush cannot be repeated; FALSE means that these bytes
  // are lost to the page.
  buffer.clear();
  return ok;
}

void SplDropPageBuffer(SplJob* job) { job->pageBuffer.clear(); }

HANDLE MyCreateTempFile(SplJob* job, LPSTR path, LPCSTR prefix, DWORD access, BOOL writeMagic) {
  path[0] = '\0';
  // The 0 makes Windows choose a unique name and create an empty file to claim it. That is why the
  // file is reopened with CREATE_ALWAYS, and why it must be deleted below even when that open
  // fails. `path` must hold MAX_PATH characters.
  if (GetTempFileNameA(job->tempDir, prefix, 0, path) != 0) {
    HANDLE file = CreateFileA(path, access, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (!writeMagic || SplWrite(file, kSplMagic, kSplMagicSize)) {
        SplRemember(job, path);
        return file;
      }
      CloseHandle(file);
    }
    DeleteFileA(path);
  }
  SplMessage(job, SPLMSG_TEMPFILE);
  return INVALID_HANDLE_VALUE;
}

HANDLE MyOpenFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flags, HANDLE templateFile) {
  HANDLE file = CreateFileA(path, access, share, security, disposition, flags, templateFile);
  if (file == INVALID_HANDLE_VALUE) return file;
  char magic[kSplMagicSize];
  DWORD got = 0;
  // Besides turning away files shorter than the magic, this read leaves the file position at the
  // first byte after it. `access` must include reading.
  if (!ReadFile(file, magic, kSplMagicSize, &got, nullptr) || got != kSplMagicSize) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

HANDLE MyCreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                           DWORD sizeLow, LPCSTR name) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  // INVALID_FILE_SIZE can also be the low half of a real size, so only GetLastError tells a
  // failure.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return nullptr;
  if (high != 0 || low <= kSplMagicSize) return nullptr;
  return CreateFileMappingA(file, security, protect, sizeHigh, sizeLow, name);
}

LPVOID MyMapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  // The view must start at offset 0, as the magic is skipped from the start of the view; a nonzero
  // `bytes` counts the magic as well.
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes));
  return view ? view + kSplMagicSize : nullptr;
}

BOOL MyUnmapViewOfFile(LPVOID address) {
  if (!address) return FALSE;
  // Windows wants the address it handed out, so pass only a pointer that came from
  // MyMapViewOfFile, not one moved further.
  return UnmapViewOfFile(static_cast<uint8_t*>(address) - kSplMagicSize);
}

BOOL RemovePath(LPSTR out, size_t size, LPCSTR path, LPCSTR suffix) {
  out[0] = '\0';
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  size_t extra = suffix ? std::strlen(suffix) : 0;
  // For "C:\t\DSP1A.tmp" and the suffix "h", the stem is 5 and the total 9 + 1 = 10, so `out`
  // needs 11 bytes for "DSP1Ah.tmp".
  size_t total = std::strlen(name) + extra;
  if (total >= size) return FALSE;
  std::memcpy(out, name, stem);
  if (extra) std::memcpy(out + stem, suffix, extra);
  std::strcpy(out + stem + extra, name + stem);
  return TRUE;
}

BOOL AddPath(LPSTR out, size_t size, LPCSTR directory, LPCSTR name) {
  out[0] = '\0';
  size_t d = std::strlen(directory), n = std::strlen(name);
  if (d + 1 + n >= size) return FALSE;
  std::memcpy(out, directory, d);
  out[d] = '\\';
  std::memcpy(out + d + 1, name, n + 1);
  return TRUE;
}

BOOL SplTempPath(const SplJob* job, LPSTR out, const char* name, size_t length) {
  out[0] = '\0';
  if (!IsSpoolTempName(name, length)) return FALSE;
  char bare[32];
  std::memcpy(bare, name, length);
  bare[length] = '\0';
  return AddPath(out, MAX_PATH, job->tempDir, bare);
}

BOOL MyDeleteFile(SplJob* job, LPCSTR path) {
  // A kept file counts as success, so callers need not know of the flag.
  if (HasFlag(job, SPLJOB_KEEPFILES)) return TRUE;
  return DeleteFileA(path);
}

BOOL SplWriteDevmodeFile(SplJob* job, const JnlDocHeader& docHeader, const uint8_t* privatePart, DWORD privateSize) {
  char path[MAX_PATH];
  HANDLE file = MyCreateTempFile(job, path, kSplPrefix, GENERIC_READ | GENERIC_WRITE, TRUE);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL ok = SplWrite(file, &docHeader, sizeof docHeader) && SplWrite(file, privatePart, privateSize);
  CloseHandle(file);
  char bare[MAX_PATH];
  // The limit is the size of the header's field, not of `bare`, so a name that passes here is sure
  // to fit the copy into the page header.
  if (!ok || !RemovePath(bare, sizeof(job->pageHeader.devmodeFile), path, nullptr)) {
    DeleteFileA(path);
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  SplCopyPath(job->devmodeFile, sizeof(job->devmodeFile), path);
  // Clears the whole field, so that no tail of a longer earlier name stays behind the new one.
  std::memset(job->pageHeader.devmodeFile, 0, sizeof(job->pageHeader.devmodeFile));
  SplCopyPath(job->pageHeader.devmodeFile, sizeof(job->pageHeader.devmodeFile), bare);
  return TRUE;
}

namespace {

// Deletes the page file of a tag entry and the devmode file its header
// names. FALSE for a name that is not one of ours.
BOOL DeletePageAndDevmode(SplJob* job, const char* name, size_t length) {
  char path[MAX_PATH];
  if (!SplTempPath(job, path, name, length)) return FALSE;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;  // already deleted after its last use
  SplPageHeader header{};
  DWORD got = 0;
  BOOL read = ReadFile(file, &header, sizeof(header), &got, nullptr) && got == sizeof(header);
  // The handle does not share deletion, so the file could not be deleted while it is open.
  CloseHandle(file);
  MyDeleteFile(job, path);
  if (!read) return TRUE;
  size_t n = strnlen(header.devmodeFile, sizeof(header.devmodeFile));
  if (n == 0) return TRUE;
  // A name that fills the field has no terminator and is refused.
  if (n == sizeof(header.devmodeFile)) return FALSE;
  char devmode[MAX_PATH];
  if (!SplTempPath(job, devmode, header.devmodeFile, n)) return FALSE;
  if (GetFileAttributesA(devmode) != INVALID_FILE_ATTRIBUTES) MyDeleteFile(job, devmode);
  return TRUE;
}

}  // namespace

BOOL DeleteAllTempFiles(SplJob* job, SplTagFile* tag) {
  if (!tag->handle || tag->handle == INVALID_HANDLE_VALUE) return TRUE;
  DWORD high = 0;
  DWORD size = GetFileSize(tag->handle, &high);
  if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 || size < kSplMagicSize + 1)
    return TRUE;
  HANDLE mapping = MyCreateFileMapping(tag->handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return TRUE;
  auto* s = static_cast<const uint8_t*>(MyMapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (!s) {
    CloseHandle(mapping);
    return TRUE;
  }
  // `s` already points past the magic, so offsets count from the first tag byte.
  uint32_t length = size - kSplMagicSize;
  bool failed = false;
  for (uint32_t p = 0; p < length;) {
    uint8_t tagByte = s[p];
    if (tagByte == RTAG_PAGE || tagByte == RTAG_CAPTURED) {
      uint32_t start = p + 1;
      const void* nul = std::memchr(s + start, 0, length - start);
      if (!nul) {
        // Without a terminator the start of the next tag is unknown, so the walk ends here; other
        // bad entries are noted and passed over, so that later files still get deleted.
        failed = true;
        break;
      }
      uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (s + start));
      const char* name = reinterpret_cast<const char*>(s + start);
      if (n > 0) {
        if (tagByte == RTAG_PAGE) {
          if (!DeletePageAndDevmode(job, name, n)) failed = true;
        } else {
          char path[MAX_PATH];
          if (SplTempPath(job, path, name, n)) {
            if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) MyDeleteFile(job, path);
          } else {
            failed = true;
          }
        }
      }
      // Skips tag, name and terminator: "DSP1A.tmp" after a tag at p = 0 has start = 1 and n = 9,
      // so the next tag is at 11.
      p = start + n + 1;
    } else if (tagByte == RTAG_REPEATSHEET || tagByte == RTAG_REPEATJOB) {
      // A repeat tag is followed by four bytes of data, which must not be read as tags.
      p += 5;
    } else if (tagByte == 0 || tagByte == RTAG_CAPTURE || tagByte >= RTAG_SECONDPASS) {
      p += 1;
    } else {
      failed = true;
      p += 1;
    }
  }
  MyUnmapViewOfFile(const_cast<uint8_t*>(s));
  CloseHandle(mapping);
  if (failed) SplMessage(job, SPLMSG_MODULE);
  return !failed;
}

void EraseOldFiles(SplJob* job, LPCSTR prefix) {
  char pattern[MAX_PATH];
  char mask[16];
  // The mask has room for a prefix of up to 10 characters, "*.tmp" and the terminator.
  std::strcpy(mask, prefix);
  std::strcat(mask, "*.tmp");
  if (!AddPath(pattern, sizeof(pattern), job->tempDir, mask)) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t nowTicks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // File times count units of 100 nanoseconds, ten million to the second.
  constexpr uint64_t kDay = 86400ull * 10000000ull;
  do {
    // In a do-while loop, `continue` goes to the condition, so the search still moves on to the
    // next file.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    uint64_t written =
        (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    // A time in the future is sorted out first, as the unsigned subtraction would wrap and make
    // the file look very old.
    if (nowTicks <= written || nowTicks - written <= kDay) continue;
    char path[MAX_PATH];
    if (!AddPath(path, sizeof(path), job->tempDir, found.cFileName)) continue;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    char magic[kSplMagicSize];
    DWORD got = 0;
    // The prefix alone proves nothing; another program's file can match the mask, so only one that
    // begins with the magic is deleted.
    BOOL ours = ReadFile(file, magic, sizeof(magic), &got, nullptr) && got == sizeof(magic) &&
                std::memcmp(magic, kSplMagic, sizeof(magic)) == 0;
    CloseHandle(file);
    if (ours) MyDeleteFile(job, path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}
