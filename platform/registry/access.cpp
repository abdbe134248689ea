// The user the registry checks access lists for (name and groups), the
// check of a request against a key's access list, and access lists packed
// for the database and taken from security attributes.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files/kvpath.h"
#include "platform/registry/registry_internal.h"

namespace kv::reg {

// --- the user and the access lists ------------------------------------------

const Identity& Me() {
  // Built once, on first use, and kept for the life of the process, so later changes to the user
  // or groups are not seen.
  static const Identity identity = [] {
    Identity id;
    std::vector<char> buf(16384);
    struct passwd pw, *pwr = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &pwr) == 0 && pwr) {
      id.user = pwr->pw_name;
    } else {
      id.user = "uid" + std::to_string(::getuid());
    }
    gid_t gids[256];
    int n = ::getgroups(256, gids);
    // Index -1 stands for the primary group, which getgroups need not include. Groups without a
    // name entry are left out.
    for (int i = -1; i < n; ++i) {
      gid_t g = i < 0 ? ::getgid() : gids[i];
      struct group gr, *grr = nullptr;
      if (::getgrgid_r(g, &gr, buf.data(), buf.size(), &grr) == 0 && grr) id.groups.push_back(grr->gr_name);
    }
    return id;
  }();
  return identity;
}

namespace {

// Names are compared without regard to case, and "Everyone" matches any user.
bool NamesMe(const std::string& trustee) {
  if (kv::EqualsNoCase(trustee, "Everyone") || kv::EqualsNoCase(trustee, Me().user)) return true;
  for (const std::string& g : Me().groups) {
    if (kv::EqualsNoCase(trustee, g)) return true;
  }
  return false;
}

}  // namespace

DWORD MapGeneric(DWORD rights) {
  // The two WOW64 flags select a registry view and are not rights, so they are dropped together
  // with the generic bits.
  DWORD out = rights & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (rights & GENERIC_READ) out |= KEY_READ;
  if (rights & GENERIC_WRITE) out |= KEY_WRITE;
  if (rights & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  if (rights & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out;
}

// The access a list grants for a request, or a failure.
DWORD Check(const AccessList& list, REGSAM desired) {
  const bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
  const DWORD want = MapGeneric(desired) & ~static_cast<DWORD>(MAXIMUM_ALLOWED);
  // Without a list nothing is restricted. An empty list is different: it grants nothing.
  if (!list) return maximum ? static_cast<DWORD>(KEY_ALL_ACCESS) : want;
  DWORD granted = 0, denied = 0;
  // Order matters: for each right, the first matching entry that mentions it decides.
  for (const RegistryAccessEntry& e : *list) {
    if (!NamesMe(e.trustee)) continue;
    DWORD rights = MapGeneric(e.rights);
    if (e.kind == KV_ACCESS_DENIED) {
      // A denial fails the request only for wanted rights that no earlier entry granted.
      if (!maximum && (rights & want & ~granted)) throw Failure{ERROR_ACCESS_DENIED};
      denied |= rights & ~granted;
    } else {
      granted |= rights & ~denied;
    }
    // Once everything wanted is granted, later denials no longer count.
    if (!maximum && (granted & want) == want) break;
  }
  if ((granted & want) != want) throw Failure{ERROR_ACCESS_DENIED};
  if (maximum) {
    if (granted == 0) throw Failure{ERROR_ACCESS_DENIED};
    return granted;
  }
  // Returns just what was asked for, even if the entries granted more.
  return want;
}

// Each entry is three little-endian 32-bit numbers (kind, rights, name length) and then the name
// without a terminator: "Bob" takes 12 + 3 = 15 bytes. UnpackList must stay in step with this
// layout.
std::string PackList(const std::vector<RegistryAccessEntry>& list) {
  std::string out;
  auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  };
  for (const RegistryAccessEntry& e : list) {
    put32(e.kind);
    put32(e.rights);
    put32(static_cast<uint32_t>(e.trustee.size()));
    out += e.trustee;
  }
  return out;
}

std::vector<RegistryAccessEntry> UnpackList(const unsigned char* p, size_t n) {
  std::vector<RegistryAccessEntry> out;
  auto get32 = [&](size_t at) {
    return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
           (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
  };
  size_t at = 0;
  // Fewer than 12 bytes left over at the end are ignored.
  while (at + 12 <= n) {
    RegistryAccessEntry e;
    e.kind = get32(at);
    e.rights = get32(at + 4);
    size_t len = get32(at + 8);
    at += 12;
    // Comparing with the remaining bytes avoids a sum that could overflow; `at` never exceeds `n`
    // here.
    if (len > n - at) throw Failure{ERROR_BADDB};
    e.trustee.assign(reinterpret_cast<const char*>(p + at), len);
    at += len;
    out.push_back(std::move(e));
  }
  return out;
}

// The access list of a security-attributes argument (null: none given).
std::optional<std::vector<RegistryAccessEntry>> ListOf(const SECURITY_ATTRIBUTES* sa) {
  // No value means no list was supplied, whereas a descriptor with a count of 0 yields a list that
  // is present but empty.
  if (!sa || !sa->lpSecurityDescriptor) return std::nullopt;
  const auto* sd = static_cast<const KV_SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  if (sd->revision != KV_SECURITY_REVISION || (sd->count && !sd->list)) throw Failure{ERROR_INVALID_PARAMETER};
  std::vector<RegistryAccessEntry> list;
  for (DWORD i = 0; i < sd->count; ++i) {
    const KV_ACCESS_ENTRY& e = sd->list[i];
    // One bad entry rejects the whole list, so no partial list is returned.
    if (!e.trustee || (e.kind != KV_ACCESS_ALLOWED && e.kind != KV_ACCESS_DENIED)) throw Failure{ERROR_INVALID_PARAMETER};
    list.push_back({e.kind, e.rights, e.trustee});
  }
  return list;
}

}  // namespace kv::reg
