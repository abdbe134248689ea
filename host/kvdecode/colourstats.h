// Colours of printed sheets as a person sees them: CIE L*a*b* of sRGB
// colours, their CIE76 difference, and a chart of patches to print and read
// back (greys, primaries and secondaries, skin, sky and dark colours).
#pragma once

#include <cstdint>
#include <span>

namespace kvdecode {

struct Lab {
  double L, a, b;
};

// L*a*b* (D65 white) of an sRGB colour whose components run from 0 to 255.
Lab ToLab(double red, double green, double blue);
// The CIE76 colour difference: the distance in L*a*b*.
double DeltaE(const Lab& x, const Lab& y);

struct ChartPatch {
  const char* name;
  uint8_t red, green, blue;
  bool grey() const { return red == green && green == blue; }
};
// The 26 patches of the colour chart.
std::span<const ChartPatch> ColourChart();

}  // namespace kvdecode
