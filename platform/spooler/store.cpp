#include "platform/spooler/store.h"

#include <atomic>
#include <mutex>

#include "platform/spooler/text.h"

#include "platform/registry/kvregistry.h"
#include "platform/registry/kvregistry_control.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {
namespace {

std::atomic<uint64_t> gChanges{0};

// Counts a change once it is made (a failed one may have changed part); a
// failed change leaves the database's error as the last error.
bool Changed(LONG rc) {
  gChanges.fetch_add(1, std::memory_order_release);
  if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS;
}

// The records live in the registry database of the root, under
// HKEY_LOCAL_MACHINE. Values are kept as the bytes given (the ANSI calls
// store them unchanged), so that wide printer data comes back as it went in.
// The test fault of reads (SetReadFault).
std::mutex gFaultMu;
ReadFault gFault;   // guarded by gFaultMu
int gFaultSeen = 0;  // reads of the value since the fault was set; guarded by gFaultMu

// The error a read of `name` fails with under the test fault, or 0.
LONG FaultOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(gFaultMu);
  if (gFault.name.empty() || !EqualNoCase(gFault.name, name)) return 0;
  const int n = gFaultSeen++;
  if (n < gFault.skip || (gFault.failures >= 0 && n >= gFault.skip + gFault.failures)) return 0;
  return static_cast<LONG>(gFault.error);
}

// The test fault of changes (SetWriteFault): the error every change fails
// with, or 0.
std::atomic<DWORD> gWriteFault{0};
LONG WriteFault() { return static_cast<LONG>(gWriteFault.load(std::memory_order_relaxed)); }

// Not found, whether the key or the value is missing (or the key went
// while it was read).
LONG Missing(LONG rc) { return rc == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : rc; }

class RegistryStore final : public Store {
 public:
  LONG ReadValue(const std::string& key, const std::string& name, StoredValue* out) override {
    if (LONG fault = FaultOf(name)) return fault;
    Key k(key, KEY_QUERY_VALUE, false);
    if (!k) return Missing(k.rc);
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(k.h, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return Missing(rc);
    std::vector<uint8_t> data(size);
    // The value may grow between the two calls; ask again until it fits.
    for (int tries = 0; tries < 8; ++tries) {
      size = static_cast<DWORD>(data.size());
      rc = RegQueryValueExA(k.h, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
      if (rc == ERROR_SUCCESS) {
        data.resize(size);
        out->type = type;
        out->data = std::move(data);
        return ERROR_SUCCESS;
      }
      if (rc != ERROR_MORE_DATA) return Missing(rc);
      data.resize(size);
    }
    return ERROR_MORE_DATA;
  }
  bool Write(const std::string& key, const std::string& name, const StoredValue& value) override {
    if (LONG fault = WriteFault()) return Changed(fault);
    Key k(key, KEY_SET_VALUE, true);
    return Changed(!k ? k.rc
                      : RegSetValueExA(k.h, name.c_str(), 0, value.type,
                                       value.data.empty() ? nullptr : value.data.data(),
                                       static_cast<DWORD>(value.data.size())));
  }
  bool Erase(const std::string& key, const std::string& name) override {
    if (LONG fault = WriteFault()) return Changed(fault);
    Key k(key, KEY_SET_VALUE, false);
    return Changed(!k ? k.rc : RegDeleteValueA(k.h, name.c_str()));
  }
  bool EraseKey(const std::string& key) override {
    if (LONG fault = WriteFault()) return Changed(fault);
    for (const std::string& sub : SubKeys(key)) EraseKey(key + "\\" + sub);
    return Changed(RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()));
  }
  LONG KeyState(const std::string& key) override { return Missing(Key(key, KEY_QUERY_VALUE, false).rc); }
  std::vector<std::string> SubKeys(const std::string& key) override {
    std::vector<std::string> out;
    Key k(key, KEY_ENUMERATE_SUB_KEYS, false);
    if (!k) return out;
    for (DWORD i = 0;; ++i) {
      char name[512];
      DWORD cch = sizeof name;
      if (RegEnumKeyExA(k.h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.emplace_back(name, cch);
    }
    return out;
  }
  std::vector<std::string> ValueNames(const std::string& key) override {
    std::vector<std::string> out;
    Key k(key, KEY_QUERY_VALUE, false);
    if (!k) return out;
    for (DWORD i = 0;; ++i) {
      char name[512];
      DWORD cch = sizeof name;
      if (RegEnumValueA(k.h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.emplace_back(name, cch);
    }
    return out;
  }

 private:
  struct Key {
    HKEY h = nullptr;
    LONG rc = ERROR_SUCCESS;
    Key(const std::string& path, REGSAM access, bool create) {
      rc = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, &h, nullptr)
                       : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &h);
      if (rc != ERROR_SUCCESS) h = nullptr;
    }
    ~Key() {
      if (h) RegCloseKey(h);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return h != nullptr; }
  };
};

}  // namespace

void SetReadFault(const ReadFault& fault) {
  std::lock_guard<std::mutex> lock(gFaultMu);
  gFault = fault;
  gFaultSeen = 0;
}

void SetWriteFault(DWORD error) { gWriteFault.store(error, std::memory_order_relaxed); }

int ReadFaultReads() {
  std::lock_guard<std::mutex> lock(gFaultMu);
  return gFaultSeen;
}

DWORD StoreWriteError() {
  const DWORD e = GetLastError();
  return kv::IsRegistryFailure(static_cast<LONG>(e)) ? e : static_cast<DWORD>(ERROR_CANTWRITE);
}

uint64_t StoreChanges() { return gChanges.load(std::memory_order_acquire); }

Store& TheStore() {
  static RegistryStore store;
  return store;
}

bool ReadString(const std::string& key, const std::string& name, std::string* out) {
  StoredValue v;
  if (!TheStore().Read(key, name, &v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ)) return false;
  std::string s(v.data.begin(), v.data.end());
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  *out = s;
  return true;
}

bool WriteString(const std::string& key, const std::string& name, const std::string& value) {
  StoredValue v;
  v.type = REG_SZ;
  v.data.assign(value.begin(), value.end());
  v.data.push_back(0);
  return TheStore().Write(key, name, v);
}

LONG ReadDwordValue(const std::string& key, const std::string& name, DWORD* out) {
  StoredValue v;
  const LONG rc = TheStore().ReadValue(key, name, &v);
  if (rc != ERROR_SUCCESS) return rc;
  if (v.type != REG_DWORD || v.data.size() != 4) return ERROR_FILE_NOT_FOUND;
  *out = static_cast<DWORD>(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24));
  return ERROR_SUCCESS;
}

bool ReadDword(const std::string& key, const std::string& name, DWORD* out) {
  return ReadDwordValue(key, name, out) == ERROR_SUCCESS;
}

bool WriteDword(const std::string& key, const std::string& name, DWORD value) {
  StoredValue v;
  v.type = REG_DWORD;
  v.data = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return TheStore().Write(key, name, v);
}

bool ReadBinary(const std::string& key, const std::string& name, std::vector<uint8_t>* out) {
  StoredValue v;
  if (!TheStore().Read(key, name, &v) || v.type != REG_BINARY) return false;
  *out = std::move(v.data);
  return true;
}

bool WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value) {
  StoredValue v;
  v.type = REG_BINARY;
  v.data = value;
  return TheStore().Write(key, name, v);
}

}  // namespace kv::spl
