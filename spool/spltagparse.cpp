// Structural reading of the replay tag stream (see spltagparse.h).
#include "spool/spltagparse.h"

#include <cstring>

namespace {

// A name and its NUL from `position`; kIncomplete when no NUL follows
// within the stream, kBad for one that is too long.
TagParse ReadName(const uint8_t* s, uint32_t length, uint32_t* position, TagEntry* entry) {
  // The position must not lie beyond the stream's end, or the subtraction wraps. With 10 bytes
  // left and no NUL among them the name may still be growing (kIncomplete); with 32 or more left
  // and no NUL in the first 32 it is too long (kBad).
  uint32_t start = *position;
  uint32_t limit = length - start < kMaxTagName + 1 ? length - start : kMaxTagName + 1;
  const void* nul = std::memchr(s + start, 0, limit);
  if (!nul) return length - start <= kMaxTagName ? TagParse::kIncomplete : TagParse::kBad;
  entry->nameOffset = start;
  entry->nameLength = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (s + start));
  *position = start + entry->nameLength + 1;
  return TagParse::kGroup;
}

}  // namespace

// The end offset is set only just before kGroup is returned and is 0 otherwise, so a caller may
// step to it only after kGroup.
TagParse ParseTagGroup(const uint8_t* s, uint32_t length, uint32_t position, TagGroup* g) {
  std::memset(g, 0, sizeof(*g));
  g->begin = position;
  if (position >= length) return TagParse::kIncomplete;
  uint32_t p = position;
  switch (s[p]) {
    case 0xFD:
    case 0xFE:
    case 0xFF:
      g->kind = s[p] == 0xFD ? TagGroupKind::kSecondPass
                : s[p] == 0xFE ? TagGroupKind::kEndJob
                               : TagGroupKind::kEndSheet;
      g->end = p + 1;
      return TagParse::kGroup;
    case 0x04:
    case 0x05:
      // The length is fixed, so the count is read by position, low byte first: 04 02 00 00 00 FF
      // is a count of 2 and ends 6 bytes on.
      if (length - p < 6) return TagParse::kIncomplete;
      if (s[p + 5] != 0xFF) return TagParse::kBad;
      g->kind = s[p] == 0x04 ? TagGroupKind::kRepeatSheet : TagGroupKind::kRepeatJob;
      g->count = static_cast<uint32_t>(s[p + 1]) | (static_cast<uint32_t>(s[p + 2]) << 8) |
                 (static_cast<uint32_t>(s[p + 3]) << 16) | (static_cast<uint32_t>(s[p + 4]) << 24);
      g->end = p + 6;
      return TagParse::kGroup;
    case 0x03: {
      ++p;
      TagParse r = ReadName(s, length, &p, &g->entries[0]);
      if (r != TagParse::kGroup) return r;
      // A captured sheet is always a file, so unlike a page entry its name cannot be empty.
      if (g->entries[0].nameLength == 0) return TagParse::kBad;
      if (p >= length) return TagParse::kIncomplete;
      if (s[p] != 0xFF) return TagParse::kBad;
      g->kind = TagGroupKind::kCaptured;
      g->entryCount = 1;
      g->end = p + 1;
      return TagParse::kGroup;
    }
    case 0x02:
      g->capture = true;
      ++p;
      if (p >= length) return TagParse::kIncomplete;
      // The capture byte counts only in front of a page entry. The position then stands on that
      // 0x01, where the sheet loop expects it.
      if (s[p] != 0x01) return TagParse::kBad;
      [[fallthrough]];
    case 0x01:
      g->kind = TagGroupKind::kSheet;
      for (;;) {
        if (p >= length) return TagParse::kIncomplete;
        // The end tag is tested before the entry limit, so a sheet of exactly 16 entries can still
        // be closed while a 17th is refused.
        if (s[p] == 0xFF) {
          if (g->entryCount == 0) return TagParse::kBad;
          g->end = p + 1;
          return TagParse::kGroup;
        }
        if (s[p] != 0x01 || g->entryCount == kMaxSheetEntries) return TagParse::kBad;
        ++p;
        TagParse r = ReadName(s, length, &p, &g->entries[g->entryCount]);
        if (r != TagParse::kGroup) return r;
        ++g->entryCount;
      }
    default:
      return TagParse::kBad;
  }
}
