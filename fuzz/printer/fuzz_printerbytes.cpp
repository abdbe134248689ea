// The decoder of the printer byte format (host/kvdecode) on hostile
// streams: every ink row it hands out has the page's width and dots of its
// form's depth, and the ink measures take any row.
#include <cstdint>
#include <cstdlib>

#include "host/kvdecode/inkstats.h"
#include "host/kvdecode/kvdecode_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool pictures : {false, true}) {
    kvdecode::InkProfile profile(0, 1, 0, 6, 4);
    kvdecode::DecodeOptions options;
    options.pictures = pictures;
    options.inkRows = [&](const kvdecode::InkRow& row) {
      const int planes = kvdecode::PlanesOf(row.form);
      if (planes == 0 || row.dots.size() != size_t(planes) || row.width == 0) std::abort();
      const uint8_t most = row.form == kvdecode::kFormOneBit ? 1 : 3;
      for (const uint8_t* plane : row.dots)
        for (uint32_t x = 0; x < row.width; ++x)
          if (plane[x] > most) std::abort();
      profile.Add(row);
    };
    kvdecode::Document doc;
    std::string error;
    const bool ok = kvdecode::Decode(data, size, doc, error, options);
    if (!ok && error.empty()) std::abort();
    if (doc.pages.size() != doc.forms.size()) std::abort();
    for (int k = 0; k < profile.planes(); ++k) {
      const double c = profile.Coverage(k);
      if (!(c >= 0 && c <= 1)) std::abort();
      profile.RowSwing(k, 2);
      profile.ColumnSwing(k, 2);
    }
  }
  return 0;
}
