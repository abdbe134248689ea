// Dialog template parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/user/kvuiscript.h"

// Neither the result nor the error text is checked; the text is built by length, keeping embedded
// zeros.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  std::string error;
  kv::ui::RegisterDialogTemplate(nullptr, 1, text, &error);
  return 0;
}
