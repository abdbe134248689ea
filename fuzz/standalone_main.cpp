// Replays a fuzz target without libFuzzer: every file of the corpus folders
// named on the command line, then mutations of them (bit flips, truncations,
// byte runs) and random inputs, all from a fixed seed so that a failure
// repeats. KV_FUZZ_RUNS sets the number of generated inputs (default 3000).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void CollectFiles(const std::string& path, std::vector<std::string>& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    out.push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) CollectFiles(path + "/" + name, out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Run(const std::vector<uint8_t>& input) {
  // Copy into an exact-size block so that an over-read shows under ASan.
  std::vector<uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) CollectFiles(argv[i], files);

  std::vector<std::vector<uint8_t>> corpus;
  for (const std::string& f : files) corpus.push_back(ReadFile(f));
  for (const auto& input : corpus) Run(input);

  const char* runsEnv = std::getenv("KV_FUZZ_RUNS");
  long runs = runsEnv ? std::strtol(runsEnv, nullptr, 10) : 3000;
  std::mt19937 rng(20261215u);
  for (long r = 0; r < runs; ++r) {
    std::vector<uint8_t> input;
    if (!corpus.empty() && (r % 4) != 3) {
      input = corpus[rng() % corpus.size()];
      int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        size_t at = rng() % input.size();
        switch (rng() % 5) {
          case 0: input[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          case 1: input[at] = static_cast<uint8_t>(rng()); break;
          case 2: input.resize(at); break;
          case 3: input[at] = (rng() & 1) ? 0xFF : 0x00; break;
          case 4: {
            size_t n = std::min<size_t>(input.size() - at, 1 + rng() % 4);
            uint8_t v = (rng() & 1) ? 0x7F : 0x80;
            for (size_t k = 0; k < n; ++k) input[at + k] = v;
            break;
          }
        }
      }
    } else {
      input.resize(rng() % 4096);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    }
    Run(input);
  }
  std::printf("%zu corpus inputs, %ld generated inputs: no failure\n", corpus.size(), runs);
  return 0;
}
