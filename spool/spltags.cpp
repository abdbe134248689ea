// The replay tag streams: how arriving pages become sheets, in which order
// and how often they are printed (copies, collation, reverse order, N-up
// padding, booklets, manual duplex).
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "spool/spljob.h"
#include "spool/spltagparse.h"

namespace {

// The automatic target is the deferred stream for a job in reverse order, whose sheets are held
// back until the last has arrived, and the main stream otherwise.
SplTagFile* Target(SplJob* job, int target) {
  if (target == TAG_TARGET_DEFERRED) return &job->deferredTag;
  if (target == TAG_TARGET_MAIN) return &job->mainTag;
  return HasFlag(job, SPLJOB_REVERSE) ? &job->deferredTag : &job->mainTag;
}

// Gives the explicit target of a stream, so that a later write goes to that same stream whatever
// the reverse flag says.
int TargetOf(SplJob* job, SplTagFile* tag) {
  return tag == &job->deferredTag ? TAG_TARGET_DEFERRED : TAG_TARGET_MAIN;
}

// Positions count from the start of the file, magic included, and must fit a signed LONG.
bool Seek(HANDLE file, uint32_t position) {
  return SetFilePointer(file, static_cast<LONG>(position), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// Reads `length` stream bytes from `offset` through the spooler thread's
// handle.
bool ReadStream(SplTagFile* tag, uint32_t offset, uint32_t length, std::string* out) {
  // Offsets here are stream offsets; the file starts with the magic, which is added for the seek.
  // A short read is a failure, so a caller never works on a partly filled string.
  out->assign(length, '\0');
  if (length == 0) return true;
  DWORD got = 0;
  return Seek(tag->handle, kSplMagicSize + offset) && ReadFile(tag->handle, out->data(), length, &got, nullptr) &&
         got == length;
}

// Cuts the stream back to `length` bytes (a sheet that is being rewritten).
bool Truncate(SplTagFile* tag, uint32_t length) {
  // The committed length is not touched, so the new length must not be below it; both callers cut
  // within the sheet that is still open.
  if (!Seek(tag->handle, kSplMagicSize + length) || !SetEndOfFile(tag->handle)) return false;
  tag->bytes.store(length, std::memory_order_release);
  return true;
}

// Counts the pages and blanks of the current segment, the entries that the sheet arithmetic is
// based on.
uint32_t SheetFill(const SplJob* job) {
  return job->segmentBlanks.load() + static_cast<uint32_t>(job->segmentPages.load());
}

// Also true when nothing is on the sheet yet: with 4 pages per sheet it holds at a fill of 0, 4
// and 8, but not at 5. So before a page is counted it means that the page opens a sheet, and after
// counting that it closed one.
bool SheetComplete(const SplJob* job) {
  uint32_t pps = job->pagesPerSheet.load() ? job->pagesPerSheet.load() : 1u;
  return SheetFill(job) % pps == 0;
}

std::string Name(const std::string& stream, const TagEntry& e) { return stream.substr(e.nameOffset, e.nameLength); }

// An entry of a sheet: 0x01, the name, NUL.
std::string Entry(const std::string& name) {
  std::string e(1, static_cast<char>(RTAG_PAGE));
  e += name;
  e += '\0';
  return e;
}

void AppendCount(std::string* s, uint32_t count) {
  // Low byte first, as ParseTagGroup reads it back: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) *s += static_cast<char>((count >> (8 * i)) & 0xFF);
}

}  // namespace

// The division drops a sheet still being filled: 3 earlier sheets, 6 pages and 1 blank at 4 per
// sheet give 3 + 7 / 4 = 4.
uint32_t SplCompletedSheets(const SplJob* job) {
  uint32_t pps = job->pagesPerSheet.load() ? job->pagesPerSheet.load() : 1u;
  return job->sheetsBefore.load() + SheetFill(job) / pps;
}

// Appends to a stream that has two lengths: the bytes written so far, and the committed part that
// ends with a closed group. Entries of an open sheet are written with endsGroup FALSE and stay out
// of SplReadTagStream's sight, which lets the booklet and manual duplex code still take them back.
DWORD WriteReplayTag(SplJob* job, const void* bytes, DWORD length, int target, BOOL endsGroup) {
  SplTagFile* tag = Target(job, target);
  uint32_t at = tag->bytes.load();
  // A failed write leaves the length as it was, so the next write starts at the same place and
  // covers what was left there.
  if (!tag->handle || tag->handle == INVALID_HANDLE_VALUE || !Seek(tag->handle, kSplMagicSize + at) ||
      !SplWrite(tag->handle, bytes, length)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return 0;
  }
  // The bytes are in the file before their length is published.
  tag->bytes.store(at + length, std::memory_order_release);
  // Committing takes in the pending bytes before this write too. Only the main stream wakes the
  // job, since deferred groups are not played until SplCloseTagStreams copies them there.
  if (endsGroup) {
    tag->committed.store(at + length, std::memory_order_release);
    if (tag == &job->mainTag) SplWake(job);
  }
  // 0 means failure, so an empty write that succeeded answers 1.
  return length ? length : 1;
}

// Hands out a copy of the committed part, which the caller frees with GlobalFree. It is allocated
// one byte larger than the stream, so an empty stream still gives a valid pointer.
BOOL SplReadTagStream(SplTagFile* tag, uint8_t** bytes, uint32_t* length) {
  *bytes = nullptr;
  *length = 0;
  if (!tag->handle || tag->handle == INVALID_HANDLE_VALUE) return FALSE;
  std::string s;
  // This acquire pairs with the release in WriteReplayTag: the bytes below the length read here
  // are already in the file.
  uint32_t n = tag->committed.load(std::memory_order_acquire);
  if (!ReadStream(tag, 0, n, &s)) return FALSE;
  *bytes = static_cast<uint8_t*>(GlobalAlloc(GPTR, n + 1));
  if (!*bytes) return FALSE;
  std::memcpy(*bytes, s.data(), n);
  *length = n;
  return TRUE;
}

// The main stream is made for every job, the deferred one only where sheets or sides must be held
// back until SplCloseTagStreams joins them to the main stream.
BOOL SplCreateTagFiles(SplJob* job) {
  job->mainTag.handle =
      MyCreateTempFile(job, job->mainTag.path, kSplPrefix, GENERIC_READ | GENERIC_WRITE, TRUE);
  if (job->mainTag.handle == INVALID_HANDLE_VALUE) return FALSE;
  // Booklets need the deferred stream for their second sides even without
  // the duplex bit.
  if (HasFlag(job, SPLJOB_REVERSE | SPLJOB_MANUALDUPLEX | SPLJOB_BOOKLET)) {
    job->deferredTag.handle =
        MyCreateTempFile(job, job->deferredTag.path, kSplPrefix, GENERIC_READ | GENERIC_WRITE, TRUE);
    if (job->deferredTag.handle == INVALID_HANDLE_VALUE) return FALSE;
  }
  return TRUE;
}

void SplPostPage(SplJob* job, LPCSTR fullPath) {
  if (!job->preview) return;
  // New driver data goes out ahead of the page record that announces it, and the flag is cleared
  // at the end so that the next page does not send it again.
  if (job->pageRecord.newDrvData) {
    job->drvData.size = sizeof(SplDrvData);
    job->preview->PPSMAddDrvData(&job->drvData);
  }
  job->pageRecord.size = sizeof(SplPageRecord);
  std::memset(job->pageRecord.path, 0, sizeof(job->pageRecord.path));
  SplCopyPath(job->pageRecord.path, sizeof(job->pageRecord.path), fullPath ? fullPath : "");
  job->preview->PPSMAddLogicalPage(&job->pageRecord);
  job->pageRecord.newDrvData = 0;
}

// Works out the sheets done and the sheets to come. While expected pages are still to arrive the
// total is an estimate from their number, later it follows the pages counted. For example, 10
// pages at 4 per sheet round up to 3 sheets, and 2 copies make 6.
void SetPPSMProgress(SplJob* job) {
  if (!job->preview) return;
  const bool poster = job->layoutCode.load() < 0;
  // A booklet is counted by its sides, two pages to each, so 8 pages make 4.
  const int64_t a = HasFlag(job, SPLJOB_BOOKLET) ? 2 : (job->pagesPerSheet.load() ? job->pagesPerSheet.load() : 1u);
  const int64_t blanks = job->segmentBlanks.load();
  int64_t total;
  if (job->jobPages.load() < job->expectedPages && !HasFlag(job, SPLJOB_LAYOUTCHANGED)) {
    int64_t n = job->expectedPages;
    total = poster ? n * job->tilesPerPage : (n + blanks + a - 1) / a;
  } else {
    int32_t segment = job->segmentPages.load();
    if (segment < 0) return;  // being folded into sheetsBefore
    int64_t n = segment;
    total = job->sheetsBefore.load() + (poster ? n * job->tilesPerPage : (n + blanks + a - 1) / a);
  }
  // Set by CheckPageHeader; it is what takes out the sheets that have nothing to print.
  total += job->sheetCorrection.load();
  int64_t pages = total * (job->copies > 0 ? job->copies : 1);
  // The product is formed in 64 bits and clamped here, because the meter takes a LONG.
  if (pages > INT32_MAX) pages = INT32_MAX;
  if (pages < 0) pages = 0;
  POINT band{0, 1};
  job->preview->PPSMSetBandProgress(&band);
  int64_t done = job->sheetsReplayed.load();
  POINT page{static_cast<LONG>(done > INT32_MAX ? INT32_MAX : done), static_cast<LONG>(pages)};
  job->preview->PPSMSetPageProgress(&page);
}

// Adds the further copies of the sheet just closed; copies must be at least 2. With driver copies
// the sheet is captured while it prints, the second copy plays the capture and the rest repeat
// that: 5 copies give the sheet, one captured group and a repeat of 3. Without them the sheet is
// followed by a repeat of 4.
BOOL WriteReplayTag_Repeat(SplJob* job, LPCSTR pageName, int target) {
  uint32_t count;
  if (HasFlag(job, SPLJOB_DRVCOPIES)) {
    char captured[MAX_PATH];
    // The limit of 32 is the longest tag name, 31, and its NUL, so that ParseTagGroup accepts the
    // name.
    if (!pageName || !pageName[0] || !RemovePath(captured, 32, pageName, "h")) {
      SplMessage(job, SPLMSG_MODULE);
      return FALSE;
    }
    std::string g(1, static_cast<char>(RTAG_CAPTURED));
    g += captured;
    g += '\0';
    g += static_cast<char>(RTAG_ENDSHEET);
    if (!WriteReplayTag(job, g.data(), static_cast<DWORD>(g.size()), target)) return FALSE;
    if (job->copies <= 2) return TRUE;
    count = static_cast<uint32_t>(job->copies - 2);
  } else {
    count = static_cast<uint32_t>(job->copies - 1);
  }
  std::string g(1, static_cast<char>(RTAG_REPEATSHEET));
  AppendCount(&g, count);
  g += static_cast<char>(RTAG_ENDSHEET);
  return WriteReplayTag(job, g.data(), static_cast<DWORD>(g.size()), target) != 0;
}

// Adds the further copies of a whole stream, after its last sheet. With driver copies, 3 sheets
// and 4 copies append three captured groups as the second copy and then a job repeat of 2;
// otherwise just a job repeat of 3.
BOOL CreateTag_COLLATE(SplJob* job, int target) {
  SplTagFile* tag = Target(job, target);
  uint32_t count;
  if (HasFlag(job, SPLJOB_DRVCOPIES)) {
    std::string s;
    // Reads the stream before anything is appended, so the loop does not meet its own captured
    // groups. An unclosed sheet at the end makes the parse fail.
    if (!ReadStream(tag, 0, tag->bytes.load(), &s)) return FALSE;
    std::string out;
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    for (uint32_t p = 0; p < s.size();) {
      TagGroup g;
      if (ParseTagGroup(b, static_cast<uint32_t>(s.size()), p, &g) != TagParse::kGroup) return FALSE;
      if (g.kind == TagGroupKind::kSheet) {
        char captured[MAX_PATH];
        std::string first = Name(s, g.entries[0]);
        // The captured file is named after the sheet's first entry, so a blank there cannot be
        // used. This is why InsertNullPages gives booklet blanks a file when the driver makes the
        // copies.
        if (first.empty() || !RemovePath(captured, 32, first.c_str(), "h")) return FALSE;
        out += static_cast<char>(RTAG_CAPTURED);
        out += captured;
        out += '\0';
        out += static_cast<char>(RTAG_ENDSHEET);
      }
      p = g.end;
    }
    if (!out.empty() && !WriteReplayTag(job, out.data(), static_cast<DWORD>(out.size()), target)) return FALSE;
    if (job->copies <= 2) return TRUE;
    count = static_cast<uint32_t>(job->copies - 2);
  } else {
    count = static_cast<uint32_t>(job->copies - 1);
  }
  std::string g(1, static_cast<char>(RTAG_REPEATJOB));
  AppendCount(&g, count);
  g += static_cast<char>(RTAG_ENDSHEET);
  return WriteReplayTag(job, g.data(), static_cast<DWORD>(g.size()), target) != 0;
}

// Moves the sheet still open in the main stream to the deferred one, for the second pass. This
// works only because its entries are not committed yet.
BOOL CreateTag_MANDUP(SplJob* job) {
  SplTagFile* main = &job->mainTag;
  // Between the committed length and the written length lie exactly the entries of the open sheet.
  uint32_t from = main->committed.load(), to = main->bytes.load();
  std::string sheet;
  if (!ReadStream(main, from, to - from, &sheet)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  sheet += static_cast<char>(RTAG_ENDSHEET);
  // Written to the deferred stream before the main one is cut, so a failed write does not lose the
  // sheet.
  if (!WriteReplayTag(job, sheet.data(), static_cast<DWORD>(sheet.size()), TAG_TARGET_DEFERRED)) return FALSE;
  if (!Truncate(main, from)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  return TRUE;
}

// Posts one page of a booklet sheet to the preview after correcting its header for its place.
// Positions 0 and 1 are the front, 2 and 3 the back. A blank without a file has no header to
// correct and is posted as an empty path.
BOOL CreateTag_2PBOOK_ALP(SplJob* job, LPCSTR pageName, int position) {
  if (!pageName || !pageName[0]) {
    SplPostPage(job, "");
    return TRUE;
  }
  char path[MAX_PATH];
  if (!SplTempPath(job, path, pageName, std::strlen(pageName))) return FALSE;
  // Position 0 keeps the header that SplBeginPage wrote, so its file need not be opened.
  if (position != 0) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      SplMessage(job, SPLMSG_TEMPFILE);
      return FALSE;
    }
    SplPageHeader header;
    DWORD got = 0;
    BOOL ok = ReadFile(file, &header, sizeof(header), &got, nullptr) && got == sizeof(header);
    if (ok) {
      // The back counts as the sheet after the front, which is why EndPageProc advances the number
      // by 2 for a booklet. The second page of either side takes the binding margin.
      if (position >= 2) header.sheetNumber += 1;
      if (position == 1 || position == 3) header.bindingShift = job->bindingMargin;
      ok = Seek(file, 0) && SplWrite(file, &header, sizeof(header));
    }
    CloseHandle(file);
    if (!ok) {
      SplMessage(job, SPLMSG_TEMPFILE);
      return FALSE;
    }
  }
  SplPostPage(job, path);
  return TRUE;
}

// Splits the four pending entries of a booklet sheet into its two sides: the back goes to the
// deferred stream as a closed group, the front replaces the entries in the main stream. Entries 0
// 1 2 3 become front 0 3 and back 2 1 in one order, front 3 0 and back 1 2 in the other. The first
// page of each side is handed back to name the captured copies.
BOOL CreateTag_2PBOOK(SplJob* job, std::string firstPages[2]) {
  SplTagFile* main = &job->mainTag;
  uint32_t from = main->committed.load(), to = main->bytes.load();
  std::string pending;
  if (!ReadStream(main, from, to - from, &pending)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  // The pending entries read as a sheet once its end is added.
  std::string closed = pending + static_cast<char>(RTAG_ENDSHEET);
  TagGroup g;
  if (ParseTagGroup(reinterpret_cast<const uint8_t*>(closed.data()), static_cast<uint32_t>(closed.size()), 0, &g) !=
          TagParse::kGroup ||
      g.entryCount != 4) {
    SplMessage(job, SPLMSG_MODULE);
    return FALSE;
  }
  std::string p[4];
  for (int i = 0; i < 4; ++i) p[i] = Name(closed, g.entries[i]);
  const uint16_t b = job->bookletOption;
  const uint32_t parity = job->drvData.secondSideParity;
  // Option 2 always takes the first order; options 0 and 1 take it only when the parity equals the
  // option, so option 1 with parity 0 gives the other one.
  const bool orderA = b == 2 || (b == 0 && parity == 0) || (b == 1 && parity == 1);
  std::string back;
  // Each side becomes a sheet group of its own, so the back needs its own capture byte.
  if (g.capture) back += static_cast<char>(RTAG_CAPTURE);
  back += orderA ? Entry(p[2]) + Entry(p[1]) : Entry(p[1]) + Entry(p[2]);
  back += static_cast<char>(RTAG_ENDSHEET);
  if (!WriteReplayTag(job, back.data(), static_cast<DWORD>(back.size()), TAG_TARGET_DEFERRED)) return FALSE;
  std::string front = orderA ? Entry(p[0]) + Entry(p[3]) : Entry(p[3]) + Entry(p[0]);
  firstPages[0] = orderA ? p[0] : p[3];
  firstPages[1] = orderA ? p[2] : p[1];
  // A capture byte at the start of the pending bytes is kept, since the front still needs it. The
  // front is left open here; EndPageProc writes its end tag and so commits it.
  if (!Truncate(main, from + (g.capture ? 1 : 0)) ||
      !WriteReplayTag(job, front.data(), static_cast<DWORD>(front.size()), TAG_TARGET_MAIN, FALSE)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  // The order in which the pages are posted, front side first, matching the entries built above;
  // the index in this order is the position that CreateTag_2PBOOK_ALP goes by.
  static const int kOrderA[4] = {0, 3, 2, 1}, kOrderB[4] = {3, 0, 1, 2};
  const int* order = orderA ? kOrderA : kOrderB;
  for (int position = 0; position < 4; ++position)
    if (!CreateTag_2PBOOK_ALP(job, p[order[position]].c_str(), position)) return FALSE;
  return TRUE;
}

// Closes a sheet that has just become full, so the last page or blank must already be counted. It
// ends the group in the stream it belongs to, adds its copies where they follow directly, and
// moves the sheet number on for the next page.
BOOL EndPageProc(SplJob* job) {
  SplTagFile* went = Target(job, TAG_TARGET_AUTO);
  const uint8_t end = RTAG_ENDSHEET;
  const bool booklet = HasFlag(job, SPLJOB_BOOKLET);
  // The first pages of the sheet's sides, after which captured copies are
  // named.
  std::string firstPages[2] = {job->sheetFirstPage, ""};
  if (booklet) {
    if (!CreateTag_2PBOOK(job, firstPages) || !WriteReplayTag(job, &end, 1, TAG_TARGET_MAIN)) return FALSE;
  } else if (HasFlag(job, SPLJOB_MANUALDUPLEX) && SplCompletedSheets(job) % 2 == 0) {
    // The sheet being closed is already in the count, so the 2nd, 4th and 6th come here; these are
    // the second sides, printed in the second pass.
    if (!CreateTag_MANDUP(job)) return FALSE;
    went = &job->deferredTag;
  } else if (!WriteReplayTag(job, &end, 1, TAG_TARGET_AUTO)) {
    return FALSE;
  }
  // Copies of collated or reversed jobs have to wait until the order of the sheets is final, and
  // are added by SplCloseTagStreams.
  if (!HasFlag(job, SPLJOB_COLLATE | SPLJOB_REVERSE) && job->copies >= 2) {
    // The copies follow the sheet into the stream it went to; a booklet
    // sheet has its second side in the deferred stream.
    if (!WriteReplayTag_Repeat(job, firstPages[0].c_str(), TargetOf(job, went))) return FALSE;
    if (booklet && !WriteReplayTag_Repeat(job, firstPages[1].c_str(), TAG_TARGET_DEFERRED)) return FALSE;
  }
  SetPPSMProgress(job);
  // The number goes into the headers of the pages that follow: a booklet sheet uses two, one for
  // each side, and a poster page one for each tile.
  if (booklet)
    job->pageHeader.sheetNumber += 2;
  else if (job->layoutCode.load() < 0)
    job->pageHeader.sheetNumber += job->tilesPerPage;
  else
    job->pageHeader.sheetNumber += 1;
  return TRUE;
}

// Fills the open sheet with blanks and closes it. With 4 pages per sheet, 6 pages get 2 blanks; a
// full sheet, or none begun, gets none.
BOOL InsertNullPages(SplJob* job) {
  const bool booklet = HasFlag(job, SPLJOB_BOOKLET);
  while (!SheetComplete(job)) {
    std::string entry(1, static_cast<char>(RTAG_PAGE));
    // A blank of a two-sided booklet, or of one whose copies are captured
    // sheets named after their first page, is a page file that holds only
    // its header.
    if (booklet && HasFlag(job, SPLJOB_MANUALDUPLEX | SPLJOB_DRVCOPIES)) {
      char path[MAX_PATH];
      HANDLE file = MyCreateTempFile(job, path, kSplPrefix, GENERIC_READ | GENERIC_WRITE, FALSE);
      if (file == INVALID_HANDLE_VALUE) return FALSE;
      SplPageHeader header = job->pageHeader;
      header.stampFlag = 0;
      BOOL ok = SplWrite(file, &header, sizeof(header));
      CloseHandle(file);
      char bare[MAX_PATH];
      if (!ok || !RemovePath(bare, 32, path, nullptr)) {
        DeleteFileA(path);
        SplMessage(job, SPLMSG_TEMPFILE);
        return FALSE;
      }
      entry += bare;
    } else if (!booklet) {
      // Blanks of a booklet are posted by CreateTag_2PBOOK_ALP when the sheet is closed, so
      // posting them here as well would show them twice.
      SplPostPage(job, "");
    }
    entry += '\0';
    if (!WriteReplayTag(job, entry.data(), static_cast<DWORD>(entry.size()), TAG_TARGET_AUTO, FALSE)) return FALSE;
    // Counted before the test, because both SheetComplete and EndPageProc go by the new fill.
    job->segmentBlanks.fetch_add(1);
    if (SheetComplete(job) && !EndPageProc(job)) return FALSE;
  }
  return TRUE;
}

// Opens the file of the next page and writes its header; the page is counted only in
// SplFinishPage. The fill therefore still describes the pages before this one, and the tests below
// rely on that.
BOOL SplBeginPage(SplJob* job) {
  job->pageFile = MyCreateTempFile(job, job->pageFilePath, kSplPrefix, GENERIC_READ | GENERIC_WRITE, FALSE);
  if (job->pageFile == INVALID_HANDLE_VALUE) {
    // A null handle stands for no open page, which is what SplFinishPage and SplDiscardPage test
    // for.
    job->pageFile = nullptr;
    return FALSE;
  }
  const bool firstOfJob = job->jobPages.load() == 0 && job->sheetsBefore.load() == 0 && SheetFill(job) == 0;
  SplPageHeader& header = job->pageHeader;
  header.stampFlag = 0;
  if (HasFlag(job, SPLJOB_STAMP)) header.stampFlag = HasFlag(job, SPLJOB_STAMPFIRST) ? (firstOfJob ? 1 : 0) : 1;
  if (firstOfJob) {
    // The first page fixes the stamp for the job. Later pages take its stamp, and its flag too
    // unless only the first page is to be stamped.
    job->savedStampFlag = header.stampFlag;
    job->savedStamp = header.stamp;
  }
  if (!HasFlag(job, SPLJOB_STAMPFIRST)) header.stampFlag = job->savedStampFlag;
  header.stamp = job->savedStamp;
  header.bindingShift = 0;
  if (HasFlag(job, SPLJOB_MANUALDUPLEX) && !HasFlag(job, SPLJOB_BOOKLET)) {
    // The sheets completed so far are the index, from 0, of the sheet this page belongs to. With
    // parity 1, edge 0 shifts sheets 1, 3 and 5, and edge 2 shifts 0, 2 and 4; edge 1 shifts the
    // even ones whatever the parity. Booklet pages get their shift when the sheet is closed.
    uint32_t n = SplCompletedSheets(job);
    uint32_t p = job->drvData.secondSideParity;
    if ((job->bindingEdge == 0 && n % 2 == p) || (job->bindingEdge == 1 && n % 2 == 0) ||
        (job->bindingEdge == 2 && n % 2 != p))
      header.bindingShift = job->bindingMargin;
  }
  SplDropPageBuffer(job);
  // The header has to be the first thing in the file, since ReadHeaderOf reads it there and
  // CreateTag_2PBOOK_ALP rewrites it in place.
  if (!SplWritePage(job, &header, sizeof(header))) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  if (job->mainTag.handle == INVALID_HANDLE_VALUE && !SplCreateTagFiles(job)) return FALSE;
  // True here when this page opens a new sheet. Its name is kept for the captured copies, and the
  // capture byte has to go in before the sheet's first entry.
  if (SheetComplete(job)) {
    char bare[MAX_PATH];
    RemovePath(bare, sizeof(bare), job->pageFilePath, nullptr);
    SplCopyString(job->sheetFirstPage, sizeof(job->sheetFirstPage), bare);
    if (HasFlag(job, SPLJOB_DRVCOPIES) && job->copies > 1) {
      const uint8_t capture = RTAG_CAPTURE;
      if (!WriteReplayTag(job, &capture, 1, TAG_TARGET_AUTO, FALSE)) return FALSE;
    }
  }
  return TRUE;
}

// The page's entry is written only by SplFinishPage, so no tag names the file deleted here.
void SplDiscardPage(SplJob* job) {
  if (!job->pageFile) return;
  SplDropPageBuffer(job);
  CloseHandle(job->pageFile);
  job->pageFile = nullptr;
  MyDeleteFile(job, job->pageFilePath);
}

// Turns the open page into an entry of the current sheet, counts it, and closes the sheet if that
// fills it.
BOOL SplFinishPage(SplJob* job) {
  if (!job->pageFile) {
    SplMessage(job, SPLMSG_MODULE);
    return FALSE;
  }
  if (!SplFlushPage(job)) {
    SplMessage(job, SPLMSG_TEMPFILE);
    return FALSE;
  }
  // Must be closed before EndPageProc runs, because the booklet code opens the page file again
  // without sharing.
  CloseHandle(job->pageFile);
  job->pageFile = nullptr;
  char bare[MAX_PATH];
  RemovePath(bare, sizeof(bare), job->pageFilePath, nullptr);
  std::string entry = Entry(bare);
  if (!WriteReplayTag(job, entry.data(), static_cast<DWORD>(entry.size()), TAG_TARGET_AUTO, FALSE)) return FALSE;
  // Noted in order of arrival, which is how SplPageWords finds the page's number.
  SplNotePage(job, job->pageFilePath);
  job->segmentPages.fetch_add(1);
  job->jobPages.fetch_add(1);
  if (SheetComplete(job) && !EndPageProc(job)) return FALSE;
  // Booklet pages are posted in the order of their sides when the sheet is closed.
  if (!HasFlag(job, SPLJOB_BOOKLET)) SplPostPage(job, job->pageFilePath);
  return TRUE;
}

// Fills the last sheet at the end of a document. In manual duplex, 5 finished sheets then get a
// sixth, begun with a page that holds only its header and filled up with blanks.
BOOL SplPadDocument(SplJob* job) {
  if (!InsertNullPages(job)) return FALSE;
  if (HasFlag(job, SPLJOB_MANUALDUPLEX) && !HasFlag(job, SPLJOB_BOOKLET) && SplCompletedSheets(job) % 2 == 1) {
    // One more sheet, so that both passes have as many sheets.
    if (!SplBeginPage(job) || !SplFinishPage(job) || !InsertNullPages(job)) return FALSE;
  }
  return TRUE;
}

// Joins the streams into the final main stream, and the order matters: reversed sheets first, then
// the collated copies, then the second pass with its own copies, and last the end of the job.
BOOL SplCloseTagStreams(SplJob* job) {
  SplTagFile* deferred = &job->deferredTag;
  const bool haveDeferred = deferred->handle && deferred->handle != INVALID_HANDLE_VALUE;
  if (HasFlag(job, SPLJOB_REVERSE) && haveDeferred) {
    std::string s;
    if (!ReadStream(deferred, 0, deferred->bytes.load(), &s)) {
      SplMessage(job, SPLMSG_TEMPFILE);
      return FALSE;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    TagGroup groups[1];
    std::vector<TagGroup> sheets;
    for (uint32_t p = 0; p < s.size();) {
      if (ParseTagGroup(b, static_cast<uint32_t>(s.size()), p, &groups[0]) != TagParse::kGroup) {
        SplMessage(job, SPLMSG_MODULE);
        return FALSE;
      }
      // Only whole sheets are taken along; their offsets point into the string read above, which
      // must outlive the loop below.
      if (groups[0].kind == TagGroupKind::kSheet) sheets.push_back(groups[0]);
      p = groups[0].end;
    }
    // Sheets 1 2 3 are written as 3 2 1. The bytes are copied from the group's begin, so a capture
    // byte stays with its sheet, and copies that are not collated follow right after it.
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) {
      if (!WriteReplayTag(job, s.data() + it->begin, it->end - it->begin, TAG_TARGET_MAIN)) return FALSE;
      if (!HasFlag(job, SPLJOB_COLLATE) && job->copies >= 2 &&
          !WriteReplayTag_Repeat(job, Name(s, it->entries[0]).c_str(), TAG_TARGET_MAIN))
        return FALSE;
    }
  }
  // Has to come before the second-pass tag, so that the job repeat covers the first pass alone.
  if (HasFlag(job, SPLJOB_COLLATE) && job->copies > 1) CreateTag_COLLATE(job, TAG_TARGET_MAIN);
  if (IsTwoPass(job) && haveDeferred) {
    if (HasFlag(job, SPLJOB_COLLATE) && job->copies > 1) CreateTag_COLLATE(job, TAG_TARGET_DEFERRED);
    const uint8_t second = RTAG_SECONDPASS;
    if (!WriteReplayTag(job, &second, 1, TAG_TARGET_MAIN)) return FALSE;
    std::string s;
    // Read only now, because the collated copies may just have been appended to this stream.
    if (!ReadStream(deferred, 0, deferred->bytes.load(), &s)) {
      SplMessage(job, SPLMSG_TEMPFILE);
      return FALSE;
    }
    if (!s.empty() && !WriteReplayTag(job, s.data(), static_cast<DWORD>(s.size()), TAG_TARGET_MAIN)) return FALSE;
  }
  if (haveDeferred) {
    CloseHandle(deferred->handle);
    // Marks the stream as gone, so that CheckPageHeader does not walk it again beside its copy in
    // the main stream.
    deferred->handle = INVALID_HANDLE_VALUE;
    MyDeleteFile(job, deferred->path);
    deferred->path[0] = '\0';
  }
  const uint8_t endJob = RTAG_ENDJOB;
  return WriteReplayTag(job, &endJob, 1, TAG_TARGET_MAIN) != 0;
}
