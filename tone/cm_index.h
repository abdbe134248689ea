// The colour-table index text: which lookup table (and which first halftone
// resource) serves a combination of settings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::tone {

constexpr int kIndexMaxRecords = 200;
constexpr int kIndexShortNames = 12;   // lists 1 and 3
constexpr int kIndexShortName = 11;    // characters
constexpr int kIndexLongNames = 64;    // list 2
constexpr int kIndexLongName = 49;

// One parsed record line.
struct CmIndexEntry {
  int32_t lutResource;
  int32_t halftoneResource;  // -1 for none
  int32_t list1Index;
  int32_t list2Index;  // with the list-2 base
  int32_t field5;
  int32_t field6;
  int32_t list3Index;
  int32_t field8;
  int32_t field9;
  char name3[kIndexShortName + 1];
  char name4[kIndexLongName + 1];
  char name7[kIndexShortName + 1];
};

struct CmIndex {
  int32_t version;  // 200 unless the version line names another
  int32_t recordCount;
  int32_t defaultList3;  // 0 when the default line starts with "CA"
  int32_t list2Base;
  CmIndexEntry records[kIndexMaxRecords];
};

// What a record must match.
struct CmIndexQuery {
  int32_t colorType;
  int32_t matchValue;  // list-3 index
  int32_t indexField4;
  int32_t indexField5;
  int32_t indexField6;
  int32_t indexField8;
  int32_t indexField9;
  int32_t planeOrder;  // 0: the match value comes from the version and default
};

// Parses `length` bytes of index text (kUnknownLength: up to a NUL or the
// end-of-file byte 0x1A). Returns 0, or 768 when the text breaks the
// format's limits.
int32_t CmParseIndex(const uint8_t* text, size_t length, CmIndex* index);

// Selects the last record that matches; returns its index or -1.
int CmSelectIndexRecord(const CmIndex& index, const CmIndexQuery& query);

}  // namespace kv::tone
