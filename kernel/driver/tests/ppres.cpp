/*
 * Loads the page-printer resource module through EngLoadModule and copies its model record and
 * paper table into vectors, then fills the default devmode and property from the same handle. The
 * handle stays open until the destructor. FormInfos separately turns test forms into spooler form
 * records.
 */
#include "kernel/driver/tests/ppres.h"

#include <cstring>
#include <filesystem>

#include "platform/files/kvpath.h"

namespace kv::test {

namespace {
// KVGetResource hands over an engine allocation, which is freed here once copied. A missing
// resource gives an empty vector, which ok() reports as failure.
std::vector<BYTE> Copy(HANDLE h, int id, int type) {
  ULONG size = 0;
  PBYTE data = static_cast<PBYTE>(kvdrv::KVGetResource(h, id, type, &size));
  if (!data) return {};
  std::vector<BYTE> v(data, data + size);
  EngFreeMem(data);
  return v;
}
}  // namespace

PageResources::PageResources() {
  const std::string win = "C:\\kvppres.so";
  std::filesystem::copy_file(std::string(KV_MODULE_FOLDER) + "/kvppres.so", kv::MapPath(win.c_str()),
                             std::filesystem::copy_options::overwrite_existing);
  std::u16string wide(win.begin(), win.end());
  h = EngLoadModule(reinterpret_cast<LPWSTR>(wide.data()));
  if (!h) return;
  model = Copy(h, kPagePrinterId, KVRT_MODELREC);
  paper = Copy(h, KVRID_PAPERTABLE, KVRT_PAPERTABLE);
  kvdrv::KVGetDefDevmode(h, kPagePrinterId, &defaults);
  kvdrv::KVGetDefProperty(h, property.data(), kPagePrinterId);
}

PageResources::~PageResources() {
  if (h) EngFreeModule(h);
}

// Each pName points into the caller's string, so forms must outlive the result and stay
// unmodified.
std::vector<FORM_INFO_1W> FormInfos(std::vector<TestForm>& forms) {
  std::vector<FORM_INFO_1W> out;
  for (TestForm& f : forms) {
    FORM_INFO_1W i{};
    i.pName = reinterpret_cast<LPWSTR>(f.name.data());
    i.Size.cx = f.cx;
    i.Size.cy = f.cy;
    i.ImageableArea.left = 6000;
    i.ImageableArea.top = 6000;
    // The edges are coordinates, not widths: a 210000 by 297000 form gets right 204000 and bottom
    // 291000.
    i.ImageableArea.right = f.cx - 6000;
    i.ImageableArea.bottom = f.cy - 6000;
    out.push_back(i);
  }
  return out;
}

}  // namespace kv::test
