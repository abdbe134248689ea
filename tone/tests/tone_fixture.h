// Builders of colour-table resources for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/kvtone.h"

namespace kv::tone::test {

// A lookup-table resource. Unset fields take values that make a valid
// three-axis table: grid counts `n`, uniform coordinates, `outputs` inks.
struct LutSpec {
  uint8_t variant = 0;
  uint8_t tableType = 1;
  int n = 3;
  int n3 = 1;  // four axes when above 1 (variant 128)
  int outputs = 6;
  int16_t levelZeroWeight = 100;
  int16_t levelFullWeight = 100;
  uint8_t pull[3] = {0, 0, 0};
  int8_t shift[4] = {0, 0, 0, 0};
  int8_t reduction[3] = {0, 0, 0};
  std::vector<uint8_t> coords;    // n values per axis, defaults to uniform
  std::vector<uint8_t> table;     // defaults to a function of the node
  std::vector<uint8_t> black;     // defaults to j * 255 / (n - 1)
  std::vector<uint8_t> paramBlock;
};

std::vector<uint8_t> UniformCoords(int n);
// The default node value: a distinct, smooth value per node and channel.
uint8_t NodeValue(int i, int j, int k, int channel, int n);
std::vector<uint8_t> BuildLut(const LutSpec& shape);

// An index text: version line, header, the records and the three lists.
struct IndexRecord {
  int lut;
  int halftone;
  std::string name3, name4;
  int field5, field6;
  std::string name7;
  int field8, field9;
};
std::string BuildIndex(const std::string& versionLine, const std::vector<IndexRecord>& records,
                       const std::string& list1, const std::string& list2, const std::string& list3,
                       const std::string& defaultLine);

// Colour and table settings that match an index record whose fields 5, 6,
// 8 and 9 are 5, 6, 8 and 9 and whose ink is the second of the third list.
void MatchingSettings(CmColorSettings* color, CmTableSettings* table);

}  // namespace kv::tone::test
