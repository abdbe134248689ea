// The files a watermark record names, read alike by the printer-interface
// library and the watermark library: the stamp of the mark's source bitmap,
// which tells whether its thumbnail is still current, and the ".SWB"
// thumbnail file (a 14-byte bitmap file header, then a packed DIB). Every
// user may write these files: a thumbnail is believed only as far as its
// file holds it.
#pragma once

#include <windows.h>

#include "contracts/watermark.h"

namespace kv::wm {

// The size and the DOS date and time of a file's last write.
struct Stamp {
  LONG size = 0;
  WORD date = 0, time = 0;
};

// The stamp of a file; false when it cannot be opened (or the path is
// empty). A last-write time the file does not tell gives date and time 0.
bool ReadStamp(const char* path, Stamp* stamp);

// Whether the stamp stored in the record differs from `now`; a differing
// stamp is stored in the record.
bool RenewStamp(tagWATERSET& record, const Stamp& now);

// Opens a thumbnail file for reading when its header is sound ("BM", the
// bitmap header at offset 14, a file size of at least 14 that the file's
// length holds): the handle, positioned at the DIB, and the DIB's byte count
// (the file size less 14) in `dibBytes`. INVALID_HANDLE_VALUE for an empty
// path, a file that cannot be opened and one whose header fails.
HANDLE OpenThumbnail(const char* path, DWORD* dibBytes);

}  // namespace kv::wm
