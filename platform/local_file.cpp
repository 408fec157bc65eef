// Stand-in file system: Windows-shaped paths on drives mapped to host folders, with the platform's sharing,
// error numbers, durability and fault injection for tests.

#include "platform/local_file.h"

#include "platform/module_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_counter.h"

struct PLFind {
  std::vector<PLFileEntry> entries;
  size_t next = 0;
};

// Sharing lives in open-file-description locks on four bytes past any data:
// a shared lock on each says "this open reads", "writes", "refuses readers",
// "refuses writers". A newcomer looks for locks of other opens on the bytes
// that conflict with it before it takes its own.
static constexpr off_t kShareBase = INT64_MAX - 16;

namespace {

enum : int { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

struct Drive {
  std::string root; // empty: unmapped
  int32_t type = PL_DRIVE_NO_ROOT;
  bool fakeSpace = false; // answer `space` instead of the host's volume
  PLDiskSpace space = {};
  // The default mapping of drive C:, whose host folder is made at first use.
  bool fallback = false;
  bool made = false;
};

struct Slot {
  int fd = -1; // -1: free
  uint32_t access = 0;
  uint32_t share = 0;
  std::string host;
};

struct State {
  State();
  std::mutex lock; // the drives, the current folder, the slots, and open's check-then-lock
  Drive drives[26];
  std::string current = "C:\\";
  std::string module;
  std::vector<Slot> slots;
};

} // namespace

// An absolute host folder from the environment variable `name`, with `tail`
// added; empty when the variable is unset or not absolute.
static std::string FromEnvironment(const char *name, const char *tail) {
  const char *value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  return std::string(value) + tail;
}

// The host folder that drive C: stands for by default: the one NV3_DRIVE_C
// names (set but empty: none), else $XDG_DATA_HOME/nv3/drive_c, else
// $HOME/.local/share/nv3/drive_c. Empty when there is none.
static std::string DefaultDriveRoot() {
  if (const char *own = std::getenv(PL_DRIVE_C_VARIABLE)) return own[0] == '/' ? std::string(own) : std::string();
  std::string root = FromEnvironment("XDG_DATA_HOME", "/nv3/drive_c");
  if (root.empty()) root = FromEnvironment("HOME", "/.local/share/nv3/drive_c");
  return root;
}

// Called with the lock held: drive C: back to its default mapping, or
// unmapped when there is none. True when mapped.
static bool MapDefaultDrive(State &st) {
  Drive &d = st.drives['C' - 'A'];
  d = Drive();
  d.root = DefaultDriveRoot();
  if (d.root.empty()) return false;
  while (d.root.size() > 1 && d.root.back() == '/')
    d.root.pop_back();
  d.type = PL_DRIVE_FIXED;
  d.fallback = true;
  return true;
}

State::State() { MapDefaultDrive(*this); }

static State &S() {
  static State *state = PLModuleRecord(new State); // outlives every static destructor
  return *state;
}

// Called with the lock held: makes the host folder of a default mapping,
// with the folders above it, the first time a path on it is used. A folder
// that cannot be made shows at the operation that needs it.
static void MakeDefaultRoot(Drive &d) {
  if (!d.fallback || d.made) return;
  d.made = true;
  for (size_t at = d.root.find('/', 1);; at = d.root.find('/', at + 1)) {
    const std::string level = d.root.substr(0, at);
    if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return;
    if (at == std::string::npos) return;
  }
}

static PLFaultCounter gOperations;
static std::atomic<int32_t> gFailError{0};

// One file operation: the injected error, or 0.
static int32_t Gate() { return gOperations.Pass() ? 0 : gFailError.load(std::memory_order_relaxed); }

static PLFaultCounter gMutations;
static std::atomic<int32_t> gCrashKind{PL_CRASH_NONE};
static std::atomic<int32_t> gCrashValue{0};

namespace {

// One write or size change that has not been flushed, with what it covered.
struct Unflushed {
  std::string host;
  int64_t offset = -1; // where a write began; -1 for a size change
  int64_t length = 0;  // bytes written; the new length for a size change
  int64_t oldSize = 0; // the file's length before
  std::string old;     // the bytes the write covered, or a shrink cut off
};

struct Durability {
  std::mutex lock;
  bool on = false;
  std::vector<Unflushed> unflushed;
  // What the disk blocks a file gave up held, by the file's host path and
  // offset: the bytes its flushed shrinks cut off and its content when it
  // was deleted. A sector lost past a file's kept data may read them back
  // (PL_CUT_STALE), as a reused block does.
  std::map<std::string, std::string> freed;
  bool hasCut = false;
  PLSectorCut cut = {};
};

// A file's freed bytes are remembered up to this offset.
constexpr int64_t kFreedLimit = int64_t(16) << 20;

} // namespace

static Durability &D() {
  static Durability *d = PLModuleRecord(new Durability); // outlives every static destructor
  return *d;
}

static bool Simulating() {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.on;
}

// Reads what lies at [offset, offset + length) of an open file, cut at its end.
static std::string ReadRange(int fd, int64_t offset, int64_t length) {
  std::string bytes;
  if (length <= 0) return bytes;
  bytes.resize(static_cast<size_t>(length));
  ssize_t got = pread(fd, bytes.data(), bytes.size(), offset);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// Remembers a write of `count` bytes at `at` (the descriptor's position for
// -1), or a size change to `newSize` (count < 0), before it is made.
static void RememberChange(int fd, const std::string &host, int64_t count, int64_t newSize, int64_t at = -1) {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.on) return;
  struct stat sb;
  if (fstat(fd, &sb) != 0) return;
  Unflushed u;
  u.host = host;
  u.oldSize = sb.st_size;
  if (count >= 0) {
    u.offset = at >= 0 ? at : lseek(fd, 0, SEEK_CUR);
    u.length = count;
    u.old = ReadRange(fd, u.offset, std::min<int64_t>(count, sb.st_size - u.offset));
  } else {
    u.length = newSize;
    u.old = ReadRange(fd, newSize, sb.st_size - newSize);
  }
  d.unflushed.push_back(std::move(u));
}

// Called with the durability lock held: the disk blocks of the file at
// `host` that held `bytes` from `offset` on are free now.
static void KeepFreed(Durability &d, const std::string &host, int64_t offset, const std::string &bytes) {
  if (bytes.empty() || offset >= kFreedLimit) return;
  const size_t n = size_t(std::min<int64_t>(int64_t(bytes.size()), kFreedLimit - offset));
  std::string &freed = d.freed[host];
  if (freed.size() < size_t(offset) + n) freed.resize(size_t(offset) + n);
  freed.replace(size_t(offset), n, bytes, 0, n);
}

// The file (every file for an empty host) reached the disk, or its name went:
// what its shrinks cut off lies in free blocks now.
static void ForgetChanges(const std::string &host) {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  std::vector<Unflushed> kept;
  for (Unflushed &u : d.unflushed) {
    if (!host.empty() && u.host != host)
      kept.push_back(std::move(u));
    else if (u.offset < 0)
      KeepFreed(d, u.host, u.length, u.old);
  }
  d.unflushed.swap(kept);
}

// A file is about to be deleted: its blocks become free with its bytes.
static void FreeDeleted(const std::string &host) {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.on) return;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat sb;
  if (fstat(fd, &sb) == 0) KeepFreed(d, host, 0, ReadRange(fd, 0, std::min<int64_t>(sb.st_size, kFreedLimit)));
  close(fd);
}

// Undoes one change, keeping the first `keep` bytes of a write.
static void Undo(const Unflushed &u, int64_t keep) {
  int fd = open(u.host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (u.offset < 0) {
    if (ftruncate(fd, u.oldSize) == 0 && !u.old.empty()) {
      ssize_t ignored = pwrite(fd, u.old.data(), u.old.size(), u.length);
      (void)ignored;
    }
  } else {
    if (keep < static_cast<int64_t>(u.old.size())) {
      ssize_t ignored = pwrite(fd, u.old.data() + keep, u.old.size() - static_cast<size_t>(keep), u.offset + keep);
      (void)ignored;
    }
    if (u.offset + u.length > u.oldSize && ftruncate(fd, std::max(u.oldSize, u.offset + keep)) != 0) {
    }
  }
  close(fd);
}

namespace {

// One file of a sector cut: what it holds now, what its last flush left on
// the disk, and the units a power cut decides for it.
struct FileCut {
  std::string host;
  std::string now;
  std::string flushed;
  int64_t low = 0;              // the least length it had since that flush
  bool lengthUnit = false;      // its length or a truncation changed
  std::vector<int64_t> sectors; // the touched sectors within `now`, ascending
};

} // namespace

constexpr int64_t kSector = 512;

// Called with the durability lock held: the files of the unflushed changes,
// in the order of each one's first change.
static std::vector<FileCut> CutFiles(const Durability &d) {
  std::vector<FileCut> files;
  for (const Unflushed &u : d.unflushed) {
    bool known = false;
    for (const FileCut &f : files)
      known = known || f.host == u.host;
    if (!known) files.push_back(FileCut{u.host, {}, {}, 0, false, {}});
  }
  for (FileCut &f : files) {
    int fd = open(f.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat sb;
      if (fstat(fd, &sb) == 0) f.now = ReadRange(fd, 0, sb.st_size);
      close(fd);
    }
    // The changes undone, the latest first, give what the last flush left.
    f.flushed = f.now;
    f.low = int64_t(f.now.size());
    std::set<int64_t> touched;
    for (size_t i = d.unflushed.size(); i > 0; --i) {
      const Unflushed &u = d.unflushed[i - 1];
      if (u.host != f.host) continue;
      if (u.offset < 0) {
        f.low = std::min(f.low, u.length);
        f.flushed.resize(size_t(u.oldSize));
        if (!u.old.empty() && u.length + int64_t(u.old.size()) <= u.oldSize)
          f.flushed.replace(size_t(u.length), u.old.size(), u.old);
        continue;
      }
      if (!u.old.empty()) {
        if (f.flushed.size() < size_t(u.offset) + u.old.size()) f.flushed.resize(size_t(u.offset) + u.old.size());
        f.flushed.replace(size_t(u.offset), u.old.size(), u.old);
      }
      if (u.offset + u.length > u.oldSize) f.flushed.resize(size_t(u.oldSize));
      for (int64_t s = u.offset / kSector * kSector; s < u.offset + u.length; s += kSector)
        touched.insert(s);
    }
    f.low = std::min(f.low, int64_t(f.flushed.size()));
    f.lengthUnit = f.now.size() != f.flushed.size() || f.low < int64_t(std::min(f.now.size(), f.flushed.size()));
    for (int64_t s : touched)
      if (s < int64_t(f.now.size())) f.sectors.push_back(s);
  }
  return files;
}

static uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What becomes of one unit under the cut.
static int32_t Choose(const PLSectorCut &cut, const std::string &host, int64_t offset, int32_t index) {
  if (cut.choice != nullptr) {
    const PLCutUnit unit{host.c_str(), offset, index};
    return cut.choice(&unit, cut.user);
  }
  if (index == cut.tear) return PL_CUT_TEAR;
  if ((cut.flags & PL_CUT_SEED) != 0) return int32_t(SplitMix(cut.bits ^ SplitMix(uint64_t(index))) & 1);
  return int32_t((cut.bits >> std::min(index, 63)) & 1);
}

// Called with the durability lock held: the power fails, and each file
// keeps what the cut chooses of its units.
static void SectorCut(Durability &d) {
  const PLSectorCut cut = d.hasCut ? d.cut : PLSectorCut{0, ~uint64_t(0), -1, 0, nullptr, nullptr};
  const int64_t tearBytes = cut.tearBytes > 0 && cut.tearBytes < kSector ? cut.tearBytes : kSector / 2;
  const bool stale = (cut.flags & PL_CUT_STALE) != 0;
  int32_t index = 0;
  for (const FileCut &f : CutFiles(d)) {
    const bool lengthKept = !f.lengthUnit || Choose(cut, f.host, -1, index++) != PL_CUT_LOSE;
    const int64_t length = int64_t(lengthKept ? f.now.size() : f.flushed.size());
    const auto freed = d.freed.find(f.host);
    // Where no sector of the cut lands, the disk's own bytes: the flushed
    // ones that no kept truncation freed, else zeros or a freed block's.
    std::string out(size_t(length), '\0');
    for (int64_t p = 0; p < length; ++p) {
      const bool inFlushed = p < int64_t(f.flushed.size());
      if (inFlushed && (!lengthKept || p < f.low || stale))
        out[size_t(p)] = f.flushed[size_t(p)];
      else if (stale && freed != d.freed.end() && p < int64_t(freed->second.size()))
        out[size_t(p)] = freed->second[size_t(p)];
    }
    for (int64_t s : f.sectors) {
      const int32_t what = Choose(cut, f.host, s, index++);
      if (what == PL_CUT_LOSE) continue;
      const int64_t end = std::min({s + (what == PL_CUT_TEAR ? tearBytes : kSector), length, int64_t(f.now.size())});
      for (int64_t p = s; p < end; ++p)
        out[size_t(p)] = f.now[size_t(p)];
    }
    int fd = open(f.host.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (ftruncate(fd, 0) == 0) {
      ssize_t ignored = pwrite(fd, out.data(), out.size(), 0);
      (void)ignored;
    }
    close(fd);
  }
}

// The power fails: only the unflushed changes `policy` keeps stay.
[[noreturn]] static void PowerCut(int32_t policy) {
  Durability &d = D();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (policy == PL_POWER_SECTORS) {
      SectorCut(d);
      _exit(PL_CRASH_STATUS);
    }
    const size_t n = d.unflushed.size();
    size_t keep = n;
    if (policy == PL_POWER_KEEP_NONE) keep = 0;
    if (policy == PL_POWER_KEEP_HALF) keep = n / 2;
    for (size_t i = n; i > 0; --i) {
      const bool lost = policy == PL_POWER_LAST_FILE ? d.unflushed[i - 1].host != d.unflushed[n - 1].host : i > keep;
      if (lost) Undo(d.unflushed[i - 1], 0);
    }
    if (policy == PL_POWER_TEAR_LAST && n > 0) {
      const Unflushed &last = d.unflushed[n - 1];
      if (last.offset >= 0) Undo(last, last.length / 2);
    }
  }
  _exit(PL_CRASH_STATUS);
}

namespace {

// The point every mutating operation passes once, where a test makes the
// chosen one fail, or ends the process before it, after it, or in the
// middle of a write. The process ends with _exit: nothing of it is flushed
// or closed beyond what the file system already has.
struct Mutation {
  bool exitAfter = false;
  int64_t tear = -1; // a torn write puts only this many bytes

  // 0 to go on, or the injected error.
  int32_t Enter() {
    if (gMutations.Pass()) return 0;
    const int32_t value = gCrashValue.load(std::memory_order_relaxed);
    switch (gCrashKind.load(std::memory_order_relaxed)) {
    case PL_CRASH_FAIL: return value;
    case PL_CRASH_EXIT_BEFORE: _exit(PL_CRASH_STATUS);
    case PL_CRASH_POWER_CUT: PowerCut(value);
    case PL_CRASH_TEAR: tear = value < 0 ? 0 : value; [[fallthrough]];
    case PL_CRASH_EXIT_AFTER: exitAfter = true; return 0;
    default: return 0;
    }
  }
  ~Mutation() {
    if (exitAfter) _exit(PL_CRASH_STATUS);
  }
};

} // namespace

static int32_t FromErrno(int e) {
  switch (e) {
  case ENOENT: return PL_ERROR_FILE_NOT_FOUND;
  case ENOTDIR: return PL_ERROR_PATH_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EISDIR: return PL_ERROR_ACCESS_DENIED;
  case EMFILE:
  case ENFILE: return PL_ERROR_TOO_MANY_OPEN_FILES;
  case EBADF: return PL_ERROR_INVALID_HANDLE;
  case ENOMEM: return PL_ERROR_NOT_ENOUGH_MEMORY;
  case EXDEV: return PL_ERROR_NOT_SAME_DEVICE;
  case EROFS: return PL_ERROR_WRITE_PROTECT;
  case EBUSY:
  case ETXTBSY: return PL_ERROR_SHARING_VIOLATION;
  case EAGAIN: return PL_ERROR_LOCK_VIOLATION;
  case EEXIST: return PL_ERROR_FILE_EXISTS;
  case ENOSPC:
  case EDQUOT: return PL_ERROR_DISK_FULL;
  case EINVAL: return PL_ERROR_INVALID_PARAMETER;
  case ENAMETOOLONG: return PL_ERROR_FILENAME_TOO_LONG;
  case ENOTEMPTY: return PL_ERROR_DIR_NOT_EMPTY;
  case EIO: return PL_ERROR_IO_DEVICE;
  default: return PL_ERROR_GEN_FAILURE;
  }
}

static bool IsDirectory(const std::string &host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string Parent(const std::string &host) {
  size_t slash = host.find_last_of('/');
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Flushes a host folder's entries to the disk. A file system that cannot
// flush a folder (EINVAL) keeps none of its own to flush.
static bool Simulating();
static std::atomic<uint64_t> gFlushes{0};

static int32_t FlushFolder(const std::string &host) {
  gFlushes.fetch_add(1, std::memory_order_relaxed);
  if (Simulating()) return 0;
  int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  int32_t error = fsync(fd) == 0 || errno == EINVAL ? 0 : FromErrno(errno);
  close(fd);
  return error;
}

// errno of a call on `host`: a missing entry whose folder is missing too is
// a missing folder, as the platform tells the two apart.
static int32_t ErrorAt(int e, const std::string &host) {
  if (e == ENOENT && !IsDirectory(Parent(host))) return PL_ERROR_PATH_NOT_FOUND;
  return FromErrno(e);
}

// --- Paths ---

namespace {

// A path made absolute: a drive (0 for a network path) and its parts.
struct WinPath {
  char drive = 0;
  std::vector<std::string> parts;
  bool trailing = false;
};

} // namespace

static bool IsSep(char c) { return c == '\\' || c == '/'; }

static void AddParts(WinPath *p, const char *s) {
  while (*s != '\0') {
    while (IsSep(*s))
      ++s;
    const char *start = s;
    while (*s != '\0' && !IsSep(*s))
      ++s;
    std::string part(start, static_cast<size_t>(s - start));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A network path keeps its server and share; a drive keeps its root.
      if (p->parts.size() > (p->drive == 0 ? 2u : 0u)) p->parts.pop_back();
      continue;
    }
    p->parts.push_back(part);
  }
}

// Call with the state locked. False for a null or empty path.
static bool Resolve(const State &st, const char *path, WinPath *out) {
  if (path == nullptr || path[0] == '\0') return false;
  WinPath p;
  size_t len = std::strlen(path);
  p.trailing = IsSep(path[len - 1]);
  const char *rest = path;
  if (IsSep(path[0]) && IsSep(path[1])) {
    rest = path + 2;
  } else if (PLFileDriveLetter(path[0]) != 0 && path[1] == ':') {
    p.drive = PLFileDriveLetter(path[0]);
    rest = path + 2;
    if (!IsSep(*rest) && p.drive == st.current[0]) AddParts(&p, st.current.c_str() + 2);
  } else {
    p.drive = st.current[0];
    if (!IsSep(path[0])) AddParts(&p, st.current.c_str() + 2);
  }
  AddParts(&p, rest);
  if (p.parts.empty() && p.drive != 0) p.trailing = true; // the root
  *out = p;
  return true;
}

static std::string Text(const WinPath &p, int32_t *namePart) {
  std::string s = p.drive == 0 ? "\\\\" : std::string(1, p.drive) + ":\\";
  for (size_t i = 0; i < p.parts.size(); ++i) {
    if (i > 0) s += '\\';
    if (i + 1 == p.parts.size()) *namePart = static_cast<int32_t>(s.size());
    s += p.parts[i];
  }
  if (p.trailing && !p.parts.empty()) s += '\\';
  if (p.trailing || p.parts.empty()) *namePart = -1;
  return s;
}

static bool ValidPart(const std::string &part, bool wild) {
  for (unsigned char c : part) {
    if (c < 32 || std::strchr("<>:\"|", c) != nullptr) return false;
    if (!wild && (c == '*' || c == '?')) return false;
  }
  return true;
}

// The host path of a Windows path; the last part may hold wildcards when
// `wild`. 0 or the error.
static int32_t HostPath(const char *path, std::string *host, bool wild = false, WinPath *resolved = nullptr) {
  State &st = S();
  WinPath p;
  std::string root;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (!Resolve(st, path, &p)) return PL_ERROR_PATH_NOT_FOUND;
    if (p.drive == 0) return PL_ERROR_BAD_NETPATH;
    MakeDefaultRoot(st.drives[p.drive - 'A']);
    root = st.drives[p.drive - 'A'].root;
  }
  if (root.empty()) return PL_ERROR_PATH_NOT_FOUND;
  for (size_t i = 0; i < p.parts.size(); ++i)
    if (!ValidPart(p.parts[i], wild && i + 1 == p.parts.size())) return PL_ERROR_INVALID_NAME;
  std::string h = root;
  for (const std::string &part : p.parts) {
    if (h.back() != '/') h += '/';
    h += part;
  }
  *host = h;
  if (resolved != nullptr) *resolved = p;
  return 0;
}

// --- Sharing ---

static int LockByte(int fd, int cmd, short type, int which) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + which;
  fl.l_len = 1;
  if (fcntl(fd, cmd, &fl) != 0) return -1;
  return cmd == F_OFD_GETLK ? (fl.l_type != F_UNLCK ? 1 : 0) : 0;
}

// True when another open of the file holds a lock on byte `which`.
static bool OtherHolds(int fd, int which) { return LockByte(fd, F_OFD_GETLK, F_WRLCK, which) == 1; }

static bool OpenElsewhere(int fd) {
  for (int which = kHasRead; which <= kDeniesWrite; ++which)
    if (OtherHolds(fd, which)) return true;
  return false;
}

// Checks the newcomer against the other opens, then records it. Call with
// the state locked, so that no open of this process comes between.
static int32_t TakeShare(int fd, uint32_t access, uint32_t share) {
  if (((access & PL_FILE_READ) && OtherHolds(fd, kDeniesRead)) ||
      ((access & PL_FILE_WRITE) && OtherHolds(fd, kDeniesWrite)) ||
      (!(share & PL_FILE_READ) && OtherHolds(fd, kHasRead)) || (!(share & PL_FILE_WRITE) && OtherHolds(fd, kHasWrite)))
    return PL_ERROR_SHARING_VIOLATION;
  const bool want[4] = {(access & PL_FILE_READ) != 0, (access & PL_FILE_WRITE) != 0, !(share & PL_FILE_READ),
                        !(share & PL_FILE_WRITE)};
  for (int which = kHasRead; which <= kDeniesWrite; ++which)
    if (want[which] && LockByte(fd, F_OFD_SETLK, F_RDLCK, which) != 0 && errno != EINVAL)
      return PL_ERROR_SHARING_VIOLATION; // EINVAL: a file system without these locks shares freely
  return 0;
}

// True when the file at `host` is open anywhere (a folder never is).
static bool HostFileInUse(const std::string &host) {
  int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool used = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && OpenElsewhere(fd);
  close(fd);
  return used;
}

// --- Handles ---

// The slot of an open handle, null when it is not open. Call with the state
// locked.
static Slot *Find(State &st, PLFile file) {
  if (file < 0 || static_cast<size_t>(file) >= st.slots.size() || st.slots[file].fd < 0) return nullptr;
  return &st.slots[file];
}

// The slot of a handle, copied out under the lock; false when it is not open.
static bool Lookup(PLFile file, Slot *out) {
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  const Slot *slot = Find(st, file);
  if (slot == nullptr) return false;
  *out = *slot;
  return true;
}

// Call with the state locked.
static PLFile AddSlot(State &st, const Slot &slot) {
  for (size_t i = 0; i < st.slots.size(); ++i)
    if (st.slots[i].fd < 0) {
      st.slots[i] = slot;
      return static_cast<PLFile>(i);
    }
  st.slots.push_back(slot);
  return static_cast<PLFile>(st.slots.size() - 1);
}

static int64_t BirthOrWrite(const struct statx &sx) {
  return (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
}

static void FillEntry(const struct statx &sx, const std::string &name, PLFileEntry *entry) {
  std::memset(entry, 0, sizeof *entry);
  std::snprintf(entry->name, sizeof entry->name, "%s", name.c_str());
  const bool folder = S_ISDIR(sx.stx_mode);
  entry->attributes = folder ? PL_ATTR_DIRECTORY : PL_ATTR_NORMAL;
  if (!(sx.stx_mode & 0222)) entry->attributes |= PL_ATTR_READONLY;
  entry->size = folder ? 0 : static_cast<int64_t>(sx.stx_size);
  entry->creationTime = BirthOrWrite(sx);
  entry->writeTime = sx.stx_mtime.tv_sec;
}

static int StatxAt(int dirfd, const char *path, int flags, struct statx *sx) {
  return statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, sx);
}

// Windows wildcard match, letters in either case.
static bool Matches(const char *pattern, const char *name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  const char *starP = nullptr, *starN = nullptr;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; };
  while (*name != '\0') {
    if (*pattern == '*') {
      starP = pattern++;
      starN = name;
    } else if (*pattern == '?' || (*pattern != '\0' && fold(*pattern) == fold(*name))) {
      ++pattern;
      ++name;
    } else if (starP != nullptr) {
      pattern = starP + 1;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == '*')
    ++pattern;
  return *pattern == '\0';
}

// --- Set-up ---

char PLFileDriveLetter(int32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c) : 0;
}

int32_t PLFileSetDriveRoot(char letter, const char *hostFolder, int32_t type) {
  const char up = PLFileDriveLetter(letter);
  if (up == 0) return PL_ERROR_INVALID_PARAMETER;
  if (hostFolder != nullptr && (hostFolder[0] != '/' || type < PL_DRIVE_REMOVABLE || type > PL_DRIVE_RAMDISK))
    return PL_ERROR_INVALID_PARAMETER;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  Drive &d = st.drives[up - 'A'];
  if (hostFolder == nullptr) {
    d = Drive();
    return 0;
  }
  d.root = hostFolder;
  while (d.root.size() > 1 && d.root.back() == '/')
    d.root.pop_back();
  d.type = type;
  d.fallback = false;
  return 0;
}

int32_t PLFileMapDefaultDrive() {
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  return MapDefaultDrive(st) ? 0 : PL_ERROR_PATH_NOT_FOUND;
}

int32_t PLFileDriveIsDefault(char letter) {
  const char up = PLFileDriveLetter(letter);
  if (up == 0) return 0;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.drives[up - 'A'].fallback ? 1 : 0;
}

uint32_t PLFileLogicalDrives() {
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  uint32_t mask = 0;
  for (int i = 0; i < 26; ++i)
    if (!st.drives[i].root.empty()) mask |= 1u << i;
  return mask;
}

int32_t PLFileDriveType(char letter) {
  const char up = PLFileDriveLetter(letter);
  if (up == 0) return PL_DRIVE_NO_ROOT;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.drives[up - 'A'].type;
}

int32_t PLFileSetCurrentFolder(const char *path) {
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  WinPath p;
  if (!Resolve(st, path, &p) || p.drive == 0) return PL_ERROR_INVALID_PARAMETER;
  p.trailing = true;
  int32_t unused;
  st.current = Text(p, &unused);
  return 0;
}

void PLFileSetModuleName(const char *path) {
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  st.module = path != nullptr ? path : "";
}

int32_t PLFileGetModuleName(char *buffer, int32_t size) {
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  if (st.module.empty()) return 0;
  if (buffer != nullptr && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", st.module.c_str());
  return static_cast<int32_t>(st.module.size());
}

int32_t PLFileFullPath(const char *path, char *buffer, int32_t size, int32_t *namePart) {
  State &st = S();
  WinPath p;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (!Resolve(st, path, &p)) return 0;
  }
  int32_t part = -1;
  std::string text = Text(p, &part);
  const int32_t length = static_cast<int32_t>(text.size());
  if (buffer == nullptr || size < length + 1) return length + 1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  if (namePart != nullptr) *namePart = part;
  return length;
}

// --- Files ---

int32_t PLFileOpen(const char *path, uint32_t access, uint32_t share, int32_t disposition, PLFile *out) {
  if (out != nullptr) *out = PL_NO_FILE;
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (disposition != PL_OPEN_EXISTING)
    if (int32_t e = mutation.Enter()) return e;
  if (out == nullptr || access == 0 || access > 3 || share > 3 || disposition < PL_CREATE_NEW ||
      disposition > PL_OPEN_ALWAYS)
    return PL_ERROR_INVALID_PARAMETER;
  std::string host;
  if (int32_t e = HostPath(path, &host)) return e;
  int flags = ((access & PL_FILE_WRITE) ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (disposition == PL_CREATE_NEW) flags |= O_CREAT | O_EXCL;
  if (disposition == PL_CREATE_ALWAYS || disposition == PL_OPEN_ALWAYS) flags |= O_CREAT;

  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  struct stat before;
  const bool existed = lstat(host.c_str(), &before) == 0;
  int fd = open(host.c_str(), flags, 0666);
  if (fd < 0) {
    int e = errno;
    return e == ENOENT && (flags & O_CREAT) ? PL_ERROR_PATH_NOT_FOUND : ErrorAt(e, host);
  }
  struct stat sb;
  int32_t error = 0;
  if (fstat(fd, &sb) != 0)
    error = FromErrno(errno);
  else if (S_ISDIR(sb.st_mode))
    error = PL_ERROR_ACCESS_DENIED;
  else
    error = TakeShare(fd, access, share);
  // The platform checks sharing before it empties the file.
  if (error == 0 && disposition == PL_CREATE_ALWAYS) {
    if (existed) RememberChange(fd, host, -1, 0);
    if (ftruncate(fd, 0) != 0) error = FromErrno(errno);
  }
  // A new name lasts a crash only once its folder is on the disk.
  if (error == 0 && !existed) error = FlushFolder(Parent(host));
  if (error != 0) {
    close(fd);
    return error;
  }
  Slot slot;
  slot.fd = fd;
  slot.access = access;
  slot.share = share;
  slot.host = host;
  *out = AddSlot(st, slot);
  return 0;
}

int32_t PLFileClose(PLFile file) {
  const int32_t injected = Gate();
  State &st = S();
  int fd;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    Slot *slot = Find(st, file);
    if (slot == nullptr) return injected != 0 ? injected : PL_ERROR_INVALID_HANDLE;
    fd = slot->fd;
    *slot = Slot();
  }
  // As on the host, a failed close still gives the handle up.
  const int32_t error = close(fd) == 0 ? 0 : FromErrno(errno);
  return injected != 0 ? injected : error;
}

// The reads and writes at the file's position (`at` false) and at the
// position given (pread, pwrite: the file's position stays where it was).
static int32_t ReadBytes(PLFile file, bool at, int64_t position, void *buffer, uint32_t count, uint32_t *done) {
  if (done != nullptr) *done = 0;
  if (int32_t e = Gate()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  if (!(slot.access & PL_FILE_READ)) return PL_ERROR_ACCESS_DENIED;
  if (done == nullptr || (buffer == nullptr && count > 0)) return PL_ERROR_INVALID_PARAMETER;
  if (at && position < 0) return PL_ERROR_NEGATIVE_SEEK;
  uint32_t got = 0;
  while (got < count) {
    char *to = static_cast<char *>(buffer) + got;
    ssize_t n = at ? pread(slot.fd, to, count - got, position + got) : read(slot.fd, to, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *done = got;
      return FromErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  *done = got;
  return 0;
}

static int32_t WriteBytes(PLFile file, bool at, int64_t position, const void *buffer, uint32_t count, uint32_t *done) {
  if (done != nullptr) *done = 0;
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  if (mutation.tear >= 0 && mutation.tear < int64_t(count)) count = uint32_t(mutation.tear);
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  if (!(slot.access & PL_FILE_WRITE)) return PL_ERROR_ACCESS_DENIED;
  if (done == nullptr || (buffer == nullptr && count > 0)) return PL_ERROR_INVALID_PARAMETER;
  if (at && position < 0) return PL_ERROR_NEGATIVE_SEEK;
  RememberChange(slot.fd, slot.host, count, 0, at ? position : -1);
  uint32_t put = 0;
  while (put < count) {
    const char *from = static_cast<const char *>(buffer) + put;
    ssize_t n = at ? pwrite(slot.fd, from, count - put, position + put) : write(slot.fd, from, count - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *done = put;
      return n < 0 ? FromErrno(errno) : PL_ERROR_DISK_FULL;
    }
    put += static_cast<uint32_t>(n);
  }
  *done = put;
  return 0;
}

int32_t PLFileRead(PLFile file, void *buffer, uint32_t count, uint32_t *done) {
  return ReadBytes(file, false, 0, buffer, count, done);
}

int32_t PLFileWrite(PLFile file, const void *buffer, uint32_t count, uint32_t *done) {
  return WriteBytes(file, false, 0, buffer, count, done);
}

int32_t PLFileReadAt(PLFile file, int64_t position, void *buffer, uint32_t count, uint32_t *done) {
  return ReadBytes(file, true, position, buffer, count, done);
}

int32_t PLFileWriteAt(PLFile file, int64_t position, const void *buffer, uint32_t count, uint32_t *done) {
  return WriteBytes(file, true, position, buffer, count, done);
}

int32_t PLFileSeek(PLFile file, int64_t offset, int32_t origin, int64_t *position) {
  if (int32_t e = Gate()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return PL_ERROR_INVALID_PARAMETER;
  off_t at = lseek(slot.fd, offset, kWhence[origin]);
  if (at < 0) return errno == EINVAL ? PL_ERROR_NEGATIVE_SEEK : FromErrno(errno);
  if (position != nullptr) *position = at;
  return 0;
}

int32_t PLFileGetSize(PLFile file, int64_t *size) {
  if (int32_t e = Gate()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  struct stat sb;
  if (size == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (fstat(slot.fd, &sb) != 0) return FromErrno(errno);
  *size = sb.st_size;
  return 0;
}

int32_t PLFileSetSize(PLFile file, int64_t size) {
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  if (!(slot.access & PL_FILE_WRITE)) return PL_ERROR_ACCESS_DENIED;
  if (size < 0) return PL_ERROR_NEGATIVE_SEEK;
  // Growth reserves its space, so that a full disk shows here and not at a
  // later write into the new part; a file system that reserves nothing
  // (or a shrink) only sets the length.
  RememberChange(slot.fd, slot.host, -1, size);
  struct stat sb;
  if (fstat(slot.fd, &sb) != 0) return FromErrno(errno);
  if (size > sb.st_size) {
    const int r = posix_fallocate(slot.fd, sb.st_size, size - sb.st_size);
    if (r == 0) return 0;
    if (r != EOPNOTSUPP && r != EINVAL) return FromErrno(r);
  }
  return ftruncate(slot.fd, size) == 0 ? 0 : FromErrno(errno);
}

int32_t PLFileFlush(PLFile file) {
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  gFlushes.fetch_add(1, std::memory_order_relaxed);
  if (Simulating()) {
    ForgetChanges(slot.host);
    return 0;
  }
  return fsync(slot.fd) == 0 ? 0 : FromErrno(errno);
}

int32_t PLFileSetTimes(PLFile file, int64_t, int64_t writeTime) {
  if (int32_t e = Gate()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  if (!(slot.access & PL_FILE_WRITE)) return PL_ERROR_ACCESS_DENIED;
  if (writeTime < 0) return 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = writeTime;
  times[1].tv_nsec = 0;
  return futimens(slot.fd, times) == 0 ? 0 : FromErrno(errno);
}

int32_t PLFileReplace(PLFile file, const char *replacement) {
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  std::string from;
  if (int32_t e = HostPath(replacement, &from)) return e;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  Slot *found = Find(st, file);
  if (found == nullptr) return PL_ERROR_INVALID_HANDLE;
  Slot &slot = *found;
  if (!(slot.access & PL_FILE_WRITE)) return PL_ERROR_ACCESS_DENIED;
  if (OpenElsewhere(slot.fd)) return PL_ERROR_SHARING_VIOLATION;
  // The handle's new open is made before the rename: once the name holds
  // the replacement, nothing may fail that would leave the handle on the
  // old, nameless file.
  if (int32_t e = Gate()) return e;
  int rfd = open(from.c_str(), O_RDWR | O_CLOEXEC);
  if (rfd < 0) return ErrorAt(errno, from);
  struct stat sb, rb;
  int32_t error = 0;
  if (fstat(slot.fd, &sb) != 0 || fstat(rfd, &rb) != 0)
    error = FromErrno(errno);
  else if (!S_ISREG(rb.st_mode))
    error = PL_ERROR_ACCESS_DENIED;
  else if (OpenElsewhere(rfd))
    error = PL_ERROR_SHARING_VIOLATION;
  if (error == 0) error = Gate();
  if (error == 0 && (fsync(rfd) != 0 || fchmod(rfd, sb.st_mode & 07777) != 0)) error = FromErrno(errno);
  if (error == 0) error = TakeShare(rfd, slot.access, slot.share);
  const off_t position = lseek(slot.fd, 0, SEEK_CUR);
  if (error == 0 && position > 0 && lseek(rfd, position, SEEK_SET) < 0) error = FromErrno(errno);
  if (error == 0) error = Gate();
  if (error == 0 && rename(from.c_str(), slot.host.c_str()) != 0) error = FromErrno(errno);
  if (error != 0) {
    close(rfd);
    return error;
  }
  ForgetChanges(from);
  ForgetChanges(slot.host);
  // The name now holds the replacement; the handle follows it. dup3 onto a
  // descriptor that is open cannot run out of descriptors.
  if (dup3(rfd, slot.fd, O_CLOEXEC) < 0) error = FromErrno(errno);
  close(rfd);
  // A rename is durable only once its folder is; a replacement from another
  // folder changed that one too.
  if (error == 0) error = Gate();
  if (error == 0) error = FlushFolder(Parent(slot.host));
  if (error == 0 && Parent(from) != Parent(slot.host)) error = FlushFolder(Parent(from));
  return error;
}

// --- Names and folders ---

int32_t PLFileDelete(const char *path) {
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  std::string host;
  if (int32_t e = HostPath(path, &host)) return e;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  struct stat sb;
  if (lstat(host.c_str(), &sb) != 0) return ErrorAt(errno, host);
  if (S_ISDIR(sb.st_mode)) return PL_ERROR_ACCESS_DENIED;
  if (HostFileInUse(host)) return PL_ERROR_SHARING_VIOLATION;
  FreeDeleted(host);
  if (unlink(host.c_str()) != 0) return ErrorAt(errno, host);
  ForgetChanges(host);
  return FlushFolder(Parent(host));
}

int32_t PLFileMove(const char *from, const char *to, int32_t replace) {
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  std::string src, dst;
  if (int32_t e = HostPath(from, &src)) return e;
  if (int32_t e = HostPath(to, &dst)) return e;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  struct stat sb, tb;
  if (lstat(src.c_str(), &sb) != 0) return ErrorAt(errno, src);
  if (src == dst) return 0;
  if (HostFileInUse(src)) return PL_ERROR_SHARING_VIOLATION;
  const bool targetThere = lstat(dst.c_str(), &tb) == 0;
  if (targetThere) {
    if (!replace) return PL_ERROR_ALREADY_EXISTS;
    if (S_ISDIR(sb.st_mode) || S_ISDIR(tb.st_mode)) return PL_ERROR_ACCESS_DENIED;
    if (HostFileInUse(dst)) return PL_ERROR_SHARING_VIOLATION;
  }
  int r = replace ? rename(src.c_str(), dst.c_str())
                  : renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without an exclusive rename: nothing else of this
    // process renames meanwhile, the lock is held.
    r = lstat(dst.c_str(), &tb) == 0 ? (errno = EEXIST, -1) : rename(src.c_str(), dst.c_str());
  }
  if (r == 0) {
    ForgetChanges(src);
    ForgetChanges(dst);
    int32_t error = FlushFolder(Parent(dst));
    if (error == 0 && Parent(src) != Parent(dst)) error = FlushFolder(Parent(src));
    return error;
  }
  if (errno == EEXIST || errno == ENOTEMPTY) return replace ? PL_ERROR_ACCESS_DENIED : PL_ERROR_ALREADY_EXISTS;
  return errno == ENOENT ? PL_ERROR_PATH_NOT_FOUND : FromErrno(errno);
}

int32_t PLFileCreateFolder(const char *path) {
  if (int32_t e = Gate()) return e;
  Mutation mutation;
  if (int32_t e = mutation.Enter()) return e;
  std::string host;
  if (int32_t e = HostPath(path, &host)) return e;
  if (mkdir(host.c_str(), 0777) == 0) return FlushFolder(Parent(host));
  if (errno == EEXIST) return PL_ERROR_ALREADY_EXISTS;
  return errno == ENOENT ? PL_ERROR_PATH_NOT_FOUND : FromErrno(errno);
}

int32_t PLFileGetAttributes(const char *path, uint32_t *attributes) {
  PLFileEntry entry;
  int32_t e = PLFileGetInfo(path, &entry);
  if (e == 0 && attributes != nullptr) *attributes = entry.attributes;
  return e;
}

int32_t PLFileGetInfo(const char *path, PLFileEntry *entry) {
  if (int32_t e = Gate()) return e;
  std::string host;
  WinPath p;
  if (int32_t e = HostPath(path, &host, false, &p)) return e;
  if (entry == nullptr) return PL_ERROR_INVALID_PARAMETER;
  struct statx sx;
  if (StatxAt(AT_FDCWD, host.c_str(), 0, &sx) != 0) return ErrorAt(errno, host);
  FillEntry(sx, p.parts.empty() ? std::string() : p.parts.back(), entry);
  return 0;
}

int32_t PLFileGetInfoByHandle(PLFile file, PLFileEntry *entry) {
  if (int32_t e = Gate()) return e;
  Slot slot;
  if (!Lookup(file, &slot)) return PL_ERROR_INVALID_HANDLE;
  if (entry == nullptr) return PL_ERROR_INVALID_PARAMETER;
  struct statx sx;
  if (StatxAt(slot.fd, "", AT_EMPTY_PATH, &sx) != 0) return FromErrno(errno);
  FillEntry(sx, std::string(), entry);
  return 0;
}

int32_t PLFileFindFirst(const char *path, PLFindHandle *find, PLFileEntry *entry) {
  if (find != nullptr) *find = nullptr;
  if (int32_t e = Gate()) return e;
  std::string host;
  WinPath p;
  if (int32_t e = HostPath(path, &host, true, &p)) return e;
  if (find == nullptr || entry == nullptr) return PL_ERROR_INVALID_PARAMETER;
  if (p.trailing || p.parts.empty()) return PL_ERROR_FILE_NOT_FOUND;
  const std::string pattern = p.parts.back();
  const std::string folder = Parent(host);
  const bool atRoot = p.parts.size() == 1;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? PL_ERROR_PATH_NOT_FOUND : FromErrno(errno);
  auto *result = new PLFind;
  while (struct dirent *d = readdir(dir)) {
    const bool dots = std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0;
    if ((dots && atRoot) || !Matches(pattern.c_str(), d->d_name)) continue;
    struct statx sx;
    if (StatxAt(dirfd(dir), d->d_name, 0, &sx) != 0 && StatxAt(dirfd(dir), d->d_name, AT_SYMLINK_NOFOLLOW, &sx) != 0)
      continue; // gone meanwhile
    PLFileEntry e;
    FillEntry(sx, d->d_name, &e);
    result->entries.push_back(e);
  }
  closedir(dir);
  if (result->entries.empty()) {
    delete result;
    return PL_ERROR_FILE_NOT_FOUND;
  }
  std::sort(result->entries.begin(), result->entries.end(), [](const PLFileEntry &a, const PLFileEntry &b) {
    int c = strcasecmp(a.name, b.name);
    return c != 0 ? c < 0 : std::strcmp(a.name, b.name) < 0;
  });
  *entry = result->entries[0];
  result->next = 1;
  *find = result;
  return 0;
}

int32_t PLFileFindNext(PLFindHandle find, PLFileEntry *entry) {
  if (int32_t e = Gate()) return e;
  if (find == nullptr || entry == nullptr) return PL_ERROR_INVALID_HANDLE;
  if (find->next >= find->entries.size()) return PL_ERROR_NO_MORE_FILES;
  *entry = find->entries[find->next++];
  return 0;
}

void PLFileFindClose(PLFindHandle find) { delete find; }

// --- Volumes ---

// The drive's root, and a copy of the drive (may be null).
static int32_t RootOf(char letter, std::string *root, Drive *drive = nullptr) {
  const char up = PLFileDriveLetter(letter);
  if (up == 0) return PL_ERROR_INVALID_PARAMETER;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  MakeDefaultRoot(st.drives[up - 'A']);
  *root = st.drives[up - 'A'].root;
  if (drive != nullptr) *drive = st.drives[up - 'A'];
  return root->empty() ? PL_ERROR_PATH_NOT_FOUND : 0;
}

static uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

int32_t PLFileDiskFree(char letter, uint32_t *sectorsPerCluster, uint32_t *bytesPerSector, uint32_t *freeClusters,
                       uint32_t *totalClusters) {
  if (int32_t e = Gate()) return e;
  std::string root;
  Drive drive;
  if (int32_t e = RootOf(letter, &root, &drive)) return e;
  PLDiskSpace space = drive.space;
  if (!drive.fakeSpace) {
    struct statvfs vfs;
    if (statvfs(root.c_str(), &vfs) != 0) return FromErrno(errno);
    const uint64_t cluster = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const uint32_t sector = cluster % 512 == 0 ? 512 : 1;
    space = PLDiskSpace{Clamp32(cluster / sector), sector, Clamp32(vfs.f_bavail), Clamp32(vfs.f_blocks)};
  }
  if (sectorsPerCluster != nullptr) *sectorsPerCluster = space.sectorsPerCluster;
  if (bytesPerSector != nullptr) *bytesPerSector = space.bytesPerSector;
  if (freeClusters != nullptr) *freeClusters = space.freeClusters;
  if (totalClusters != nullptr) *totalClusters = space.totalClusters;
  return 0;
}

int32_t PLFileSetDiskSpace(char letter, const PLDiskSpace *space) {
  const char up = PLFileDriveLetter(letter);
  if (up == 0) return PL_ERROR_INVALID_PARAMETER;
  State &st = S();
  std::lock_guard<std::mutex> guard(st.lock);
  Drive &d = st.drives[up - 'A'];
  d.fakeSpace = space != nullptr;
  d.space = space != nullptr ? *space : PLDiskSpace{};
  return 0;
}

int32_t PLFileFlushVolume(const char *devicePath) {
  if (int32_t e = Gate()) return e;
  if (devicePath == nullptr || std::strncmp(devicePath, "\\\\.\\", 4) != 0 || devicePath[4] == '\0' ||
      devicePath[5] != ':' || devicePath[6] != '\0')
    return PL_ERROR_INVALID_PARAMETER;
  std::string root;
  if (int32_t e = RootOf(devicePath[4], &root)) return e;
  gFlushes.fetch_add(1, std::memory_order_relaxed);
  if (Simulating()) {
    ForgetChanges(std::string());
    return 0;
  }
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  int32_t error = syncfs(fd) == 0 ? 0 : FromErrno(errno);
  close(fd);
  return error;
}

// --- Fault injection ---

void PLFailFileOperation(uint64_t n, int32_t error) {
  gFailError.store(error, std::memory_order_relaxed);
  gOperations.FailNth(n);
}

uint64_t PLFileOperationCount() { return gOperations.Count(); }

void PLFileCrashAt(uint64_t n, int32_t kind, int32_t value) {
  gCrashKind.store(kind, std::memory_order_relaxed);
  gCrashValue.store(value, std::memory_order_relaxed);
  gMutations.FailNth(kind == PL_CRASH_NONE ? 0 : n);
}

uint64_t PLFileMutationCount() { return gMutations.Count(); }

void PLFileSimulateDurability(int32_t on) {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  d.on = on != 0;
  d.unflushed.clear();
  d.freed.clear();
}

void PLFileSetSectorCut(const PLSectorCut *cut) {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  d.hasCut = cut != nullptr;
  d.cut = cut != nullptr ? *cut : PLSectorCut{};
}

int32_t PLFileCutUnits() {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  int32_t units = 0;
  for (const FileCut &f : CutFiles(d))
    units += int32_t(f.lengthUnit) + int32_t(f.sectors.size());
  return units;
}

uint64_t PLFileUnflushedCount() {
  Durability &d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.unflushed.size();
}

uint64_t PLFileFlushCount() { return gFlushes.load(std::memory_order_relaxed); }
