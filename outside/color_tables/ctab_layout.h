// The index records of the sample model's colour tables (shared by the
// generator, the module and its tests); the resource numbers are in the
// module's contract.
#pragma once

#include <cstdint>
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
// the model.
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
  return r;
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
