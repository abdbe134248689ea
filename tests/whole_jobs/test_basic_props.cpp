// The photo-enhance mode chosen on the Basic page of the document
// properties (kvprops) prints: the next job enhances its photograph with
// the preset's parameters, as a job that names that preset does, and not as
// the same media and resolution without enhancement print it.
#include <cstring>

#include "tests/whole_jobs/propsjob.h"
#include "ui/pages/kvbasic.h"

namespace wholejob {
namespace {

bool SamePages(const Printed& a, const Printed& b) {
  if (a.doc.pages.size() != b.doc.pages.size()) return false;
  for (size_t i = 0; i < a.doc.pages.size(); ++i) {
    const kv::raster::BitmapView &x = a.doc.pages[i].View(), &y = b.doc.pages[i].View();
    if (x.width != y.width || x.height != y.height) return false;
    for (int32_t row = 0; row < x.height; ++row)
      if (std::memcmp(x.Row(row), y.Row(row), static_cast<size_t>(x.width) * 3) != 0) return false;
  }
  return true;
}

TEST_F(PropsJob, PhotoEnhanceModeOfTheBasicPage) {
  const kv::print::Picture photo = kv::print::SamplePhoto(120, 90);
  const kv::raster::BitmapView view = kv::raster::MakeView(
      kv::raster::Format::Bgr24, photo.width, photo.height, const_cast<uint8_t*>(photo.bits.data()),
      static_cast<ptrdiff_t>(photo.Stride()), true);
  const std::string photoFile = folder_ + "/photo.png";
  ASSERT_TRUE(kv::raster::WritePng(view, photoFile));
  const std::string drawing = "kvdraw 1\npicture 36 36 180 144 " + photoFile + "\n";

  // The Basic page: the photo-enhance mode and its noise reduction.
  const kv::props::Outcome outcome =
      Properties({kv::ui::Click(kBaQfxRadio), kv::ui::Click(kBaNoise), kv::ui::Ok()});
  ASSERT_TRUE(outcome.stored);

  kv::print::Settings stored = QuickSettings();
  stored.quality = -1;  // the settings the sheet stored
  Printed chosen;
  ASSERT_TRUE(Print(drawing, stored, &chosen));
  ASSERT_TRUE(chosen.report.queuePrinted) << chosen.report.queueError;
  ASSERT_EQ(chosen.doc.pages.size(), 1u);

  // The same preset named by the job, and the same media and resolution
  // without enhancement.
  kv::print::Settings named = stored;
  named.enhance = true;
  Printed enhanced;
  ASSERT_TRUE(Print(drawing, named, &enhanced));
  kv::print::Settings plain = QuickSettings();
  plain.quality = -1;
  plain.qualityName = "Photo";
  Printed unenhanced;
  ASSERT_TRUE(Print(drawing, plain, &unenhanced));
  ASSERT_EQ(chosen.doc.xres, unenhanced.doc.xres);
  EXPECT_TRUE(SamePages(chosen, enhanced));
  EXPECT_FALSE(SamePages(chosen, unenhanced));
}

}  // namespace
}  // namespace wholejob
