#include "platform/spooler/store.h"

#include "platform/registry/kvregistry.h"
#include "platform/spooler/kvspooler_control.h"

namespace kv::spl {
namespace {

std::atomic<uint64_t> gChanges{0};

// Counts a change once it is made (a failed one may have changed part).
bool Changed(bool ok) {
  gChanges.fetch_add(1, std::memory_order_release);
  return ok;
}

// The records live in the registry database of the root, under
// HKEY_LOCAL_MACHINE. Values are kept as the bytes given (the ANSI calls
// store them unchanged), so that wide printer data comes back as it went in.
class RegistryStore final : public Store {
 public:
  bool Read(const std::string& key, const std::string& name, StoredValue* out) override {
    Key k(key, KEY_QUERY_VALUE, false);
    if (!k) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(k.h, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    std::vector<uint8_t> data(size);
    // The value may grow between the two calls; ask again until it fits.
    for (int tries = 0; tries < 8; ++tries) {
      size = static_cast<DWORD>(data.size());
      LONG rc = RegQueryValueExA(k.h, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
      if (rc == ERROR_SUCCESS) {
        data.resize(size);
        out->type = type;
        out->data = std::move(data);
        return true;
      }
      if (rc != ERROR_MORE_DATA) return false;
      data.resize(size);
    }
    return false;
  }
  bool Write(const std::string& key, const std::string& name, const StoredValue& value) override {
    Key k(key, KEY_SET_VALUE, true);
    return Changed(k && RegSetValueExA(k.h, name.c_str(), 0, value.type,
                                       value.data.empty() ? nullptr : value.data.data(),
                                       static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS);
  }
  bool Erase(const std::string& key, const std::string& name) override {
    Key k(key, KEY_SET_VALUE, false);
    return Changed(k && RegDeleteValueA(k.h, name.c_str()) == ERROR_SUCCESS);
  }
  bool EraseKey(const std::string& key) override {
    for (const std::string& sub : SubKeys(key)) EraseKey(key + "\\" + sub);
    return Changed(RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS);
  }
  bool KeyExists(const std::string& key) override { return static_cast<bool>(Key(key, KEY_QUERY_VALUE, false)); }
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
    Key(const std::string& path, REGSAM access, bool create) {
      LONG rc = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, &h, nullptr)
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

bool ReadDword(const std::string& key, const std::string& name, DWORD* out) {
  StoredValue v;
  if (!TheStore().Read(key, name, &v) || v.type != REG_DWORD || v.data.size() != 4) return false;
  *out = static_cast<DWORD>(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24));
  return true;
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
