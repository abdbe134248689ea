// The pictures of a port file's sheets, PREFIX-1.png, PREFIX-2.png ...,
// each written row by row as its sheet is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvdecode {

struct SheetFiles {
  std::string prefix;
  bool dots = false;  // a pixel a printer dot instead of square pixels
  // Told the name of each picture once it is written whole.
  std::function<void(const std::string&)> written;
};

// False with the reason in `error` when the bytes are damaged (the sheets
// before the damage are written) or a picture cannot be written.
bool WriteSheetFiles(const uint8_t* data, size_t size, const SheetFiles& files, std::string* error);

}  // namespace kvdecode
