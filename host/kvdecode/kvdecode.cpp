// kvdecode: turns the printer bytes of the band-output module into PNG
// pictures of the printed pages, so that a person can see what would print.
//
//   kvdecode INPUT.prn OUTPUT-PREFIX
//
// Writes OUTPUT-PREFIX-1.png, OUTPUT-PREFIX-2.png ... one per page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/kvdecode/kvdecode_lib.h"

namespace {

// The whole input; false with a message for a folder, a file that cannot be
// read or a read error.
bool ReadInput(const char* path, std::vector<uint8_t>* out, std::string* error) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = std::string(path) + " is a folder, not a file of printer bytes";
    return false;
  }
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvdecode INPUT OUTPUT-PREFIX\n");
    return 2;
  }
  std::vector<uint8_t> data;
  std::string readError;
  if (!ReadInput(argv[1], &data, &readError)) {
    std::fprintf(stderr, "kvdecode: %s\n", readError.c_str());
    return 1;
  }
  kvdecode::Document doc;
  std::string error;
  bool ok = kvdecode::Decode(data.data(), data.size(), doc, error);
  if (!ok) std::fprintf(stderr, "kvdecode: %s\n", error.c_str());
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    std::string name = std::string(argv[2]) + "-" + std::to_string(i + 1) + ".png";
    if (!kv::raster::WritePng(doc.pages[i].View(), name)) {
      std::fprintf(stderr, "kvdecode: cannot write %s\n", name.c_str());
      return 1;
    }
    std::printf("%s\n", name.c_str());
  }
  return ok ? 0 : 1;
}
