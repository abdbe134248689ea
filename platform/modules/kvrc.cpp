// kvrc: compiles a module's resource folder into a C++ source that defines
// the module's KvModuleResources table.
//
//   kvrc <index file> <output .cpp> [search folder ...]
//
// The index is a text file, one resource per line ('#' starts a comment):
//
//   <type> <id> file <name>     the bytes of a file
//   <type> <id> data <name>     bytes written in the data notation below
//   STRINGTABLE <name>          a string table (type 6, blocks of 16)
//   INCLUDE <pattern>           more index files: a name, or a pattern with
//                               * and ? (matches taken in name order)
//
// An included index names its files from its own folder first. The strings
// of every string table go into one set of blocks, so that several tables
// may hold strings of one block; an id given twice is an error.
//
// Types and ids are decimal or 0x hex numbers; a type may also be written
// RT_BITMAP, RT_DIALOG, RT_STRING, RT_RCDATA (and the other usual names).
// Files are looked for in the index's folder, then in the search folders.
//
// Data notation: a list of items, little-endian:
//   u8 <v>...   u16 <v>...   u32 <v>...   zero <count>   text "<ascii>"
//
// String table lines: <id> "<text>" with the escapes \n \t \r \\ \" \0
// and \xHH; the text is UTF-8 and is stored as length-prefixed UTF-16,
// string id / 16 + 1 being the block id.
#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"

namespace {

struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw Failure{where + ": " + what}; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a line into tokens: words, and quoted strings kept with their
// quotes. '#' outside quotes ends the line.
std::vector<std::string> Tokens(const std::string& line, const std::string& where) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
    if (c == '#') break;
    if (c == '"') {
      size_t j = i + 1;
      while (j < line.size() && line[j] != '"') j += (line[j] == '\\') ? 2 : 1;
      if (j >= line.size()) Fail(where, "unterminated string");
      out.push_back(line.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '#') ++j;
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

uint64_t Number(const std::string& token, const std::string& where, uint64_t max) {
  if (token.empty() || token[0] == '-') Fail(where, "bad number '" + token + "'");
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(token.c_str(), &end, 0);
  if (errno || *end || v > max) Fail(where, "bad number '" + token + "'");
  return v;
}

uint32_t TypeNumber(const std::string& token, const std::string& where) {
  static const std::map<std::string, uint32_t> kNames = {
      {"RT_CURSOR", 1}, {"RT_BITMAP", 2}, {"RT_ICON", 3},   {"RT_MENU", 4},
      {"RT_DIALOG", 5}, {"RT_STRING", 6}, {"RT_FONTDIR", 7}, {"RT_FONT", 8},
      {"RT_ACCELERATOR", 9}, {"RT_RCDATA", 10}, {"RT_MESSAGETABLE", 11}, {"RT_VERSION", 16},
  };
  auto it = kNames.find(token);
  if (it != kNames.end()) return it->second;
  return static_cast<uint32_t>(Number(token, where, 0xFFFF));
}

// The text of a quoted token with its escapes resolved.
std::string Unquote(const std::string& token, const std::string& where) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') Fail(where, "expected a quoted string");
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    char c = token[i];
    if (c != '\\') { out.push_back(c); continue; }
    if (i + 2 >= token.size()) Fail(where, "bad escape");
    char e = token[++i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x': {
        if (i + 3 >= token.size()) Fail(where, "bad \\x escape");
        out.push_back(static_cast<char>(Number("0x" + token.substr(i + 1, 2), where, 0xFF)));
        i += 2;
        break;
      }
      default: Fail(where, std::string("unknown escape \\") + e);
    }
  }
  return out;
}

std::string DataNotation(const std::string& text, const std::string& file) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  std::string mode;
  while (std::getline(lines, line)) {
    std::string where = file + ":" + std::to_string(++lineNo);
    for (const std::string& t : Tokens(line, where)) {
      if (t == "u8" || t == "u16" || t == "u32" || t == "zero" || t == "text") {
        mode = t;
        continue;
      }
      if (mode == "u8") {
        out.push_back(static_cast<char>(Number(t, where, 0xFF)));
      } else if (mode == "u16") {
        uint64_t v = Number(t, where, 0xFFFF);
        for (int k = 0; k < 2; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
      } else if (mode == "u32") {
        uint64_t v = Number(t, where, 0xFFFFFFFFu);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
      } else if (mode == "zero") {
        out.append(static_cast<size_t>(Number(t, where, 1u << 24)), '\0');
        mode.clear();
      } else if (mode == "text") {
        out += Unquote(t, where);
      } else {
        Fail(where, "value '" + t + "' without u8, u16, u32, zero or text");
      }
    }
  }
  return out;
}

using Key = std::pair<uint32_t, uint32_t>;

using StringSet = std::map<uint32_t, std::u16string>;

void AddStringTable(StringSet& strings, const std::string& text, const std::string& file) {
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    std::string where = file + ":" + std::to_string(++lineNo);
    std::vector<std::string> t = Tokens(line, where);
    if (t.empty()) continue;
    if (t.size() != 2) Fail(where, "expected <id> \"<text>\"");
    uint32_t id = static_cast<uint32_t>(Number(t[0], where, 0xFFFF));
    std::u16string value = kv::Utf8ToWide(Unquote(t[1], where));
    if (value.size() > 0xFFFF) Fail(where, "string too long");
    if (!strings.emplace(id, value).second) Fail(where, "string " + std::to_string(id) + " defined twice");
  }
}

// The strings as blocks of 16, block id = string id / 16 + 1.
void EmitStringBlocks(std::map<Key, std::string>& resources, const StringSet& strings, const std::string& index) {
  std::map<uint32_t, std::vector<const std::u16string*>> blocks;
  for (const auto& [id, value] : strings) {
    auto& block = blocks[id / 16 + 1];
    block.resize(16, nullptr);
    block[id % 16] = &value;
  }
  for (const auto& [block, entries] : blocks) {
    std::string bytes;
    for (const std::u16string* s : entries) {
      size_t n = s ? s->size() : 0;
      bytes.push_back(static_cast<char>(n & 0xFF));
      bytes.push_back(static_cast<char>(n >> 8));
      for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<char>((*s)[i] & 0xFF));
        bytes.push_back(static_cast<char>((*s)[i] >> 8));
      }
    }
    if (!resources.emplace(Key{6, block}, bytes).second) {
      Fail(index, "string block " + std::to_string(block) + " given twice");
    }
  }
}

std::string Locate(const std::string& name, const std::vector<std::string>& folders, const std::string& where) {
  for (const std::string& folder : folders) {
    std::string path = folder + "/" + name;
    if (Exists(path)) return path;
  }
  Fail(where, "file '" + name + "' not found");
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The index files an INCLUDE line names, in name order.
std::vector<std::string> Expand(const std::string& pattern, const std::string& folder, const std::string& where) {
  std::string full = pattern.size() && pattern[0] == '/' ? pattern : folder + "/" + pattern;
  if (full.find_first_of("*?[") == std::string::npos) {
    if (!Exists(full)) Fail(where, "index '" + pattern + "' not found");
    return {full};
  }
  glob_t g{};
  std::vector<std::string> out;
  int r = ::glob(full.c_str(), 0, nullptr, &g);
  if (r == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i)
      if (Exists(g.gl_pathv[i])) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  if (r != 0 && r != GLOB_NOMATCH) Fail(where, "cannot expand '" + pattern + "'");
  return out;
}

void ReadIndex(const std::string& index, const std::vector<std::string>& search,
               std::map<Key, std::string>& resources, StringSet& strings, std::vector<std::string>& stack) {
  for (const std::string& open : stack)
    if (open == index) Fail(index, "included from itself");
  stack.push_back(index);
  std::vector<std::string> folders{FolderOf(index)};
  folders.insert(folders.end(), search.begin(), search.end());
  std::istringstream lines(ReadFile(index));
  std::string line;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    std::string where = index + ":" + std::to_string(++lineNo);
    std::vector<std::string> t = Tokens(line, where);
    if (t.empty()) continue;
    if (t[0] == "INCLUDE") {
      if (t.size() != 2) Fail(where, "expected INCLUDE <pattern>");
      for (const std::string& sub : Expand(t[1], folders[0], where)) ReadIndex(sub, search, resources, strings, stack);
      continue;
    }
    if (t[0] == "STRINGTABLE") {
      if (t.size() != 2) Fail(where, "expected STRINGTABLE <file>");
      std::string path = Locate(t[1], folders, where);
      AddStringTable(strings, ReadFile(path), path);
      continue;
    }
    if (t.size() != 4 || (t[2] != "file" && t[2] != "data")) Fail(where, "expected <type> <id> file|data <file>");
    Key key{TypeNumber(t[0], where), static_cast<uint32_t>(Number(t[1], where, 0xFFFF))};
    std::string path = Locate(t[3], folders, where);
    std::string bytes = t[2] == "file" ? ReadFile(path) : DataNotation(ReadFile(path), path);
    if (!resources.emplace(key, std::move(bytes)).second) {
      Fail(where, "resource " + std::to_string(key.first) + "/" + std::to_string(key.second) + " given twice");
    }
  }
  stack.pop_back();
}

std::string Emit(const std::map<Key, std::string>& resources, const std::string& index) {
  std::ostringstream out;
  out << "// Compiled by kvrc from " << index << "; do not edit.\n"
      << "#include \"platform/modules/kvmodules.h\"\n\nnamespace {\n\n";
  int n = 0;
  for (const auto& [key, bytes] : resources) {
    out << "// type " << key.first << ", id " << key.second << ", " << bytes.size() << " bytes\n"
        << "alignas(16) const unsigned char kResource" << n++ << "[] = {";
    if (bytes.empty()) out << "0";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 16 == 0) out << "\n   ";
      out << " " << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    out << "\n};\n\n";
  }
  out << "const KvResource kEntries[] = {\n";
  n = 0;
  for (const auto& [key, bytes] : resources) {
    out << "    {" << key.first << "u, " << key.second << "u, " << bytes.size() << "u, kResource" << n++ << "},\n";
  }
  if (resources.empty()) out << "    {0u, 0u, 0u, nullptr},\n";
  out << "};\n\n}  // namespace\n\n"
      << "KV_MODULE_SYMBOL const KvResourceTable KvModuleResources = {" << resources.size() << "u, kEntries};\n";
  return out.str();
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kvrc <index file> <output .cpp> [search folder ...]\n";
    return 2;
  }
  const std::string index = argv[1];
  const std::string output = argv[2];
  std::vector<std::string> folders;
  for (int i = 3; i < argc; ++i) folders.push_back(argv[i]);

  std::map<Key, std::string> resources;
  StringSet strings;
  std::vector<std::string> stack;
  ReadIndex(index, folders, resources, strings, stack);
  EmitStringBlocks(resources, strings, index);

  std::string text = Emit(resources, index);
  std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) Fail(temp, "cannot write");
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) Fail(output, "cannot write");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& f) {
    std::cerr << "kvrc: " << f.message << "\n";
    return 1;
  }
}
