// The page-printer resource module of outside/pp_resources, mapped as the
// driver maps its resource module, with the records tests start from.
#pragma once

#include <string>
#include <vector>

#include "kernel/driver/kvpage.h"

namespace kv::test {

struct PageResources {
  HANDLE h = nullptr;
  std::vector<BYTE> model;
  std::vector<BYTE> paper;
  tagKVPAGEDEVMODE defaults{};
  std::vector<BYTE> property = std::vector<BYTE>(kvdrv::KVDEVPROPERTY_SIZE);

  PageResources();
  ~PageResources();
  PageResources(const PageResources&) = delete;
  PageResources& operator=(const PageResources&) = delete;
  bool ok() const { return h && !model.empty() && !paper.empty(); }
  kvdrv::ModelView View() const { return {model.data(), static_cast<ULONG>(model.size())}; }
};

// The model's printer ID.
constexpr LONG kPagePrinterId = 0x21;

// A spooler form in thousandths of a millimetre, the area within margins of 6 mm.
struct TestForm {
  std::u16string name;
  LONG cx, cy;
};
std::vector<FORM_INFO_1W> FormInfos(std::vector<TestForm>& forms);

}  // namespace kv::test
