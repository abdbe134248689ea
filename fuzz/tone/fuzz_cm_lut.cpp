// Fuzz target: lookup-table resources through the table step of a
// colour-management object (adjustments, grey table and all).
#include <cstddef>
#include <cstdint>

#include "tone/cm_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::tone;
  CmColorSettings color{};
  CmTableSettings table{};
  // The first input byte picks the settings paths.
  uint8_t pick = size ? data[0] : 0;
  color.inkIndex = (pick & 1) ? 2 : 1;
  color.colorMode = (pick & 2) ? 1 : 0;
  color.curveSwitch = (pick & 4) ? 50 : 0;
  table.colorType = 3;
  table.planeOrder = (pick & 8) ? 0 : 3;
  table.blackCurveFlag = (pick & 16) ? 1 : 0;
  CmObject* o = nullptr;
  int32_t next;
  if (CmObjectNew(&color, &table, &next, &o) != 0) return 0;
  o->step = 2;
  o->halftoneResource = (pick & 32) ? 350 : -1;
  if (size > 1) CmObjectSetResource(o, data + 1, size - 1, &next);
  CmObjectDelete(o);
  return 0;
}
