// The index records of the sample model's colour tables (shared by the
// generator, the module and its tests); the resource numbers are in the
// module's contract.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "contracts/kvctab.h"

namespace kv::ctab {

struct Record {
  int32_t lut;
  int32_t halftone;  // 0: none
  std::string color, media;
  int32_t xres, yres;
  std::string inks;
  int32_t quality;
};

// Plain paper with four inks; photo and glossy media with six inks, for the
// photo mode and for the one-bit colour mode; each at every resolution of
// the model. Black ink alone (MONO) through the grey conversion on every
// media at every resolution, screened as the four inks of plain paper.
inline std::vector<Record> Records() {
  std::vector<Record> r;
  for (const Resolution& res : kResolutions)
    r.push_back({kLutPlain, kHalftonePlainList, "RGB", "PLAIN", res.x, res.y, "COMPOSITE", kQualityFourInk});
  for (const char* media : {"PHOTO", "GLOSSY"}) {
    for (const Resolution& res : kResolutions) {
      r.push_back({kLutPhoto, kHalftonePhotoList, "RGB", media, res.x, res.y, "PHOTO", kQualityPhoto});
      r.push_back({kLutPhotoOneBit, kHalftonePhotoList, "RGB", media, res.x, res.y, "PHOTO", kQualityOneBit});
    }
  }
  for (const char* media : {"PLAIN", "PHOTO", "GLOSSY"})
    for (const Resolution& res : kResolutions)
      r.push_back({kLutMono, kHalftonePlainList, "MONO", media, res.x, res.y, "COMPOSITE", kQualityFourInk});
  return r;
}

// The one-bit colour mode screens a dark ink and its light ink through the
// same thresholds, and where their amounts add up to more than
// kOneBitPairTotal (of 255) its halftone object trades light ink for dark
// (three light for one dark), so the two never cover more than a pixel
// together. Its table hands a channel over from light to dark ink along
// dark + light = kOneBitPairTotal. On that line the dots of the two inks
// fall partly on each other's, so what a pair absorbs is not a sum of its
// amounts: OneBitPairAbsorption gives it for a dark amount (0 to
// kOneBitPairTotal) as the one-bit kernel prints flat patches of the pair,
// their dots counted by the ink model (the light ink alone absorbs its
// share; the curve rises smoothly with the dark amount to the dark ink
// alone). tests/test_table_colours holds the kernel to it.
inline constexpr int kOneBitPairTotal = 254;
inline double OneBitPairAbsorption(double dark) {
  constexpr double kStep = 8;  // dark amounts 0, 8, ..., 248, then 254
  constexpr double kMeasured[] = {0.399, 0.405, 0.411, 0.418, 0.424, 0.430, 0.438, 0.446, 0.453, 0.462, 0.472,
                                  0.482, 0.494, 0.505, 0.520, 0.536, 0.554, 0.574, 0.596, 0.620, 0.645, 0.673,
                                  0.700, 0.728, 0.757, 0.787, 0.817, 0.847, 0.879, 0.910, 0.941, 0.973, 0.996};
  constexpr int last = int(std::size(kMeasured)) - 1;
  dark = std::clamp(dark, 0.0, double(kOneBitPairTotal));
  const int i = std::min(int(dark / kStep), last - 1);
  const double from = i * kStep, to = i + 1 == last ? kOneBitPairTotal : from + kStep;
  return kMeasured[i] + (kMeasured[i + 1] - kMeasured[i]) * (dark - from) / (to - from);
}

// The calibration index names the curve resource for every record.
inline std::vector<Record> CalibrationRecords() {
  std::vector<Record> r = Records();
  for (Record& rec : r) {
    rec.lut = kCalibrationCurves;
    rec.inks = "COMPOSITE";
    rec.halftone = 0;
  }
  return r;
}

}  // namespace kv::ctab
