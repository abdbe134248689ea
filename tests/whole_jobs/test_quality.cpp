// Print quality of whole jobs, read back from the ink planes of the
// printer's bytes: no stripes on the sample page, photo media through the
// six-ink photo mode with each ink as the colour tables give it, and
// photographs enhanced by the photo-enhance presets.
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "contracts/kvctab.h"
#include "contracts/kvtone.h"
#include "host/kvdecode/inkstats.h"
#include "platform/testing/kvtest_modules.h"
#include "tests/whole_jobs/wholejob.h"
#include "tone/ht_object.h"
#include "tone/tone_status.h"

namespace wholejob {
namespace {

namespace ct = kv::ctab;
namespace kd = kvdecode;

// A rectangle of a printed page, in device pixels.
struct Area {
  const char* what;
  uint32_t left, top, width, height;
};

// Prints `drawing` (empty: the built-in sample) and gathers the ink of the
// areas of its first sheet, without making pictures of the sheets.
class InkJob : public WholeJob {
 protected:
  std::vector<kd::InkProfile> Ink(const std::string& drawing, const kv::print::Settings& s,
                                  const std::vector<Area>& areas, uint16_t* form) {
    std::vector<kd::InkProfile> profiles;
    for (const Area& a : areas) profiles.emplace_back(0, a.left, a.top, a.width, a.height);
    decode_.pictures = false;
    decode_.inkRows = [&](const kd::InkRow& row) {
      for (kd::InkProfile& p : profiles) p.Add(row);
    };
    Printed p;
    const bool printed = Print(drawing, s, &p);
    decode_ = kd::DecodeOptions{};
    EXPECT_TRUE(printed);
    EXPECT_TRUE(p.report.queuePrinted) << p.report.queueError;
    EXPECT_TRUE(p.decodeError.empty()) << p.decodeError;
    *form = p.doc.forms.empty() ? 0 : p.doc.forms[0];
    return profiles;
  }
};

// Device pixels of a length in points along an axis of `dpi` dots per inch
// (kvprint places its drawing by the resolution of each axis).
uint32_t Px(int points, int dpi) { return uint32_t(points * dpi / 72); }

// The banding measure of the sample page at the draft and fine presets:
// the sky of the photograph (columns flat, rows a gentle gradient) and the
// inside of the solid rectangle, as in the band-output tests.
TEST_F(InkJob, TheSamplePagePrintsWithoutStripes) {
  struct Preset {
    const char* name;
    int dpi;  // across and down
  } presets[] = {{"Text", 360}, {"Fine", 720}};
  for (const Preset& preset : presets) {
    SCOPED_TRACE(preset.name);
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = preset.name;
    const int d = preset.dpi;
    // kvprint's sample page: the photograph at (36, 248) points, 288 x 216,
    // sky over its upper half with the sun on the right; the rectangle from
    // (36, 108) to (180, 204) with a 3-point pen; beyond the half-inch
    // margins made smaller for A5's printable area of 402.8 x 578.4 points.
    const double f = kv::print::SampleScale(402.8, 578.4);
    auto At = [&](double points) { return Px(static_cast<int>(36 + (points - 36) * f), d); };
    auto Len = [&](double points) { return Px(static_cast<int>(points * f), d); };
    const std::vector<Area> areas = {
        {"sky", At(36 + 14), At(248 + 11), Len(160), Len(86)},
        {"rectangle", At(36 + 9), At(108 + 9), Len(126), Len(78)},
    };
    uint16_t form = 0;
    std::vector<kd::InkProfile> ink = Ink("", s, areas, &form);
    ASSERT_EQ(form, kd::kFormFourInk);
    for (size_t a = 0; a < areas.size(); ++a)
      for (int k = 0; k < ink[a].planes(); ++k) {
        const double coverage = ink[a].Coverage(k);
        if (coverage == 0 || coverage == 1) continue;  // no ink or all of it: nothing can swing
        const bool cyanOrMagenta = k == kd::kCyan || k == kd::kMagenta;
        const double limit = cyanOrMagenta && coverage >= 0.1 ? 0.01 : 0.02;
        int rowPeriod = 0, columnPeriod = 0;
        const double rows = ink[a].RowSwing(k, d / 45, &rowPeriod);
        const double columns = ink[a].ColumnSwing(k, d / 45, &columnPeriod);
        EXPECT_LT(rows, limit) << areas[a].what << ", plane " << k << " (coverage " << coverage
                               << "): rows swing with period " << rowPeriod;
        EXPECT_LT(columns, limit) << areas[a].what << ", plane " << k << " (coverage " << coverage
                                  << "): columns swing with period " << columnPeriod;
      }
  }
}

// The six-ink table of photo media at 1440 x 720 dpi, through the halftone
// engine module's exports.
class PhotoTables {
 public:
  PhotoTables() {
    tables_ = LoadLibraryA(kv::test::InstallModule("kvctab.so", "C:\\quality\\").c_str());
    tone_ = LoadLibraryA(kv::test::InstallModule("kvtone.so", "C:\\quality\\").c_str());
    if (!tables_ || !tone_) return;
    get_ = reinterpret_cast<PFN_CtGetResource>(GetProcAddress(tables_, "CtGetResource"));
    auto cmNew = Entry<decltype(&CmNew)>(1);
    auto cmSet = Entry<decltype(&CmSetResource)>(2);
    cmDelete_ = Entry<decltype(&CmDelete)>(3);
    auto cmLut = Entry<decltype(&CmGetLut)>(4);
    if (!get_ || !cmNew || !cmSet || !cmDelete_ || !cmLut) return;
    // The band output's settings for photo media.
    kv::tone::CmColorSettings color{};
    color.indexField4 = ct::kMediaPhoto;
    color.indexField8 = 2;
    color.inkIndex = 2;
    kv::tone::CmTableSettings table{};
    table.colorType = ct::kColorRgb;
    table.planeOrder = 1;
    table.indexField5 = 1440;
    table.indexField6 = 720;
    int32_t next = 0;
    if (cmNew(&color, &table, 0, &next, &cm_) != kv::tone::kToneOk) return;
    for (int i = 0; i < 16 && next != kv::tone::kNoMoreResources; ++i) {
      const void* bytes = nullptr;
      DWORD size = 0;
      if (!get_(next, &bytes, &size) || cmSet(cm_, bytes, &next) != kv::tone::kToneOk) return;
    }
    lut_ = cmLut(cm_);
  }
  ~PhotoTables() {
    if (cm_ && cmDelete_) cmDelete_(cm_);
    if (tone_) FreeLibrary(tone_);
    if (tables_) FreeLibrary(tables_);
  }
  bool ok() const { return lut_ && lut_->table && lut_->outputCount == 6; }

  // The six ink levels of a colour whose components lie on grid nodes.
  bool Inks(const uint8_t rgb[3], uint8_t out[6]) const {
    int node[3];
    const uint8_t* coords[3] = {lut_->coord0, lut_->coord1, lut_->coord2};
    const int32_t counts[3] = {lut_->gridCount0, lut_->gridCount1, lut_->gridCount2};
    for (int a = 0; a < 3; ++a) {
      node[a] = -1;
      for (int i = 0; i < counts[a]; ++i)
        if (coords[a][i] == rgb[a]) node[a] = i;
      if (node[a] < 0) return false;
    }
    const uint8_t* n = lut_->table + ((size_t(node[0]) * size_t(counts[1]) + size_t(node[1])) * size_t(counts[2]) +
                                      size_t(node[2])) * 6;
    for (int k = 0; k < 6; ++k) out[k] = n[k];
    return true;
  }
 private:
  template <typename F>
  F Entry(int ordinal) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(tone_, MAKEINTRESOURCEA(ordinal))));
  }
  HMODULE tables_ = nullptr, tone_ = nullptr;
  PFN_CtGetResource get_ = nullptr;
  decltype(&CmDelete) cmDelete_ = nullptr;
  void* cm_ = nullptr;
  const kv::tone::CmLut* lut_ = nullptr;
};

// A page of two photographs and a solid rectangle on photo media at 1440 x
// 720 dpi. With the photo preset it goes through the six-ink photo mode:
// six planes come back from the port, and each ink of a picture of flat
// colour patches covers what the colour tables give the patch's colour,
// within 1 % (the sample model's dot sizes cover half a pixel, a pixel and a
// pixel, and its dot-size table splits every level so that they cover the
// level). With the photo-enhance preset (the same media and resolution) the
// photographs are enhanced: their inks move, the rectangle's stay.
TEST_F(InkJob, PhotoMediaPrintThroughTheSixInkPhotoModeAndEnhance) {
  PhotoTables tables;
  ASSERT_TRUE(tables.ok());
  // Colours on the nodes of both the table's grid and the photo mode's
  // own, so that no interpolation blurs what the table gives, and whose ink
  // levels stay below the large dots (170): the photo mode keeps a small or
  // medium dot apart from a dot of the other screen, a large dot only as
  // far as its coupling threshold does.
  const uint8_t patches[6][3] = {{24, 151, 143}, {32, 32, 143}, {96, 0, 96},
                                 {96, 96, 207}, {96, 96, 96}, {96, 96, 231}};
  constexpr int kSide = 32;  // a patch of the picture, in picture pixels
  kv::raster::Bitmap picture;
  ASSERT_TRUE(picture.Create(kv::raster::Format::Bgr24, 3 * kSide, 2 * kSide));
  for (int y = 0; y < 2 * kSide; ++y)
    for (int x = 0; x < 3 * kSide; ++x) {
      const uint8_t* c = patches[(y / kSide) * 3 + x / kSide];
      uint8_t* px = picture.View().Row(y) + 3 * x;
      px[0] = c[2], px[1] = c[1], px[2] = c[0];
    }
  const std::string patchFile = folder_ + "/patches.png";
  ASSERT_TRUE(kv::raster::WritePng(picture.View(), patchFile));
  const kv::print::Picture photo = kv::print::SamplePhoto(320, 240);
  const kv::raster::BitmapView view = kv::raster::MakeView(
      kv::raster::Format::Bgr24, photo.width, photo.height, const_cast<uint8_t*>(photo.bits.data()),
      static_cast<ptrdiff_t>(photo.Stride()), true);
  const std::string photoFile = folder_ + "/photo.png";
  ASSERT_TRUE(kv::raster::WritePng(view, photoFile));
  // The patches 216 x 144 points at (36, 36): at 1440 x 720 dpi each patch
  // is 1440 pixels across and 720 down. The photograph 144 x 108 points below
  // them, the rectangle beside it.
  const std::string drawing = "kvdraw 1\npicture 36 36 252 180 " + patchFile + "\npicture 36 200 180 308 " +
                              photoFile + "\nnopen\nbrush #3080c0\nrect 200 200 260 308\n";
  constexpr int kAcross = 1440, kDown = 720;
  std::vector<Area> areas;
  const uint32_t sideX = Px(72, kAcross), sideY = Px(72, kDown), insetX = sideX / 8, insetY = sideY / 8;
  for (int i = 0; i < 6; ++i)
    areas.push_back({"patch", Px(36, kAcross) + uint32_t(i % 3) * sideX + insetX,
                     Px(36, kDown) + uint32_t(i / 3) * sideY + insetY, sideX - 2 * insetX, sideY - 2 * insetY});
  // The sky of the photograph clear of the sun, the hill below, the inside of the rectangle.
  areas.push_back({"sky", Px(36 + 8, kAcross), Px(200 + 6, kDown), Px(80, kAcross), Px(40, kDown)});
  areas.push_back({"hill", Px(36 + 8, kAcross), Px(200 + 80, kDown), Px(128, kAcross), Px(20, kDown)});
  areas.push_back({"rectangle", Px(200 + 6, kAcross), Px(200 + 6, kDown), Px(48, kAcross), Px(96, kDown)});
  std::vector<kd::InkProfile> ink[2];
  for (int enhance = 0; enhance < 2; ++enhance) {
    kv::print::Settings s = QuickSettings();
    s.quality = -1;
    s.qualityName = "Photo";  // photo paper, 1440 x 720 dpi
    s.enhance = enhance;      // the photo-enhance preset of that media and resolution
    uint16_t form = 0;
    ink[enhance] = Ink(drawing, s, areas, &form);
    ASSERT_EQ(form, kd::kFormPhoto);
    ASSERT_EQ(ink[enhance].size(), areas.size());
  }
  // Planes of the byte form and the table entry's inks they carry.
  const int entryOf[6] = {ct::kCyan, ct::kMagenta, ct::kYellow, ct::kBlack, ct::kLightCyan, ct::kLightMagenta};
  int inked = 0;
  for (int i = 0; i < 6; ++i) {
    uint8_t levels[6];
    ASSERT_TRUE(tables.Inks(patches[i], levels));
    ASSERT_EQ(ink[0][size_t(i)].planes(), 6);
    for (int plane = 0; plane < 6; ++plane) {
      const int level = levels[entryOf[plane]];
      inked += level > 0;
      EXPECT_NEAR(ink[0][size_t(i)].Coverage(plane), level / 255.0, 0.01)
          << "patch " << i << ", plane " << plane << " at level " << level;
    }
  }
  EXPECT_GT(inked, 18);  // the patches use the inks, the light ones among them
  // How far each area's inks moved, in coverage summed over the inks.
  auto moved = [&](size_t area) {
    double sum = 0;
    for (int k = 0; k < 6; ++k) sum += std::fabs(ink[1][area].Coverage(k) - ink[0][area].Coverage(k));
    return sum;
  };
  EXPECT_GT(moved(6), 0.03) << "the sky";
  EXPECT_GT(moved(7), 0.03) << "the hill";
  EXPECT_LT(moved(8), 0.01) << "the rectangle";
}

}  // namespace
}  // namespace wholejob
