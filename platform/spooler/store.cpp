#include "platform/spooler/store.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/spooler/kvspooler.h"

namespace kv::spl {
namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keys are kept flat by their lower-case path; a key's sub-keys are the keys
// whose paths continue it by one component.
class MemoryStore final : public Store {
 public:
  bool Read(const std::string& key, const std::string& name, StoredValue* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto k = keys_.find(Lower(key));
    if (k == keys_.end()) return false;
    auto v = k->second.values.find(Lower(name));
    if (v == k->second.values.end()) return false;
    *out = v->second.value;
    return true;
  }
  bool Write(const std::string& key, const std::string& name, const StoredValue& value) override {
    std::lock_guard<std::mutex> lock(mu_);
    Create(key);
    Value& v = keys_[Lower(key)].values[Lower(name)];
    v.name = name;
    v.value = value;
    return true;
  }
  bool Erase(const std::string& key, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto k = keys_.find(Lower(key));
    return k != keys_.end() && k->second.values.erase(Lower(name)) > 0;
  }
  bool EraseKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string low = Lower(key);
    bool found = false;
    for (auto it = keys_.begin(); it != keys_.end();) {
      if (it->first == low || it->first.rfind(low + "\\", 0) == 0) {
        it = keys_.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  }
  bool KeyExists(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_.count(Lower(key)) > 0;
  }
  std::vector<std::string> SubKeys(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string prefix = Lower(key) + "\\";
    std::vector<std::string> out;
    for (const auto& [path, k] : keys_) {
      if (path.rfind(prefix, 0) == 0 && path.find('\\', prefix.size()) == std::string::npos)
        out.push_back(k.name);
    }
    return out;
  }
  std::vector<std::string> ValueNames(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    auto k = keys_.find(Lower(key));
    if (k == keys_.end()) return out;
    for (const auto& [low, v] : k->second.values) out.push_back(v.name);
    return out;
  }

 private:
  struct Value {
    std::string name;
    StoredValue value;
  };
  struct Key {
    std::string name;  // last component as first written
    std::map<std::string, Value> values;
  };
  void Create(const std::string& key) {
    size_t pos = 0;
    while (true) {
      size_t next = key.find('\\', pos);
      std::string path = key.substr(0, next);
      Key& k = keys_[Lower(path)];
      if (k.name.empty()) k.name = path.substr(pos);
      if (next == std::string::npos) break;
      pos = next + 1;
    }
  }
  std::mutex mu_;
  std::map<std::string, Key> keys_;
};

std::mutex g_storeMu;
std::unique_ptr<Store> g_store;

}  // namespace

std::unique_ptr<Store> NewMemoryStore() { return std::make_unique<MemoryStore>(); }

Store& TheStore() {
  std::lock_guard<std::mutex> lock(g_storeMu);
  if (!g_store) g_store = NewMemoryStore();
  return *g_store;
}

std::unique_ptr<Store> ReplaceStore(std::unique_ptr<Store> store) {
  std::lock_guard<std::mutex> lock(g_storeMu);
  std::swap(store, g_store);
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
