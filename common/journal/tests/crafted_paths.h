// Crafted path-data records: point kinds of every form with counts that fit
// them or not, and what every reader and player does with each: drawn from
// the bytes inside the record, or refused as a data error. The journal
// reader's test and the whole road's (job control, page module and raster
// engine) walk the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/journal/jnlformat.h"
#include "common/journal/jnlpoints.h"

namespace kv::jnl::crafted {

enum class Expect { Drawn, Refused };

struct PathCase {
  const char* name;
  uint16_t kind;
  bool isLong;
  uint32_t count;
  std::vector<int32_t> words;  // behind the head: coordinates of the form, or the i16 words of row groups
  Expect expect;
  // Drawn: the raster engine's calls for the record, joined by '|', in the
  // form its log writes them ("" when the kind draws nothing).
  std::string engine;
};

// The record: head, the words (16 or 32 bits each; row groups and point
// counts as the layout of their kind has them), zero padding.
inline std::vector<uint8_t> Record(const PathCase& k, uint8_t flags = kPdStrokePen) {
  std::vector<uint8_t> r = {JNL_PATHDATA, static_cast<uint8_t>(flags | (k.isLong ? kLongCoords : 0)),
                            static_cast<uint8_t>(k.kind), static_cast<uint8_t>(k.kind >> 8)};
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(k.count >> (8 * i)));
  const JnlPointForm form = JnlPointFormOf(k.kind);
  size_t word = 0;
  auto put = [&](int32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) r.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  if (form == JnlPointForm::Figures) {
    // The point counts are u32 words, then the points.
    for (uint32_t f = 0; f < k.count && word < k.words.size(); ++f) put(k.words[word++], 4);
  }
  const int size = form == JnlPointForm::RowGroups ? 2 : k.isLong ? 4 : 2;
  for (; word < k.words.size(); ++word) put(k.words[word], size);
  while (r.size() % 4) r.push_back(0);
  return r;
}

constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

// Two row groups of which the first has the value count 0x8000: as an
// unsigned count the first group is 65544 bytes and the second follows it;
// as a signed one the second lies 65528 bytes before the record.
inline std::vector<int32_t> NegativeRowGroups() {
  std::vector<int32_t> w = {-32768, 0, 1};
  w.resize(w.size() + 0x8000, 0);
  w.push_back(0);  // closing word
  for (int32_t v : {2, 0, 1, 5, 6, 0}) w.push_back(v);
  return w;
}

inline const std::vector<PathCase>& PathCases() {
  static const std::vector<PathCase> cases = {
      // Row groups (kind 5): {v, first row, end row, v values, closing word}.
      {"row groups after a value count of 0x8000", 5, false, 2, NegativeRowGroups(), Expect::Refused, ""},
      {"row group of value count -1", 5, false, 1, {-1, 0, 1, 0}, Expect::Refused, ""},
      {"row group of two values over two rows", 5, false, 1, {2, 10, 12, 5, 20, 0}, Expect::Drawn,
       "1215 10 1 5-20|1215 11 1 5-20"},
      {"row groups of odd and zero value counts", 5, false, 2, {3, 10, 11, 5, 9, 7, 0, 0, 0, 0, 0}, Expect::Drawn,
       "1215 10 1 5-9"},
      {"row groups in the long form", 5, true, 1, {2, 3, 4, 1, 2, 0}, Expect::Drawn, "1215 3 1 1-2"},
      {"row group past the record", 5, false, 2, {2, 10, 12, 5, 20, 0}, Expect::Refused, ""},
      // Figures of five points (arc 3, chord 23, pie 39), two (ellipse 7),
      // three (rounded rectangle 72) and the coloured point (256).
      {"arc without points", 3, false, 0, {}, Expect::Refused, ""},
      {"arc without points, long", 3, true, 0, {}, Expect::Refused, ""},
      {"arc of four points", 3, true, 4, {0, 0, 10, 10, 0, 5, 10, 5}, Expect::Refused, ""},
      {"arc of five extreme points", 3, true, 5, {kMin, kMin, kMax, kMax, kMin, 0, kMax, 0, 0, kMax}, Expect::Drawn,
       "1203 -2147483648,-2147483648 2147483647,2147483647 -2147483648,0 2147483647,0 0,2147483647"},
      {"chord of four points", 23, false, 4, {0, 0, 10, 10, 0, 5, 10, 5}, Expect::Refused, ""},
      {"chord of five points", 23, false, 5, {0, 0, 40, 20, 0, 10, 40, 10, 20, 0}, Expect::Drawn,
       "1209 0,0 40,20 0,10 40,10 20,0"},
      {"pie of one point", 39, true, 1, {kMax, kMax}, Expect::Refused, ""},
      {"pie of six points", 39, false, 6, {0, 0, 40, 20, 0, 10, 40, 10, 20, 0, 9, 9}, Expect::Drawn,
       "1210 0,0 40,20 0,10 40,10 20,0"},
      {"ellipse of one point", 7, false, 1, {5, 5}, Expect::Refused, ""},
      {"ellipse of two points", 7, true, 2, {kMin, 0, kMax, 100}, Expect::Drawn, "1208 -2147483648,0 2147483647,100"},
      {"rounded rectangle of two points", 72, false, 2, {0, 0, 40, 20}, Expect::Refused, ""},
      {"rounded rectangle of three points", 72, false, 3, {0, 0, 40, 20, 8, 6}, Expect::Drawn, "1207 0 0 40 20 4 3"},
      {"rounded rectangle of extreme points", 72, true, 3, {kMin, kMin, kMax, kMax, kMax, kMax}, Expect::Drawn,
       "1207 -2147483648 -2147483648 2147483647 2147483647 1073741823 1073741823"},
      {"coloured point without its point", 256, false, 0, {0x2211, 0x33}, Expect::Refused, ""},
      {"coloured point of two points", 256, false, 2, {1, 1, 2, 2, 0x2211, 0x33}, Expect::Refused, ""},
      {"coloured point", 256, false, 1, {5, 6, 0x2211, 0x33}, Expect::Drawn, "1302 5 6"},
      // Closed polygons count their points in 16 bits.
      {"closed polygon of 65536 points", 20, false, 65536, {}, Expect::Refused, ""},
      {"closed polygon of three points", 22, false, 3, {0, 0, 10, 0, 10, 10}, Expect::Drawn,
       "1212 0 0|1213 2 10,0 10,10|1205"},
      // Kinds that no table lists: n points that draw nothing.
      {"point kind 2", 2, false, 2, {1, 1, 20, 20}, Expect::Drawn, ""},
      {"point kind 19", 19, false, 2, {1, 1, 20, 20}, Expect::Drawn, ""},
      {"point kind 100", 100, true, 2, {1, 1, 20, 20}, Expect::Drawn, ""},
      {"point kind 1000", 1000, false, 2, {1, 1, 20, 20}, Expect::Drawn, ""},
      {"point kind 65535", 65535, false, 2, {1, 1, 20, 20}, Expect::Drawn, ""},
      {"point kind 65535 past the record", 65535, false, 9, {1, 1, 20, 20}, Expect::Refused, ""},
      // Figures of counted points.
      {"figures of one and two points", 16404, false, 2, {1, 2, 5, 5, 6, 6, 7, 7}, Expect::Drawn,
       "1212 5 5|1212 6 6|1213 1 7,7|1205"},
      {"figures past the record", 16406, false, 1, {4, 5, 5}, Expect::Refused, ""},
  };
  return cases;
}

}  // namespace kv::jnl::crafted
