// A container of the package as anyone may have changed it: the input is a
// list of patches (u16 big-endian offset, u8 value) applied to a sound
// container made at the first call (three files: one over three data
// blocks, one in one block, one without data). The open, the directory
// listing, the opening, reading and writing of every file listed and the
// closes either refuse or work; none may crash, read beyond a buffer or
// return more bytes than asked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/local_file.h"
#include "toolkit/storage/file_index.h"

static std::string gRoot;
static std::string gTemplate;

static void MakeTemplate(const FAFileSpec *spec) {
  if (FICreateVolume(nullptr, spec, 0, 0) != 0) std::abort();
  FIVolume volume{};
  if (FIOpenVolume(&volume, spec, 0) != 0) std::abort();
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7);
  FICreateFile(&volume, "three", 1, 1);
  FICreateFile(&volume, "one", 1, 2);
  FICreateFileNoData(&volume, "none", 3);
  FIFile *f = FIOpenFile(&volume, "three", 3);
  if (f == nullptr) std::abort();
  FIWrite(f, data.data(), 3000, 0, 0);
  FICloseFile(f);
  f = FIOpenFile(&volume, "one", 3);
  if (f == nullptr) std::abort();
  FIWrite(f, data.data(), 10, 0, 0);
  FICloseFile(f);
  if (FICloseVolume(&volume) != 0) std::abort();
  std::ifstream in(gRoot + "/box.fi", std::ios::binary);
  gTemplate.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (gTemplate.empty()) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 3 * 256) return 0;
  FAFileSpec spec;
  FAMakeSpec(&spec, "C:\\box.fi", 1);
  if (gRoot.empty()) {
    char pattern[] = "/tmp/nv3-fuzz-package-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    gRoot = pattern;
    PLFileSetDriveRoot('C', gRoot.c_str(), PL_DRIVE_FIXED);
    PLFileSetCurrentFolder("C:\\");
    FIInit();
    MakeTemplate(&spec);
  }
  std::string box = gTemplate;
  for (size_t at = 0; at + 3 <= size; at += 3)
    box[((size_t(data[at]) << 8) | data[at + 1]) % box.size()] = char(data[at + 2]);
  {
    std::ofstream out(gRoot + "/box.fi", std::ios::binary | std::ios::trunc);
    out.write(box.data(), std::streamsize(box.size()));
  }
  FIVolume volume{};
  if (FIOpenVolume(&volume, &spec, 0) != 0) return 0;
  std::vector<std::string> names;
  if (FIDirFirst(&volume) == 0) {
    FIDirListEntry item;
    for (int i = 0; i < 16 && FIDirNext(&volume, &item) == 0; ++i) {
      if (strnlen(item.name, sizeof item.name) >= sizeof item.name) std::abort();
      names.push_back(item.name);
    }
  }
  for (const std::string &name : names) {
    FIFile *f = FIOpenFile(&volume, name.c_str(), 3);
    if (f == nullptr) continue;
    static uint8_t buffer[8192];
    const int32_t n = FIRead(f, buffer, 4000, 0, 0);
    if (n > 4000) std::abort();
    FIWrite(f, "patched", 7, 0, 1000);
    FIRead(f, buffer, 100, 0, 990);
    FICloseFile(f);
  }
  FIDeleteFile(&volume, "one");
  FICloseVolume(&volume);
  return 0;
}
