// A test package: the sample printer data file and a stand-in file for each
// file it names as required (the stand-in holds its own name), so that the
// installer accepts it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace installtest {

// The files the sample data file requires ("RequiredFiles=a,b,c").
inline std::vector<std::string> SampleRequiredFiles() {
  std::ifstream in(KV_SAMPLE_DATA_FILE);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> files;
  size_t at = text.find("\nRequiredFiles=");
  if (at == std::string::npos) return files;
  at += 15;
  size_t end = text.find_first_of("\r\n", at);
  std::string list = text.substr(at, end - at);
  for (size_t b = 0; b <= list.size();) {
    size_t comma = list.find(',', b);
    files.push_back(list.substr(b, comma == std::string::npos ? std::string::npos : comma - b));
    if (comma == std::string::npos) break;
    b = comma + 1;
  }
  return files;
}

inline void MakePackage(const std::string& folder, const std::vector<std::string>& without = {}) {
  namespace fs = std::filesystem;
  fs::copy_file(KV_SAMPLE_DATA_FILE, fs::path(folder) / "kvprn.dat", fs::copy_options::overwrite_existing);
  for (const std::string& f : SampleRequiredFiles()) {
    bool skip = false;
    for (const std::string& w : without) skip = skip || w == f;
    if (!skip) std::ofstream(fs::path(folder) / f) << f;
  }
}

}  // namespace installtest
