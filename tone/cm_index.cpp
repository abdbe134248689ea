// Parser of the colour-table index text.
#include "tone/cm_index.h"

#include <cstring>

#include "tone/tone_status.h"

namespace kv::tone {
namespace {

// Caps the scan of a text whose length the caller could not give.
constexpr size_t kMaxIndexText = 1u << 20;

// A forward-only cursor over bytes it does not own, so the buffer must outlive it. Every move
// stops at end_, which keeps pos_ from passing the last byte.
class IndexText {
 public:
  IndexText(const uint8_t* p, size_t length) : p_(p) {
    if (length == kUnknownLength) {
      size_t n = 0;
      while (n < kMaxIndexText && p[n] != 0 && p[n] != 0x1A) ++n;
      end_ = n;
    } else {
      end_ = length;
      // A given length is only an upper bound: a NUL or 0x1A inside it still ends the text, as it
      // does for an unknown length.
      for (size_t n = 0; n < length; ++n) {
        if (p[n] == 0 || p[n] == 0x1A) {
          end_ = n;
          break;
        }
      }
    }
  }

  bool AtEnd() const { return pos_ >= end_; }
  bool AtLineEnd() const { return AtEnd() || p_[pos_] == '\r' || p_[pos_] == '\n'; }

  // Moves to the start of the next line; a run of CR and LF is one break.
  void NextLine() {
    while (!AtEnd() && p_[pos_] != '\r' && p_[pos_] != '\n') ++pos_;
    while (!AtEnd() && (p_[pos_] == '\r' || p_[pos_] == '\n')) ++pos_;
  }

  // Skips to the first "//"; false when there is none.
  bool SkipToSlashes() {
    // Both bytes of the pair must lie before end_, so a single slash as the last byte is not a
    // match.
    while (pos_ + 1 < end_) {
      if (p_[pos_] == '/' && p_[pos_ + 1] == '/') return true;
      ++pos_;
    }
    pos_ = end_;
    return false;
  }

  // Past the end this yields 0, which callers can compare like any other character.
  uint8_t Peek(size_t ahead = 0) const { return pos_ + ahead < end_ ? p_[pos_ + ahead] : 0; }
  void Advance(size_t n) { pos_ = pos_ + n < end_ ? pos_ + n : end_; }

  // Next token of the current line; empty at the line's end.
  void Token(const uint8_t** start, size_t* size) {
    while (!AtEnd() && (p_[pos_] == ' ' || p_[pos_] == '\t')) ++pos_;
    // Leading blanks are skipped but a line break is not, so at the line's end repeated calls keep
    // giving size 0. Test the size before reading the first character.
    size_t begin = pos_;
    while (!AtLineEnd() && p_[pos_] != ' ' && p_[pos_] != '\t') ++pos_;
    *start = p_ + begin;
    *size = pos_ - begin;
  }

 private:
  const uint8_t* p_;
  size_t end_ = 0;
  size_t pos_ = 0;
};

// Every character but '-' counts as a decimal digit; a '-' anywhere negates.
int32_t Number(const uint8_t* s, size_t n) {
  // Unsigned arithmetic lets long input wrap without undefined behaviour. "-12" builds 12 and
  // returns -12, an empty token gives 0, and "/" gives -1 because it lies just below '0'.
  uint32_t v = 0;
  bool negative = false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '-') {
      negative = true;
    } else {
      v = v * 10u + static_cast<uint32_t>(s[i] - '0');
    }
  }
  return static_cast<int32_t>(negative ? 0u - v : v);
}

struct NameList {
  char names[kIndexLongNames][kIndexLongName + 1];
  int count = 0;
};

bool CopyName(char* out, size_t cap, const uint8_t* s, size_t n) {
  // `cap` leaves out the terminator, so `out` must hold cap + 1 bytes. Longer names are refused,
  // not cut.
  if (n > cap) return false;
  std::memcpy(out, s, n);
  out[n] = 0;
  return true;
}

// Reads one line of names into `list`; false when it breaks the limits.
bool ReadList(IndexText& text, NameList& list, int maxNames, size_t maxLength, bool mayHaveBase, int32_t* base) {
  list.count = 0;
  if (base) *base = 0;
  bool first = true;
  for (;;) {
    const uint8_t* s;
    size_t n;
    text.Token(&s, &n);
    if (n == 0) break;
    // Only the first token can be the base, and only if it does not start with 'P'. `base` must
    // not be null when `mayHaveBase` is set.
    if (first && mayHaveBase && s[0] != 'P') {
      *base = Number(s, n);
      first = false;
      continue;
    }
    first = false;
    if (list.count >= maxNames) return false;
    if (!CopyName(list.names[list.count], maxLength, s, n)) return false;
    ++list.count;
  }
  text.NextLine();
  return true;
}

int Resolve(const NameList& list, const char* name) {
  // An unknown name gives 0, the same as the first entry; of duplicate names the last one wins.
  int found = 0;
  for (int i = 0; i < list.count; ++i) {
    if (std::strcmp(list.names[i], name) == 0) found = i;
  }
  return found;
}

}  // namespace

int32_t CmParseIndex(const uint8_t* text, size_t length, CmIndex* index) {
  std::memset(index, 0, sizeof *index);
  index->version = 200;
  if (!text) return kToneBadResource;
  IndexText t(text, length);
  if (!t.SkipToSlashes()) return kToneBadResource;
  t.Advance(2);
  // The default version 200 stays unless the character right after the slashes is above '2':
  // "//300" gives 300, while "//250" stays at 200.
  if (t.Peek() > '2') {
    const uint8_t* s;
    size_t n;
    t.Token(&s, &n);
    index->version = Number(s, n);
  }
  t.NextLine();
  t.NextLine();  // column header

  // Record lines, up to the first line whose first field begins with '/'.
  for (;;) {
    // The records must be closed by a '/' line or a '/' in the ninth field; running out of text
    // first is an error.
    if (t.AtEnd()) return kToneBadResource;
    const uint8_t* s[9];
    size_t n[9];
    t.Token(&s[0], &n[0]);
    if (n[0] && s[0][0] == '/') {
      t.NextLine();
      break;
    }
    if (index->recordCount >= kIndexMaxRecords) return kToneBadResource;
    // Fields missing at the end of a line come back empty, so they read as 0 or as an empty name.
    for (int f = 1; f < 9; ++f) t.Token(&s[f], &n[f]);
    CmIndexEntry& e = index->records[index->recordCount++];
    e.lutResource = Number(s[0], n[0]);
    e.halftoneResource = Number(s[1], n[1]);
    if (e.halftoneResource == 0) e.halftoneResource = -1;
    if (!CopyName(e.name3, kIndexShortName, s[2], n[2]) || !CopyName(e.name4, kIndexLongName, s[3], n[3]) ||
        !CopyName(e.name7, kIndexShortName, s[6], n[6]))
      return kToneBadResource;
    e.field5 = Number(s[4], n[4]);
    e.field6 = Number(s[5], n[5]);
    e.field8 = Number(s[7], n[7]);
    e.field9 = Number(s[8], n[8]);
    // A ninth field starting with '/' also closes the records, but its own record is kept.
    bool last = n[8] && s[8][0] == '/';
    t.NextLine();
    if (last) break;
  }

  NameList list1, list2, list3;
  if (!ReadList(t, list1, kIndexShortNames, kIndexShortName, false, nullptr)) return kToneBadResource;
  if (!ReadList(t, list2, kIndexLongNames, kIndexLongName, true, &index->list2Base)) return kToneBadResource;
  if (!ReadList(t, list3, kIndexShortNames, kIndexShortName, false, nullptr)) return kToneBadResource;
  const uint8_t* d;
  size_t dn;
  t.Token(&d, &dn);
  index->defaultList3 = 0;
  if (!(dn >= 2 && d[0] == 'C' && d[1] == 'A')) {
    char name[kIndexLongName + 1];
    if (dn <= kIndexShortName && CopyName(name, kIndexShortName, d, dn)) index->defaultList3 = Resolve(list3, name);
  }

  // Names become list positions only now because the lists follow the records in the text. With a
  // base of 10, the second name of list 2 gets index 11.
  for (int i = 0; i < index->recordCount; ++i) {
    CmIndexEntry& e = index->records[i];
    e.list1Index = Resolve(list1, e.name3);
    e.list2Index = Resolve(list2, e.name4) + index->list2Base;
    e.list3Index = Resolve(list3, e.name7);
  }
  return kToneOk;
}

int CmSelectIndexRecord(const CmIndex& index, const CmIndexQuery& q) {
  // Plane order 0 ignores the caller's match value: versions up to 300 use 0, later ones the
  // default entry of list 3. Version 300 therefore uses 0 here, yet already compares field 9
  // below.
  int32_t match = q.matchValue;
  if (q.planeOrder == 0) match = index.version <= 300 ? 0 : index.defaultList3;
  int found = -1;
  for (int i = 0; i < index.recordCount; ++i) {
    const CmIndexEntry& e = index.records[i];
    if (e.list1Index == q.colorType && e.list3Index == match && e.list2Index == q.indexField4 &&
        e.field8 == q.indexField8 && e.field5 == q.indexField5 && e.field6 == q.indexField6 &&
        (index.version < 300 || e.field9 == q.indexField9))
      found = i;
  }
  return found;
}

}  // namespace kv::tone
