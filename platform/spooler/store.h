// Where the spooler keeps printers, drivers, forms and jobs: one small
// interface of keys holding typed values, so that the records above it do not
// depend on how the values are stored. Key paths use backslashes; keys and
// value names compare without regard to case.
#pragma once

#include <atomic>
#include <chrono>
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
  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when the key or the value is not
  // there, or the failure of the database itself (busy beyond its waits,
  // out of memory, damaged), which says nothing about the value.
  virtual LONG ReadValue(const std::string& key, const std::string& name, StoredValue* out) = 0;
  bool Read(const std::string& key, const std::string& name, StoredValue* out) {
    return ReadValue(key, name, out) == ERROR_SUCCESS;
  }
  // Creates the key (and its parents) when missing.
  virtual bool Write(const std::string& key, const std::string& name, const StoredValue& value) = 0;
  virtual bool Erase(const std::string& key, const std::string& name) = 0;
  // Removes a key with its values and sub-keys.
  virtual bool EraseKey(const std::string& key) = 0;
  // ERROR_SUCCESS when the key is there, ERROR_FILE_NOT_FOUND when it is
  // not, or the failure that keeps it from being looked at.
  virtual LONG KeyState(const std::string& key) = 0;
  bool KeyExists(const std::string& key) { return KeyState(key) == ERROR_SUCCESS; }
  virtual std::vector<std::string> SubKeys(const std::string& key) = 0;
  virtual std::vector<std::string> ValueNames(const std::string& key) = 0;
};

// The store: the registry database of the current root.
Store& TheStore();

// Changes made through the store in this process (writes and erasures),
// counted.
uint64_t StoreChanges();

// Tells a writer that polls a job's record for a cancel when to look again:
// at the first call, after any change through the store in this process
// (a cancel made here is seen at once), and otherwise once the interval has
// passed since the last look (a cancel made by another process is seen
// within it). Between looks the database is not touched.
class CancelPoll {
 public:
  static constexpr std::chrono::milliseconds kInterval{10};
  bool Due() {
    const uint64_t changes = StoreChanges();
    const auto now = std::chrono::steady_clock::now();
    if (changes == changes_ && now - last_ < kInterval) return false;
    changes_ = changes;
    last_ = now;
    return true;
  }

 private:
  uint64_t changes_ = ~uint64_t{0};
  std::chrono::steady_clock::time_point last_{};
};

// The error of a change of the store that failed just now (read from the
// last error): the database's own failure (a full disk, a damaged database,
// a file system that takes no writes), else ERROR_CANTWRITE.
DWORD StoreWriteError();

// Typed helpers.
bool ReadString(const std::string& key, const std::string& name, std::string* out);
bool WriteString(const std::string& key, const std::string& name, const std::string& value);
bool ReadDword(const std::string& key, const std::string& name, DWORD* out);
// As ReadDword, with the store's answer: a value of another type or size
// counts as not there (ERROR_FILE_NOT_FOUND).
LONG ReadDwordValue(const std::string& key, const std::string& name, DWORD* out);
bool WriteDword(const std::string& key, const std::string& name, DWORD value);
bool ReadBinary(const std::string& key, const std::string& name, std::vector<uint8_t>* out);
bool WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value);

}  // namespace kv::spl
