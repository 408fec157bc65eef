// A temporary folder mapped as drive C: for the storage fuzz targets, made
// on first use and removed when the program ends, and a file in it that
// holds the input's bytes. The folder lies in memory where the system has
// such a file system, so that the flushes every save makes cost little.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/local_file.h"
#include "toolkit/foundation/file_access.h"

inline const std::string &FuzzDriveRoot() {
  static const std::string root = [] {
    std::string made;
    for (const char *base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/nv3-fuzz-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        made = pattern;
        break;
      }
    }
    if (made.empty() || PLFileSetDriveRoot('C', made.c_str(), PL_DRIVE_FIXED) != 0) std::abort();
    PLFileSetCurrentFolder("C:\\");
    static std::string kept = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return made;
  }();
  return root;
}

// Writes the bytes into C:\<name> and gives its spec.
inline FAFileSpec FuzzDriveFile(const char *name, const uint8_t *data, size_t size) {
  const std::string path = FuzzDriveRoot() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), std::streamsize(size));
  FAFileSpec spec;
  FAMakeSpec(&spec, (std::string("C:\\") + name).c_str(), 1);
  return spec;
}

// A broken property: tells which, keeps the input in the system's
// temporary folder (where the drive's folder is not, since that one goes
// when the program ends), says where, and aborts.
[[noreturn]] inline void FuzzFail(int line, const uint8_t *data, size_t size) {
  const char *tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/nv3-fuzz-failure-" + std::to_string(getpid()) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data), std::streamsize(size));
  std::fprintf(stderr, "property broken at line %d; input kept in %s\n", line, path.c_str());
  std::abort();
}
