// Reading the replay tag stream by its structure: a stream is a sequence of
// groups, each complete in itself, so a count whose bytes look like end
// tags is never taken for one.
//
//   sheet     [0x02] 0x01 name NUL { 0x01 name NUL } 0xFF
//   captured  0x03 name NUL 0xFF
//   repeat    0x04 u32 0xFF    (the preceding sheet)
//   repeatjob 0x05 u32 0xFF    (the job or the pass)
//   single    0xFD | 0xFE | 0xFF
#pragma once

#include <cstddef>
#include <cstdint>

enum class TagGroupKind : uint8_t { kSheet, kCaptured, kRepeatSheet, kRepeatJob, kSecondPass, kEndJob, kEndSheet };

inline constexpr uint32_t kMaxSheetEntries = 16;
// The longest name a stream may carry (the page header's field holds 31).
inline constexpr uint32_t kMaxTagName = 31;

struct TagEntry {
  uint32_t nameOffset;  // into the stream
  uint32_t nameLength;  // 0 for a blank page
};

struct TagGroup {
  TagGroupKind kind;
  bool capture;         // a sheet preceded by 0x02
  uint32_t begin;       // offset of the group's first byte
  uint32_t end;         // offset after its last byte
  uint32_t count;       // repeat counts
  uint32_t entryCount;  // sheet entries, or 1 for a captured name
  TagEntry entries[kMaxSheetEntries];
};

enum class TagParse { kGroup, kIncomplete, kBad };

// Reads the group that starts at `position`. kIncomplete when the stream
// ends inside it (or at `position`), kBad for a byte that cannot be there.
TagParse ParseTagGroup(const uint8_t* stream, uint32_t length, uint32_t position, TagGroup* group);
