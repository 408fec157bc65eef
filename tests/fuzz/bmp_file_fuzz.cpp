// BMP files as a disk gives them: the header reader and the file reader
// never read past the file or trust its header, a picture they accept has
// exactly the size they report, a colour table whose reserved bytes are 0,
// and draws without harm, and one they refuse leaves the caller's handle as
// it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/local_file.h"
#include "platform/window_drawing.h"
#include "platform/window_system.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/bitmaps.h"

namespace {

// A temporary drive C: for the whole run, with one file that each input
// replaces; in memory where the machine has such a folder, since emptying a
// file on disk again and again waits for the disk.
struct Drive {
  std::string root;
  std::string file;
  Drive() {
    char shared[] = "/dev/shm/nv3-bmp-fuzz-XXXXXX";
    char temporary[] = "/tmp/nv3-bmp-fuzz-XXXXXX";
    const char *made = mkdtemp(shared);
    if (made == nullptr) made = mkdtemp(temporary);
    if (made == nullptr) std::abort();
    root = made;
    file = root + "/in.bmp";
    if (PLFileSetDriveRoot('C', root.c_str(), PL_DRIVE_FIXED) != 0) std::abort();
  }
  ~Drive() {
    std::remove(file.c_str());
    rmdir(root.c_str());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Drive drive;
  if (size > 65536) return 0;
  FILE *out = std::fopen(drive.file.c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);

  FAFileSpec spec;
  if (FAMakeSpec(&spec, "C:\\in.bmp", 1) != 0) std::abort();
  FAFile *file = FAOpenFile(&spec, FA_MODE_READ);
  if (file == nullptr) std::abort();
  GRBMPInfo info;
  const ErrorCode header = GRReadBMPHeader(file, &info);
  if (header != 0 && (header < 40 || header > 40 + 256 * 4 || info.header.width < 1 || info.header.height == 0))
    std::abort();
  for (int32_t i = 0; header != 0 && i < (header - 40) / 4; ++i)
    if (info.colors[i].reserved != 0) std::abort();
  FACloseFile(file);

  MemHandle h = MMNewHandle(3);
  const ErrorCode read = GRReadBMPFile(&spec, h);
  if ((read > 0) != (header > 0)) std::abort();
  if (read > 0 && read != MMGetHandleSize(h)) std::abort();
  if (read <= 0 && MMGetHandleSize(h) != 3) std::abort();
  if (read > 0) {
    const uint8_t *pict = static_cast<const uint8_t *>(MMLockHandle(h));
    for (int32_t i = 0; i < (header - 40) / 4; ++i)
      if (pict[sizeof(GRPictHeader) + 4 * size_t(i) + 3] != 0) std::abort();
    MMUnlockHandle(h);
    // Drawn into a small bitmap: everything outside it is cut away.
    PLDC dc = PLCreateCompatibleDC(nullptr);
    PLObject bitmap = PLCreateBitmap(8, 8, 32, nullptr);
    PLObject before = PLSelectObject(dc, bitmap);
    APPGetRecord()->port.dc = dc;
    const PLRect dest = {0, 0, 8, 8};
    if (GRDrawPict(h, &dest, nullptr, 0) != 0) std::abort();
    APPGetRecord()->port.dc = nullptr;
    PLSelectObject(dc, before);
    PLDeleteObject(bitmap);
    PLDeleteDC(dc);
  }
  MMDisposeHandle(h);
  return 0;
}
