// Where the spooler keeps printers, drivers, forms and jobs: one small
// interface of keys holding typed values, so that the records above it do not
// depend on how the values are stored. Key paths use backslashes; keys and
// value names compare without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/kvbase.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {

struct StoredValue {
  DWORD type = 0;
  std::vector<uint8_t> data;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual bool Read(const std::string& key, const std::string& name, StoredValue* out) = 0;
  // Creates the key (and its parents) when missing.
  virtual bool Write(const std::string& key, const std::string& name, const StoredValue& value) = 0;
  virtual bool Erase(const std::string& key, const std::string& name) = 0;
  // Removes a key with its values and sub-keys.
  virtual bool EraseKey(const std::string& key) = 0;
  virtual bool KeyExists(const std::string& key) = 0;
  virtual std::vector<std::string> SubKeys(const std::string& key) = 0;
  virtual std::vector<std::string> ValueNames(const std::string& key) = 0;
};

// The store: the registry database of the current root.
Store& TheStore();

// Typed helpers.
bool ReadString(const std::string& key, const std::string& name, std::string* out);
bool WriteString(const std::string& key, const std::string& name, const std::string& value);
bool ReadDword(const std::string& key, const std::string& name, DWORD* out);
bool WriteDword(const std::string& key, const std::string& name, DWORD value);
bool ReadBinary(const std::string& key, const std::string& name, std::vector<uint8_t>* out);
bool WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value);

}  // namespace kv::spl
