/*
 * Wraps the platform file layer behind file specs of drive, folder and name, open-file records,
 * memory-buffered files, and folder and drive scans. Most public calls pass their result through
 * FAKeepError, which keeps a negative result as the last error. Calls on an open record also store
 * it in the record through KeepIn, so FAGetError can report either one. A spec becomes a system
 * path only through FASysPath, which refuses a path that would be cut. An open record reads and
 * writes either its system file or, when buffered, a memory handle that FALoadBuffer fills whole
 * and FABufferWriteBack writes back on flush or close. Records from FAOpenFile are heap-allocated
 * and listed in gOpenFiles until FACloseFile frees them.
 */
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/file_access_private.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/local_time.h"
#include "toolkit/foundation/chartables.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/queue.h"

// Builds the path of `spec` for one system call and makes it: the path's own
// error (General 4, Local OS -206), else what `call` returns for the path.
template <typename Call> static ErrorCode OnPath(const FAFileSpec *spec, Call call) {
  // The array has exactly the FA_PATH_MAX + 1 chars FASysPath takes by reference; it lives on this
  // frame, so `call` must not keep the pointer.
  char path[FA_PATH_MAX + 1];
  if (ErrorCode e = FASysPath(spec, path)) return e;
  return call(static_cast<const char *>(path));
}

// Last error of any call here: FAKeepError sets it to a negative result or clears it to 0 for any
// other, and FAGetError(nullptr) reads it. It is one global shared by all callers.
static ErrorCode gLastError = 0;
// Only records made by FAOpenFile join it; FACloseFile takes them out before freeing them.
static QueueHeader gOpenFiles; // the records of FAOpenFile, under the queue lock

static constexpr ErrorCode kTooLarge = -534;    // a size beyond what a result word holds
static constexpr ErrorCode kNameTooLong = -665; // the alert's code for a formatted name that does not fit

// Hands the result back unchanged, so `return Keep(e)` serves errors and non-negative results such
// as lengths alike.
static ErrorCode Keep(ErrorCode e) { return FAKeepError(e); }

// The same for a call on an open file.
static ErrorCode KeepIn(FAFile *file, ErrorCode e) {
  // Any non-negative result, a count or position included, clears the record's error, so success
  // wipes an earlier failure; the result itself comes back unchanged.
  file->error = e < 0 ? e : 0;
  return Keep(e);
}

// strnlen stops at `room`, so a field filled with no NUL reads as exactly `room` and is never
// overrun; FASoundSpec uses that to spot such fields.
static size_t TextLength(const char *text, size_t room) { return strnlen(text, room); }

// Two leading backslashes mark a network folder, which carries its own server part, so Join writes
// no drive letter before it.
static bool NetworkFolder(const char *folder) { return folder[0] == '\\' && folder[1] == '\\'; }

// Writes the asked parts; true when nothing had to be cut.
static bool Join(const FAFileSpec *spec, uint32_t parts, char *buffer, int32_t size, int32_t *length) {
  int32_t n = 0;
  bool whole = true;
  auto add = [&](const char *text, size_t len) {
    size_t room = static_cast<size_t>(size - 1 - n);
    if (len > room) {
      len = room;
      whole = false;
    }
    std::memcpy(buffer + n, text, len);
    n += static_cast<int32_t>(len);
  };
  // The drive is written only for a spec that has one; below size 3 it is dropped whole rather
  // than cut to a lone letter.
  if ((parts & (FA_PART_DRIVE | FA_PART_FOLDER)) && spec->drive != 0 && !NetworkFolder(spec->folder)) {
    if (size >= 3) {
      const char drive[2] = {static_cast<char>(spec->drive), ':'};
      add(drive, 2);
    } else {
      whole = false;
    }
  }
  // The folder also goes out when only the name is asked for, so a name never stands without its
  // folder.
  if (parts & (FA_PART_FOLDER | FA_PART_NAME)) add(spec->folder, TextLength(spec->folder, FA_FOLDER_SIZE));
  if (parts & FA_PART_NAME) add(spec->name, TextLength(spec->name, FA_NAME_SIZE));
  // n never passes size - 1, so this NUL always lands inside the buffer.
  buffer[n] = '\0';
  *length = n;
  return whole;
}

// Copies `len` bytes of text and a NUL into a field of `size` bytes; false
// (nothing written) when they do not fit.
static bool SetText(char *field, int32_t size, const char *text, size_t len) {
  if (len >= static_cast<size_t>(size)) return false;
  std::memcpy(field, text, len);
  field[len] = '\0';
  return true;
}

// Returns the index of the last backslash among the first `len` chars, or -1; callers add 1 to get
// the folder part's length, which is then 0.
static int32_t LastBackslash(const char *text, int32_t len) {
  for (int32_t i = len - 1; i >= 0; --i)
    if (text[i] == '\\') return i;
  return -1;
}

// A plain name names an entry of its folder: the file layer takes either
// slash for a separator and a colon for a drive or a stream, so a name with
// any of them would reach somewhere else.
static bool PlainName(const char *text, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (text[i] == '/' || text[i] == '\\' || text[i] == ':') return false;
  return true;
}

// True for text that opens with a letter the platform takes as a drive, followed by a colon.
static bool StartsWithDrive(const char *text, size_t len) {
  return len >= 2 && PLFileDriveLetter(text[0]) != 0 && text[1] == ':';
}

// UTC seconds since 1970 as seconds since 1904, through the date package;
// 0 where they do not fit.
static uint32_t Seconds1904(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return 0;
  PLLocalTime lt = {};
  lt.year = static_cast<uint16_t>(tm.tm_year + 1900);
  lt.month = static_cast<uint16_t>(tm.tm_mon + 1);
  lt.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  lt.day = static_cast<uint16_t>(tm.tm_mday);
  lt.hour = static_cast<uint16_t>(tm.tm_hour);
  lt.minute = static_cast<uint16_t>(tm.tm_min);
  lt.second = static_cast<uint16_t>(tm.tm_sec);
  DateTimeStamp stamp;
  uint32_t seconds = 0;
  // A year past 0xFFFF would not survive the uint16_t field, so it gives 0, as any failed
  // conversion does.
  if (tm.tm_year + 1900 > 0xFFFF || DTFromSystemTime(&lt, &stamp) != 0 || DTToSeconds(stamp, &seconds) != 0) return 0;
  return seconds;
}

static void FillInfo(const PLFileEntry &entry, FAFileInfo *out) {
  // Zeroed first, so every field not set below reads as 0.
  std::memset(out, 0, sizeof *out);
  const bool folder = (entry.attributes & PL_ATTR_DIRECTORY) != 0;
  out->creationTime = Seconds1904(entry.creationTime);
  out->writeTime = Seconds1904(entry.writeTime);
  // Sizes past 32 bits are clamped instead of wrapped: a 5 GiB file reports 0xFFFFFFFF, not 1 GiB.
  out->size = entry.size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.size);
  // Folders get type 0; files take their type from the extension through FAExtensionToType.
  out->type = folder ? 0 : FAExtensionToType(entry.name);
  out->flags = static_cast<uint16_t>(((entry.attributes & PL_ATTR_READONLY) ? FA_INFO_READONLY : 0) |
                                     (folder ? FA_INFO_FOLDER : 0));
}

// Access and sharing of the mode bits: a reader lets others read and write,
// anything that writes lets others only read.
static void AccessOf(uint32_t mode, uint32_t *access, uint32_t *share) {
  // Mode bits with neither read nor write fall to the last case: the file opens for both and
  // others may only read.
  const uint32_t rw = mode & (FA_MODE_READ | FA_MODE_WRITE);
  *access = rw == FA_MODE_READ ? PL_FILE_READ : rw == FA_MODE_WRITE ? PL_FILE_WRITE : PL_FILE_READ | PL_FILE_WRITE;
  *share = rw == FA_MODE_READ ? PL_FILE_READ | PL_FILE_WRITE : PL_FILE_READ;
}

// Opens the record's system file with a disposition.
static ErrorCode OpenSystemFile(FAFile *file, int32_t disposition) {
  uint32_t access, share;
  AccessOf(file->mode, &access, &share);
  PLFile handle = PL_NO_FILE;
  // Positive platform errors are negated into this package's codes. Handle and OPEN bit are set
  // only on success, so a failed open leaves the record closed with PL_NO_FILE.
  if (ErrorCode e = OnPath(&file->spec, [&](const char *path) -> ErrorCode {
        return -PLFileOpen(path, access, share, disposition, &handle);
      }))
    return KeepIn(file, e);
  file->handle = handle;
  file->state |= FA_STATE_OPEN;
  // callMode holds the access bits of the open until NoteCall replaces it on a read or write.
  file->callMode = static_cast<int32_t>(access);
  return KeepIn(file, 0);
}

// A fresh record for `spec`, not yet open.
static void InitRecord(FAFile *file, const FAFileSpec *spec, uint32_t mode) {
  const FAFileSpec copy = *spec; // the spec may be the record's own
  // Everything else starts at zero: no state bits, no buffer, no error.
  std::memset(file, 0, sizeof *file);
  file->magic = FA_FILE_MAGIC;
  file->spec = copy;
  // The buffered bit is dropped because no buffer exists yet; FALoadBuffer sets it only after the
  // whole file has been read in.
  file->mode = mode & ~FA_MODE_BUFFERED;
  file->handle = PL_NO_FILE;
}

// Keeps the parameters of the latest read or write; callDone stays 0 until the transfer reports
// how many bytes moved.
static void NoteCall(FAFile *file, int32_t mode, int32_t offset, int32_t asked, const void *buffer) {
  file->callMode = mode;
  file->callOffset = offset;
  file->callAsked = asked;
  file->callBuffer = const_cast<void *>(buffer);
  file->callDone = 0;
}

static bool Buffered(const FAFile *file) { return (file->mode & FA_MODE_BUFFERED) != 0; }

// Makes room for `end` bytes in the memory buffer.
static ErrorCode BufferRoom(FAFile *file, int64_t end) {
  // Handle sizes are int32_t, so an end past INT32_MAX can never be met.
  if (end > INT32_MAX) return NV3_ERR_GEN_NO_MEMORY;
  const int32_t room = MMGetHandleSize(file->buffer);
  if (end <= room) return 0;
  // Grows by half again plus 256 so small writes do not resize each time: room 1000 and end 1010
  // ask for 1756. If that is refused, the exact end is tried.
  const int64_t grown = std::min<int64_t>(INT32_MAX, std::max<int64_t>(end, int64_t{room} + room / 2 + 256));
  if (MMSetHandleSize(file->buffer, static_cast<int32_t>(grown)) == 0) return 0;
  return MMSetHandleSize(file->buffer, static_cast<int32_t>(end));
}

// Moves bytes between the caller and the memory buffer at its position.
static int32_t BufferTransfer(FAFile *file, void *buffer, int32_t count, bool write) {
  const int32_t at = file->bufferPosition;
  // A write moves all `count` bytes after making room; a read takes what lies before bufferSize:
  // size 100, position 90, count 20 gives 10.
  int32_t n = count;
  if (write) {
    // A failed grow keeps its error in the record and moves nothing.
    if (ErrorCode e = BufferRoom(file, int64_t{at} + count)) return KeepIn(file, e), 0;
  } else {
    n = std::min(count, file->bufferSize - at);
  }
  char *data = static_cast<char *>(MMLockHandle(file->buffer));
  if (n > 0) {
    if (write)
      std::memcpy(data + at, buffer, static_cast<size_t>(n));
    else
      std::memcpy(buffer, data + at, static_cast<size_t>(n));
  }
  MMUnlockHandle(file->buffer);
  file->bufferPosition = at + n;
  if (write) {
    // bufferSize is the logical length, below or at the handle's size; a write past it extends it,
    // and the position never exceeds it.
    file->bufferSize = std::max(file->bufferSize, at + n);
    // DIRTY is what FABufferWriteBack checks before writing the buffer to disk.
    file->state |= FA_STATE_WRITTEN | FA_STATE_DIRTY;
  }
  // A short read reports end of file while still returning the bytes it did move.
  KeepIn(file, n < count ? NV3_ERR_OS_END_OF_FILE : 0);
  return n;
}

// One read or write of FARead and FAWrite.
static int32_t Transfer(FAFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset, bool write) {
  // An unusable record returns the negative error itself; every later failure returns 0 bytes with
  // the error in the record.
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  NoteCall(file, mode, offset, count, buffer);
  if (count < 0 || (buffer == nullptr && count > 0)) return KeepIn(file, NV3_ERR_GEN_BAD_ARGUMENT), 0;
  // The seek is skipped for FA_FROM_CURRENT with offset 0, the form the byte and printf calls use;
  // a failed seek has already kept its error.
  if (!(mode == FA_FROM_CURRENT && offset == 0) && FASetPosition(file, mode, offset) < 0) return 0;
  int32_t done = 0;
  if (Buffered(file)) {
    done = BufferTransfer(file, buffer, count, write);
  } else {
    uint32_t moved = 0;
    const uint32_t n = static_cast<uint32_t>(count);
    int32_t e = write ? PLFileWrite(file->handle, buffer, n, &moved) : PLFileRead(file->handle, buffer, n, &moved);
    done = static_cast<int32_t>(moved);
    if (write && moved > 0) file->state |= FA_STATE_WRITTEN | FA_STATE_DIRTY;
    // A short transfer with no platform error counts as end of file, or as a full disk for a
    // write.
    const ErrorCode shortfall = write ? -PL_ERROR_DISK_FULL : NV3_ERR_OS_END_OF_FILE;
    KeepIn(file, e != 0 ? -e : done < count ? shortfall : 0);
  }
  file->callDone = done;
  return done;
}

// Attributes of a spec's path: 0, or the Local OS error.
static ErrorCode Attributes(const FAFileSpec *spec, uint32_t *attributes) {
  return OnPath(spec, [&](const char *path) -> ErrorCode { return -PLFileGetAttributes(path, attributes); });
}

// Both a missing file and a missing folder on its way count as absent.
static bool Missing(ErrorCode e) { return e == NV3_ERR_OS_FILE_NOT_FOUND || e == NV3_ERR_OS_PATH_NOT_FOUND; }

// --- Shared with the package's other source file ---

ErrorCode FAKeepError(ErrorCode e) {
  // Only negative values are errors; any other result clears the kept one.
  gLastError = e < 0 ? e : 0;
  return e;
}
// The path a system call gets. 0; General 4 for an unsound spec; Local OS
// -206 when the path does not fit 255 characters: it is never cut, a cut
// path would name another file.
ErrorCode FASysPath(const FAFileSpec *spec, char (&path)[FA_PATH_MAX + 1]) {
  // Unsound specs are refused before joining, so Join never reads a field that lacks its NUL.
  if (!FASoundSpec(spec)) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t length = 0;
  return Join(spec, FA_PART_DRIVE | FA_PART_FOLDER | FA_PART_NAME, path, sizeof path, &length)
             ? 0
             : NV3_ERR_OS_PATH_TOO_LONG;
}

// A fresh name beside `spec` for a file created there and opened for
// writing into `file` (a record of the caller's). 0, or the error with
// nothing left behind.
ErrorCode FACreateBeside(const FAFileSpec *spec, FAFile *file) {
  // Shared by all calls; each fetch_add gives a distinct value until the 20-bit mask wraps.
  // Relaxed order is enough, since only the value is used.
  static std::atomic<uint32_t> counter{0};
  static const char kHex[] = "0123456789abcdef";
  FAFileSpec temp = *spec;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The 20 bits become five hex digits, written from the last place back over places 3 to 7: n =
    // 0x1A gives ~fa0001a.tmp.
    uint32_t n = (counter.fetch_add(1, std::memory_order_relaxed) + 1) & 0xFFFFF;
    char name[] = "~fa00000.tmp";
    for (int i = 7; i >= 3; --i, n >>= 4)
      name[i] = kHex[n & 15];
    // sizeof name copies all 12 chars and the NUL; drive and folder stay those of `spec`.
    std::memcpy(temp.name, name, sizeof name);
    InitRecord(file, &temp, FA_MODE_READ | FA_MODE_WRITE);
    // PL_CREATE_NEW fails on a name already there, so no existing file is opened. Only that error
    // moves on to the next number; any other ends the search.
    ErrorCode e = OpenSystemFile(file, PL_CREATE_NEW);
    if (e == 0) return 0;
    file->magic = 0; // no file of ours to clean up
    if (e != NV3_ERR_OS_FILE_EXISTS) return e;
  }
  return NV3_ERR_OS_FILE_EXISTS;
}

// Closes the system file of a record; the handle is gone either way.
ErrorCode FACloseSystemFile(FAFile *file) {
  // A record that is not open closes as success, so a second close does nothing.
  if (!(file->state & FA_STATE_OPEN)) return 0;
  // The platform's error is negated into a package code; the OPEN bit is cleared anyway, so no
  // later call uses this handle again.
  int32_t e = PLFileClose(file->handle);
  file->handle = PL_NO_FILE;
  file->state &= ~FA_STATE_OPEN;
  return -e;
}

// InitRecord sets the magic; FACloseFile before freeing and FACreateBeside after a failed try
// clear it.
bool FAIsRecord(const FAFile *file) { return file != nullptr && file->magic == FA_FILE_MAGIC; }

// A spec whose texts end within their fields and whose drive is a letter or none.
bool FASoundSpec(const FAFileSpec *spec) {
  if (spec == nullptr) return false;
  // Drive 0 means none; each text needs its NUL inside its field, which TextLength shows as a
  // length below the field size.
  return (spec->drive == 0 || PLFileDriveLetter(spec->drive) != 0) &&
         TextLength(spec->folder, FA_FOLDER_SIZE) < FA_FOLDER_SIZE &&
         TextLength(spec->name, FA_NAME_SIZE) < FA_NAME_SIZE;
}

// --- Specifications ---

void FAInitSpec(FAFileSpec *spec) {
  // A null spec is ignored; otherwise it becomes drive C with empty folder and name.
  if (spec == nullptr) return;
  std::memset(spec, 0, sizeof *spec);
  spec->drive = 'C';
}

ErrorCode FASetFileSpec(FAFileSpec *spec, const FAFileSpec *source, uint32_t parts, int32_t drive, const char *folder,
                        const char *name, ...) {
  // Changes are made on a copy and stored only at the end, so on any error `spec` is left as it
  // was. Unchosen parts come from `source` if given, else from `spec`.
  if (spec == nullptr || (source != nullptr && !FASoundSpec(source))) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  FAFileSpec s = source != nullptr ? *source : *spec;
  if (parts & FA_PART_DRIVE) {
    // Drive 0 clears the drive; any other value must be a letter the platform accepts.
    if (drive != 0 && PLFileDriveLetter(drive) == 0) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
    s.drive = static_cast<uint16_t>(drive);
  }
  // A null folder or name empties its field; text that does not fit with its NUL is refused, never
  // cut.
  if ((parts & FA_PART_FOLDER) &&
      !SetText(s.folder, FA_FOLDER_SIZE, folder != nullptr ? folder : "", folder != nullptr ? std::strlen(folder) : 0))
    return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if ((parts & FA_PART_NAME) &&
      !SetText(s.name, FA_NAME_SIZE, name != nullptr ? name : "", name != nullptr ? std::strlen(name) : 0))
    return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // With FA_PART_FORMAT, `name` is a format filled from the variable arguments, and its result
  // replaces any plain name set above.
  if (parts & FA_PART_FORMAT) {
    if (name == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
    char formatted[FA_NAME_SIZE + 1];
    va_list args;
    va_start(args, name);
    const ErrorCode length = STRVFormat(formatted, FA_NAME_SIZE, name, args);
    va_end(args);
    if (length < 0) return Keep(length);
    // The field needs room for the NUL too, so a length of FA_NAME_SIZE or more is refused with an
    // alert.
    if (length >= FA_NAME_SIZE) {
      ERRAlert(kNameTooLong, 0, "FASetFileSpec: NAME TOO LONG", 0);
      return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
    }
    // length + 1 copies the NUL as well.
    std::memcpy(s.name, formatted, static_cast<size_t>(length) + 1);
  }
  *spec = s;
  return Keep(0);
}

ErrorCode FAPathToSpec(FAFileSpec *spec, const char *path, int32_t length, int32_t clear) {
  // Length -2 marks a NUL-terminated path; any other negative length is refused. A non-negative
  // length is an upper bound, since strnlen also stops at an earlier NUL.
  if (spec == nullptr || path == nullptr || (length < 0 && length != -2)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  const size_t len = length == -2 ? std::strlen(path) : strnlen(path, static_cast<size_t>(length));
  FAFileSpec out;
  // With clear, fields the path does not set are zero, so a path without a drive gives drive 0;
  // without clear they keep the spec's values.
  if (clear)
    std::memset(&out, 0, sizeof out);
  else
    out = *spec;
  size_t start = 0;
  // A leading letter and colon become the drive and are left out of folder and name.
  if (StartsWithDrive(path, len)) {
    out.drive = static_cast<uint8_t>(path[0]);
    start = 2;
  }
  const int32_t bs = LastBackslash(path + start, static_cast<int32_t>(len - start));
  const size_t folderLen = static_cast<size_t>(bs + 1);
  // If either part is too long for its field the call fails and `spec` is unchanged.
  if (!SetText(out.folder, FA_FOLDER_SIZE, path + start, folderLen) ||
      !SetText(out.name, FA_NAME_SIZE, path + start + folderLen, len - start - folderLen))
    return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  *spec = out;
  return Keep(0);
}

// FAPathToSpec for a NUL-terminated path.
ErrorCode FAMakeSpec(FAFileSpec *spec, const char *path, int32_t clear) { return FAPathToSpec(spec, path, -2, clear); }

ErrorCode FASpecToPath(const FAFileSpec *spec, char *buffer, int32_t size, uint32_t parts) {
  if (spec == nullptr || buffer == nullptr || size < 1) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  int32_t length = 0;
  // parts 0 asks for the whole path. Cuts are not reported: the return is the length written,
  // whether or not Join had to cut.
  Join(spec, parts == 0 ? FA_PART_DRIVE | FA_PART_FOLDER | FA_PART_NAME : parts, buffer, size, &length);
  return Keep(length);
}

ErrorCode FAResolveSpecEx(FAFileSpec *spec, FAFileSpec *container, int32_t *isFolder, int32_t *wasEmpty, int32_t mode) {
  if (!FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  FAFileSpec s = *spec;
  // Whether the name was empty on entry, before anything moves; reported through wasEmpty.
  const bool emptyName = s.name[0] == '\0';
  size_t nameLen = std::strlen(s.name);
  if (!(emptyName && (s.folder[0] == '\0' || s.folder[0] == '\\'))) {
    // A name that opens with a drive is a whole path, parsed again over the spec to replace drive,
    // folder and name; it is copied out first because it lives in that spec.
    if (StartsWithDrive(s.name, nameLen)) {
      char whole[FA_NAME_SIZE];
      std::memcpy(whole, s.name, nameLen + 1);
      if (FAMakeSpec(&s, whole, 0) != 0) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
    } else {
      const int32_t bs = LastBackslash(s.name, static_cast<int32_t>(nameLen));
      if (bs >= 0) {
        const size_t folderLen = std::strlen(s.folder);
        if (folderLen + static_cast<size_t>(bs) + 1 >= FA_FOLDER_SIZE) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
        std::memcpy(s.folder + folderLen, s.name, static_cast<size_t>(bs) + 1);
        s.folder[folderLen + static_cast<size_t>(bs) + 1] = '\0';
        // nameLen - bs bytes from just past the backslash include the name's NUL.
        std::memmove(s.name, s.name + bs + 1, nameLen - static_cast<size_t>(bs));
      }
    }
  }
  nameLen = std::strlen(s.name);
  size_t folderLen = std::strlen(s.folder);
  // An empty folder needs no separator before the name.
  const bool needsBackslash = folderLen > 0 && s.folder[folderLen - 1] != '\\';
  if ((mode & FA_RESOLVE_FOLD) && nameLen > 0) {
    // folder + (backslash) + name + backslash
    if (folderLen + (needsBackslash ? 1 : 0) + nameLen + 1 >= FA_FOLDER_SIZE) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
    if (needsBackslash) s.folder[folderLen++] = '\\';
    std::memcpy(s.folder + folderLen, s.name, nameLen);
    folderLen += nameLen;
    s.folder[folderLen++] = '\\';
    s.folder[folderLen] = '\0';
    s.name[0] = '\0';
  } else if ((mode & FA_RESOLVE_BACKSLASH) && needsBackslash) {
    if (folderLen + 1 >= FA_FOLDER_SIZE) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
    s.folder[folderLen++] = '\\';
    s.folder[folderLen] = '\0';
  }
  // An empty name after these steps means the spec names a folder.
  const bool folder = s.name[0] == '\0';
  if (container != nullptr) {
    FAFileSpec c = s;
    c.name[0] = '\0';
    if (folder) {
      const int32_t last = LastBackslash(c.folder, static_cast<int32_t>(std::strlen(c.folder)));
      const int32_t before = last > 0 ? LastBackslash(c.folder, last) : -1;
      if (before >= 0) c.folder[before + 1] = '\0';
    }
    *container = c;
  }
  if (isFolder != nullptr) *isFolder = folder ? 1 : 0;
  if (wasEmpty != nullptr) *wasEmpty = emptyName ? 1 : 0;
  *spec = s;
  return Keep(0);
}

ErrorCode FAResolveSpec(FAFileSpec *spec, FAFileSpec *container, int32_t *isFolder, int32_t *wasEmpty) {
  return FAResolveSpecEx(spec, container, isFolder, wasEmpty, 0);
}

int32_t FATrimBackslashes(char *text, int32_t size, int32_t flag) {
  if (text == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The text must end within `size`; one with no NUL there is refused.
  const int32_t full = static_cast<int32_t>(strnlen(text, static_cast<size_t>(size)));
  if (full >= size) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t n = full;
  while (n > 0 && text[n - 1] == '\\')
    --n;
  if (!flag || full == 0) return n;
  // n + 2 bytes hold the kept backslash and the NUL.
  if (n + 2 > size) return NV3_ERR_GEN_BAD_ARGUMENT;
  text[n] = '\\';
  text[n + 1] = '\0';
  return n + 1;
}

int32_t FAStripTrailingBackslash(char *text, int32_t length) {
  if (text == nullptr) return 0;
  // -2 marks a NUL-terminated text, which loses one trailing backslash.
  if (length == -2) {
    int32_t n = static_cast<int32_t>(std::strlen(text));
    if (n > 0 && text[n - 1] == '\\') text[--n] = '\0';
    return n;
  }
  // -1 marks a length-prefixed text: byte 0 holds the length, so the last char sits at index p[0],
  // and dropping it only lowers that byte.
  if (length == -1) {
    auto *p = reinterpret_cast<unsigned char *>(text);
    if (p[0] > 0 && p[p[0]] == '\\') --p[0];
    return p[0];
  }
  // Other negative lengths give 0; a non-negative length leaves the text as it is and only returns
  // the length without a trailing backslash.
  if (length < 0) return 0;
  return length > 0 && text[length - 1] == '\\' ? length - 1 : length;
}

ErrorCode FAGetNamePart(const FAFileSpec *spec, char *buffer, int32_t size) {
  if (!FASoundSpec(spec) || buffer == nullptr || size < 1) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // The full-path call takes '/' for a separator: the name keeps its own.
  char name[FA_NAME_SIZE];
  std::memcpy(name, spec->name, sizeof name);
  // Each slash becomes byte 2 for the call and turns back into a slash on the way out; the loop
  // covers the whole field, bytes past the NUL included.
  for (char &c : name)
    if (c == '/') c = 2;
  char full[FA_PATH_MAX + 1];
  int32_t part = -1;
  // `part` is set to where the last component begins in `full`, and that component is the result;
  // a full path over FA_PATH_MAX gives -1.
  const int32_t n = PLFileFullPath(name, full, sizeof full, &part);
  if (n > FA_PATH_MAX) return Keep(-1);
  // No result, or no component, gives an empty name.
  const char *last = n > 0 && part >= 0 ? full + part : "";
  const int32_t len = static_cast<int32_t>(std::strlen(last));
  const int32_t put = std::min(len, size - 1);
  for (int32_t i = 0; i < put; ++i)
    buffer[i] = last[i] == 2 ? '/' : last[i];
  buffer[put] = '\0';
  // A cut result returns len + 1, the size a whole copy needs: a 10-char name and size 5 write 4
  // chars and return 11.
  return Keep(put < len ? len + 1 : len);
}

ErrorCode FADecorateName(FAFileSpec *spec, const char *prefix, const char *suffix) {
  if (!FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  const size_t nameLen = std::strlen(spec->name);
  // The prefix goes after the name's last backslash: sub\a.txt with old_ and .bak becomes
  // sub\old_a.txt.bak.
  const size_t lead = static_cast<size_t>(LastBackslash(spec->name, static_cast<int32_t>(nameLen)) + 1);
  const size_t pre = prefix != nullptr ? std::strlen(prefix) : 0;
  const size_t suf = suffix != nullptr ? std::strlen(suffix) : 0;
  const size_t total = nameLen + pre + suf;
  // A result that would not fit with its NUL fails with -1 and leaves the name as it was.
  if (total >= FA_NAME_SIZE) return Keep(-1);
  char name[FA_NAME_SIZE];
  std::memcpy(name, spec->name, lead);
  if (pre > 0) std::memcpy(name + lead, prefix, pre);
  std::memcpy(name + lead + pre, spec->name + lead, nameLen - lead);
  // nameLen + pre equals lead + pre + (nameLen - lead), the end of the moved rest.
  if (suf > 0) std::memcpy(name + nameLen + pre, suffix, suf);
  name[total] = '\0';
  std::memcpy(spec->name, name, total + 1);
  return Keep(static_cast<int32_t>(total));
}

// --- Files ---

ErrorCode FACreateFile(const FAFileSpec *spec) {
  // PL_CREATE_NEW fails when the file exists, so none is truncated; the new empty file is closed
  // at once and a close error is the result.
  return Keep(OnPath(spec, [](const char *path) -> ErrorCode {
    PLFile handle = PL_NO_FILE;
    if (int32_t e = PLFileOpen(path, PL_FILE_WRITE, 0, PL_CREATE_NEW, &handle)) return -e;
    return -PLFileClose(handle);
  }));
}

ErrorCode FADeleteFile(const FAFileSpec *spec) {
  const ErrorCode e = OnPath(spec, [](const char *path) -> ErrorCode { return -PLFileDelete(path); });
  // A file that is already gone counts as deleted.
  return Keep(Missing(e) ? 0 : e);
}

ErrorCode FARename(const FARenameBlock *request) {
  if (request == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Both paths are built, the source first; a path error ends the call before anything moves.
  // FARename and FAReplaceFile differ only in the flag PLFileMove gets.
  return Keep(OnPath(&request->from, [&](const char *from) {
    return OnPath(&request->to, [&](const char *to) -> ErrorCode { return -PLFileMove(from, to, 0); });
  }));
}

ErrorCode FAReplaceFile(const FARenameBlock *request) {
  if (request == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  return Keep(OnPath(&request->from, [&](const char *from) {
    return OnPath(&request->to, [&](const char *to) -> ErrorCode { return -PLFileMove(from, to, 1); });
  }));
}

ErrorCode FARenameTo(const FAFileSpec *spec, const char *newName) {
  // The new name must be plain so the file stays in its folder; only the name changes in the
  // request.
  if (!FASoundSpec(spec) || newName == nullptr || newName[0] == '\0' || !PlainName(newName, std::strlen(newName)))
    return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  FARenameBlock request;
  request.from = *spec;
  request.to = *spec;
  if (!SetText(request.to.name, FA_NAME_SIZE, newName, std::strlen(newName))) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  return FARename(&request);
}

FAFile *FAOpenFile(const FAFileSpec *spec, uint32_t mode) {
  if (!FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT), nullptr;
  // Cleared memory, which InitRecord then sets up in full.
  auto *file = static_cast<FAFile *>(MMNewPtrClear(sizeof(FAFile)));
  if (file == nullptr) return Keep(NV3_ERR_GEN_NO_MEMORY), nullptr;
  // FAOpenFileInPlace has kept the error; the memory is freed and the caller gets nullptr.
  if (FAOpenFileInPlace(file, spec, mode) != 0) {
    MMDisposePtr(file);
    return nullptr;
  }
  // ALLOCATED tells FACloseFile to unlist and free the record; records opened in place lack it and
  // stay the caller's.
  file->state |= FA_STATE_ALLOCATED;
  QUEAdd(&gOpenFiles, file);
  return file;
}

ErrorCode FAOpenFileInPlace(FAFile *file, const FAFileSpec *spec, uint32_t mode) {
  if (file == nullptr || !FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // InitRecord wipes the record, so a record still open must be closed before this call.
  InitRecord(file, spec, mode);
  ErrorCode e = FAOpenHandle(file);
  // A buffered open reads the whole file in now; if that fails the system file is closed again.
  if (e == 0 && (mode & FA_MODE_BUFFERED)) {
    e = FALoadBuffer(file);
    if (e != 0) FACloseSystemFile(file);
  }
  return KeepIn(file, e);
}

ErrorCode FAOpenHandle(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Opens only a file that already exists.
  return OpenSystemFile(file, PL_OPEN_EXISTING);
}

ErrorCode FAReopenFile(FAFile *file, uint32_t mode) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // A failed close returns before the mode changes.
  if (ErrorCode e = FACloseSystemFile(file)) return KeepIn(file, e);
  // The buffered bit comes from the record, not `mode`, so a loaded buffer stays in use across the
  // reopen.
  file->mode = (mode & ~FA_MODE_BUFFERED) | (file->mode & FA_MODE_BUFFERED);
  return FAOpenHandle(file);
}

ErrorCode FACloseFile(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (Buffered(file)) {
    // A buffer that could not be written back stays, and so does the file:
    // changes are never freed unwritten. The caller closes again once the
    // cause is gone, or lets them go with FA_MODE_NO_WRITE_BACK.
    if (ErrorCode e = FABufferWriteBack(file)) return e;
    // Only after a successful write-back is the buffer freed and the record made unbuffered.
    MMDisposeHandle(file->buffer);
    file->buffer = nullptr;
    file->bufferSize = file->bufferPosition = 0;
    file->mode &= ~FA_MODE_BUFFERED;
  }
  const ErrorCode closed = FACloseSystemFile(file);
  // A record from FAOpenFile is freed only when its system file closed cleanly; otherwise it stays
  // listed, holding the error. The magic is cleared before the memory goes back.
  if ((file->state & FA_STATE_ALLOCATED) && closed == 0) {
    QUERemove(&gOpenFiles, file);
    file->magic = 0;
    MMDisposePtr(file);
    return Keep(0);
  }
  return KeepIn(file, closed);
}

int32_t FARead(FAFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  return Transfer(file, buffer, count, mode, offset, false);
}

int32_t FAWrite(FAFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  return Transfer(file, const_cast<void *>(buffer), count, mode, offset, true);
}

ErrorCode FAReadAll(FAFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  const int32_t done = FARead(file, buffer, count, mode, offset);
  // A negative count is an unusable record, already kept. A short read returns the record's error
  // or, if it holds none, end of file.
  if (done < 0) return done;
  return done == count ? KeepIn(file, 0) : KeepIn(file, file->error < 0 ? file->error : NV3_ERR_OS_END_OF_FILE);
}

ErrorCode FAWriteAll(FAFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  const int32_t done = FAWrite(file, buffer, count, mode, offset);
  if (done < 0) return done;
  return done == count ? KeepIn(file, 0) : KeepIn(file, file->error < 0 ? file->error : -PL_ERROR_DISK_FULL);
}

// One transfer of FAReadAt and FAWriteAt. A file on disk moves the bytes at
// the position in one positional call, its position left alone; a
// memory-buffered file, which holds at most 2 GiB, moves them through its
// buffer as FARead and FAWrite do.
static ErrorCode TransferAt(FAFile *file, uint64_t position, void *buffer, int32_t count, int32_t *done, bool write) {
  // done is zeroed first so it holds a value on every return, failures included.
  if (done != nullptr) *done = 0;
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (count < 0 || (buffer == nullptr && count > 0)) return KeepIn(file, NV3_ERR_GEN_BAD_ARGUMENT);
  const ErrorCode shortfall = write ? -PL_ERROR_DISK_FULL : NV3_ERR_OS_END_OF_FILE;
  if (Buffered(file)) {
    // Buffer positions are int32_t, so a position past INT32_MAX lies past its end.
    if (position > uint64_t(INT32_MAX)) return KeepIn(file, NV3_ERR_GEN_PAST_END);
    const int32_t offset = static_cast<int32_t>(position);
    const int32_t moved = write ? FAWrite(file, buffer, count, FA_FROM_START, offset)
                                : FARead(file, buffer, count, FA_FROM_START, offset);
    if (done != nullptr) *done = moved;
    if (moved == count) return KeepIn(file, 0);
    return KeepIn(file, file->error < 0 ? file->error : shortfall);
  }
  // The call record keeps the position only when it fits int32_t, else 0.
  NoteCall(file, FA_FROM_START, position <= uint64_t(INT32_MAX) ? static_cast<int32_t>(position) : 0, count, buffer);
  uint32_t moved = 0;
  const uint32_t n = static_cast<uint32_t>(count);
  const int64_t at = static_cast<int64_t>(position);
  const int32_t e =
      write ? PLFileWriteAt(file->handle, at, buffer, n, &moved) : PLFileReadAt(file->handle, at, buffer, n, &moved);
  if (write && moved > 0) file->state |= FA_STATE_WRITTEN | FA_STATE_DIRTY;
  file->callDone = static_cast<int32_t>(moved);
  if (done != nullptr) *done = static_cast<int32_t>(moved);
  if (e != 0) return KeepIn(file, -e);
  return KeepIn(file, moved == n ? 0 : shortfall);
}

ErrorCode FAReadAt(FAFile *file, uint64_t position, void *buffer, int32_t count, int32_t *done) {
  return TransferAt(file, position, buffer, count, done, false);
}

ErrorCode FAWriteAt(FAFile *file, uint64_t position, const void *buffer, int32_t count, int32_t *done) {
  return TransferAt(file, position, const_cast<void *>(buffer), count, done, true);
}

int32_t FAReadByte(FAFile *file) {
  unsigned char c = 0;
  const int32_t done = FARead(file, &c, 1, FA_FROM_CURRENT, 0);
  if (done < 0) return done;
  // The byte comes back as 0 to 255, so any negative return is an error, end of file when nothing
  // was left.
  return done == 1 ? c : file->error;
}

int32_t FAWriteByte(FAFile *file, int32_t byte) {
  const unsigned char c = static_cast<unsigned char>(byte);
  const int32_t done = FAWrite(file, &c, 1, FA_FROM_CURRENT, 0);
  if (done < 0) return done;
  // Only the low 8 bits are written and returned: 0x141 writes and returns 0x41.
  return done == 1 ? c : file->error;
}

ErrorCode FASetPosition(FAFile *file, int32_t mode, int32_t offset) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (Buffered(file)) return FABufferSetPosition(file, mode, offset);
  // Modes in range pass straight to the platform seek as its origin.
  if (mode < FA_FROM_START || mode > FA_FROM_END) return KeepIn(file, NV3_ERR_GEN_BAD_ARGUMENT);
  int64_t at = 0;
  if (int32_t e = PLFileSeek(file->handle, offset, mode, &at)) return KeepIn(file, -e);
  // Returns the new position; past INT32_MAX it gives kTooLarge, though the seek has already
  // moved.
  return KeepIn(file, at > INT32_MAX ? kTooLarge : static_cast<int32_t>(at));
}

ErrorCode FAGetPosition(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (Buffered(file)) return KeepIn(file, file->bufferPosition);
  // An unbuffered position is read by seeking 0 from the current place.
  return FASetPosition(file, FA_FROM_CURRENT, 0);
}

ErrorCode FAGetSize(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (Buffered(file)) return KeepIn(file, file->bufferSize);
  int64_t size = 0;
  if (int32_t e = PLFileGetSize(file->handle, &size)) return KeepIn(file, -e);
  return KeepIn(file, size > INT32_MAX ? kTooLarge : static_cast<int32_t>(size));
}

ErrorCode FASetSize(FAFile *file, int32_t size) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (size < 0) return KeepIn(file, NV3_ERR_GEN_BEFORE_START);
  if (Buffered(file)) return FABufferSetSize(file, size);
  if (int32_t e = PLFileSetSize(file->handle, size)) return KeepIn(file, -e);
  // Marked like a write, so FAFlush flushes the size change.
  file->state |= FA_STATE_WRITTEN | FA_STATE_DIRTY;
  return KeepIn(file, 0);
}

ErrorCode FAGetSize64(FAFile *file, uint64_t *size) {
  if (!FAIsRecord(file) || size == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (Buffered(file)) {
    *size = static_cast<uint64_t>(file->bufferSize);
    return KeepIn(file, 0);
  }
  int64_t length = 0;
  if (int32_t e = PLFileGetSize(file->handle, &length)) return KeepIn(file, -e);
  *size = static_cast<uint64_t>(length);
  return KeepIn(file, 0);
}

ErrorCode FASetSize64(FAFile *file, uint64_t size) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Sizes that fit int32_t go through FASetSize, buffered files included; a memory buffer cannot
  // grow past that, so larger sizes get end of file.
  if (size <= uint64_t(INT32_MAX)) return FASetSize(file, static_cast<int32_t>(size));
  if (Buffered(file)) return KeepIn(file, NV3_ERR_OS_END_OF_FILE);
  if (size > uint64_t(INT64_MAX)) return KeepIn(file, NV3_ERR_GEN_BAD_ARGUMENT);
  if (int32_t e = PLFileSetSize(file->handle, static_cast<int64_t>(size))) return KeepIn(file, -e);
  file->state |= FA_STATE_WRITTEN | FA_STATE_DIRTY;
  return KeepIn(file, 0);
}

ErrorCode FAFlush(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (Buffered(file)) {
    // Write-back comes first so the flush below covers it; a failed write-back returns before
    // flushing.
    if (ErrorCode e = FABufferWriteBack(file)) return e;
  }
  if (file->state & FA_STATE_DIRTY) {
    // Only a dirty record is flushed, and it stays dirty if the flush fails.
    if (int32_t e = PLFileFlush(file->handle)) return KeepIn(file, -e);
    file->state &= ~FA_STATE_DIRTY;
  }
  return KeepIn(file, 0);
}

// Flushes drive C through its device path, whatever drives open files are on.
ErrorCode FAFlushVolume() { return Keep(-PLFileFlushVolume("\\\\.\\c:")); }

int32_t FAVPrintf(FAFile *file, const char *format, va_list args, char *buffer, int32_t size) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Without a caller buffer, output is formatted into these 512 bytes on the stack.
  char own[512];
  if (buffer == nullptr) {
    buffer = own;
    size = sizeof own;
  }
  if (format == nullptr || size < 2) return KeepIn(file, NV3_ERR_GEN_BAD_ARGUMENT);
  // The formatter is offered size - 1 bytes, one less than the buffer.
  const ErrorCode length = STRVFormat(buffer, size - 1, format, args);
  if (length < 0) return KeepIn(file, length);
  // A short write returns the error FAWrite kept; a full one returns the byte count.
  if (FAWrite(file, buffer, length, FA_FROM_CURRENT, 0) != length) return file->error;
  return KeepIn(file, length);
}

int32_t FAPrintf(FAFile *file, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = FAVPrintf(file, format, args, nullptr, 0);
  va_end(args);
  return result;
}

ErrorCode FAGetError(const FAFile *file) {
  // A null record asks for the last error of any call; an unusable one is an error itself.
  if (file == nullptr) return gLastError;
  return FAIsRecord(file) ? file->error : Keep(NV3_ERR_GEN_BAD_ARGUMENT);
}

ErrorCode FAGetFileSpecOfFile(const FAFile *file, FAFileSpec *out) {
  if (!FAIsRecord(file) || out == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  *out = file->spec;
  return Keep(0);
}

ErrorCode FAIsFileAvailable(const FAFileSpec *spec) {
  return Keep(OnPath(spec, [](const char *path) -> ErrorCode {
    PLFile handle = PL_NO_FILE;
    // Tries to open for reading and writing while others may only read, then closes: 1 if it
    // opened. Write-protect, write-fault, sharing and lock errors give 0; other errors come back
    // negative.
    const int32_t e = PLFileOpen(path, PL_FILE_READ | PL_FILE_WRITE, PL_FILE_READ, PL_OPEN_EXISTING, &handle);
    if (e == PL_ERROR_WRITE_PROTECT || e == PL_ERROR_WRITE_FAULT || e == PL_ERROR_SHARING_VIOLATION ||
        e == PL_ERROR_LOCK_VIOLATION)
      return 0;
    if (e != 0) return -e;
    if (int32_t c = PLFileClose(handle)) return -c;
    return 1;
  }));
}

// --- Memory-buffered files ---

ErrorCode FALoadBuffer(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // A buffered record keeps its buffer as it is, unsaved changes included.
  if (Buffered(file)) return KeepIn(file, 0);
  // Not yet buffered, so FAGetSize and FARead reach the system file; kTooLarge or another size
  // error ends the load.
  const ErrorCode size = FAGetSize(file);
  if (size < 0) return size;
  MemHandle buffer = MMNewHandle(size);
  if (buffer == nullptr) return KeepIn(file, NV3_ERR_GEN_NO_MEMORY);
  const int32_t done = FARead(file, MMLockHandle(buffer), size, FA_FROM_START, 0);
  MMUnlockHandle(buffer);
  // A short read frees the new buffer and leaves the record unbuffered.
  if (done != size) {
    MMDisposeHandle(buffer);
    return KeepIn(file, file->error < 0 ? file->error : NV3_ERR_OS_END_OF_FILE);
  }
  file->buffer = buffer;
  file->bufferSize = size;
  file->bufferPosition = 0;
  // Set last: until here reads and sizes must reach the system file, and set earlier FARead would
  // read from the empty buffer.
  file->mode |= FA_MODE_BUFFERED;
  return KeepIn(file, 0);
}

ErrorCode FABufferSetPosition(FAFile *file, int32_t mode, int32_t offset) {
  if (!FAIsRecord(file) || !Buffered(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  int64_t base = 0;
  // Only the low 12 bits pick the origin; higher mode bits are ignored.
  switch (mode & 0xFFF) {
  case FA_FROM_START: base = 0; break;
  case FA_FROM_CURRENT: base = file->bufferPosition; break;
  case FA_FROM_END: base = file->bufferSize; break;
  default: return KeepIn(file, NV3_ERR_GEN_BAD_ARGUMENT);
  }
  // Computed in 64 bits so the sum cannot overflow; it must lie in 0 to bufferSize: size 100,
  // position 90, FA_FROM_CURRENT +20 gives 110, past end.
  const int64_t at = base + offset;
  if (at < 0) return KeepIn(file, NV3_ERR_GEN_BEFORE_START);
  if (at > file->bufferSize) return KeepIn(file, NV3_ERR_GEN_PAST_END);
  file->bufferPosition = static_cast<int32_t>(at);
  return KeepIn(file, file->bufferPosition);
}

ErrorCode FABufferSetSize(FAFile *file, int32_t size) {
  if (!FAIsRecord(file) || !Buffered(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (size < 0) return KeepIn(file, NV3_ERR_GEN_BEFORE_START);
  // A failed resize reports end of file and changes nothing.
  if (MMSetHandleSizeClear(file->buffer, size) != 0) return KeepIn(file, NV3_ERR_OS_END_OF_FILE);
  if (size > file->bufferSize) {
    // The new bytes read as zeros, whatever the room held before.
    std::memset(static_cast<char *>(MMLockHandle(file->buffer)) + file->bufferSize, 0,
                static_cast<size_t>(size - file->bufferSize));
    MMUnlockHandle(file->buffer);
  }
  file->bufferSize = size;
  // A shrink pulls the position back to the new end.
  file->bufferPosition = std::min(file->bufferPosition, size);
  file->state |= FA_STATE_WRITTEN | FA_STATE_DIRTY;
  return KeepIn(file, 0);
}

ErrorCode FABufferWriteBack(FAFile *file) {
  if (!FAIsRecord(file)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Nothing is written for an unbuffered or clean record, or one with FA_MODE_NO_WRITE_BACK, whose
  // changes are let go at close.
  if (!Buffered(file) || !(file->state & FA_STATE_DIRTY) || (file->mode & FA_MODE_NO_WRITE_BACK))
    return KeepIn(file, 0);
  // The whole buffer goes out at offset 0 through the record's own system
  // file: other opens that the sharing let in (a reader beside us) keep
  // theirs, and see the new content.
  const int32_t size = file->bufferSize;
  uint32_t done = 0;
  int32_t e = PLFileWriteAt(file->handle, 0, MMLockHandle(file->buffer), static_cast<uint32_t>(size), &done);
  MMUnlockHandle(file->buffer);
  // A short write with no platform error counts as a full disk.
  if (e == 0 && done < static_cast<uint32_t>(size)) e = PL_ERROR_DISK_FULL;
  // Deliberately, the file then ends where the buffer ends: a buffer that
  // became shorter leaves no stale tail of the old content behind it, which
  // a reader of the file would take for data.
  if (e == 0) e = PLFileSetSize(file->handle, size);
  // The record stays dirty: what was written is not yet flushed (FAFlush).
  if (e == 0) file->state |= FA_STATE_WRITTEN;
  return KeepIn(file, -e);
}

// --- Information and folders ---

ErrorCode FAGetFileInfo(const FAFileSpec *spec, FAFileInfo *out) {
  if (out == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // One look at the entry gives its attributes with the rest, all of one
  // moment.
  PLFileEntry entry;
  if (ErrorCode e = OnPath(spec, [&](const char *path) -> ErrorCode { return -PLFileGetInfo(path, &entry); }))
    return Keep(e);
  FillInfo(entry, out);
  return Keep(0);
}

ErrorCode FAGetOpenFileInfo(const FAFileSpec *spec, FAFileInfo *out) {
  if (out == nullptr || !FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // A stack record opened in place, so it is neither listed nor freed; it is closed below whatever
  // the info call gives.
  FAFile file;
  if (ErrorCode e = FAOpenFileInPlace(&file, spec, FA_MODE_READ)) return e;
  PLFileEntry entry;
  const int32_t e = PLFileGetInfoByHandle(file.handle, &entry);
  const ErrorCode c = FACloseSystemFile(&file);
  if (e != 0) return Keep(-e);
  // The spec's name replaces the entry's, and FillInfo takes the type from it.
  std::memcpy(entry.name, spec->name, sizeof spec->name);
  FillInfo(entry, out);
  // With the info filled, a failed close is still the result.
  return Keep(c);
}

ErrorCode FAExists(const FAFileSpec *spec) {
  uint32_t attributes = 0;
  const ErrorCode e = Attributes(spec, &attributes);
  if (Missing(e)) return Keep(0);
  if (e != 0) return Keep(e);
  // 1 for a file, 2 for a folder, 0 when missing, negative for other errors.
  return Keep((attributes & PL_ATTR_DIRECTORY) ? 2 : 1);
}

ErrorCode FAFolderExists(const FAFileSpec *spec, FAFileSpec *out) {
  if (!FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  FAFileSpec folder = *spec;
  uint32_t attributes = 0;
  if (FAResolveSpecEx(&folder, nullptr, nullptr, nullptr, FA_RESOLVE_FOLD) != 0 ||
      Attributes(&folder, &attributes) != 0 || !(attributes & PL_ATTR_DIRECTORY))
    return Keep(NV3_ERR_GEN_NO_FIELD);
  // out gets the folded spec, naming the folder with an empty name.
  if (out != nullptr) *out = folder;
  return Keep(0);
}

ErrorCode FACreateFolder(const FAFileSpec *spec, int32_t create, FAFileSpec *out) {
  if (!FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  FAFileSpec folder = *spec;
  if (ErrorCode e = FAResolveSpecEx(&folder, nullptr, nullptr, nullptr, FA_RESOLVE_FOLD)) return e;
  uint32_t attributes = 0;
  ErrorCode e = Attributes(&folder, &attributes);
  // Something there that is not a folder is refused; an existing folder is success.
  if (e == 0 && !(attributes & PL_ATTR_DIRECTORY)) e = NV3_ERR_OS_ALREADY_EXISTS;
  // Only a missing folder is created, and only when `create` is set.
  if (Missing(e) && create)
    e = OnPath(&folder, [](const char *path) -> ErrorCode { return -PLFileCreateFolder(path); });
  if (e == 0 && out != nullptr) *out = folder;
  return Keep(e);
}

ErrorCode FAMakeTempName(FAFileSpec *spec, const char *prefix, const char *extension, int32_t maxLength) {
  if (!FASoundSpec(spec)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  if (extension == nullptr) extension = "";
  if (prefix == nullptr) prefix = "_$$_$";
  const int32_t extLength = static_cast<int32_t>(strnlen(extension, 5));
  // The extension is under 5 chars, and maxLength, the whole name's limit, cannot exceed 31 less
  // the extension.
  if (extLength >= 5 || maxLength < 1 || maxLength > 31 - extLength) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Prefix and extension must be plain so the name stays in the spec's folder.
  if (!PlainName(prefix, strnlen(prefix, 31)) || !PlainName(extension, static_cast<size_t>(extLength)))
    return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // The prefix leaves room for three digits at least.
  const int32_t preLength =
      std::min({static_cast<int32_t>(strnlen(prefix, 31)), 31 - extLength, maxLength - extLength - 3});
  // The default prefix _$$_$, extension .tmp and maxLength 12 give preLength min(5, 27, 5) = 5.
  if (preLength <= 0) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  char pre[32];
  std::memcpy(pre, prefix, static_cast<size_t>(preLength));
  pre[preLength] = '\0';
  // There 12 - 5 - 4 = 3 digits, so _$$_$1.tmp to _$$_$999.tmp are tried in order.
  const int32_t room = maxLength - preLength - extLength; // for the digits
  FAFileSpec probe = *spec;
  int64_t limit = 1;
  // limit stops growing past INT32_MAX, so a large room cannot overflow it.
  for (int32_t i = 0; i < room && limit <= INT32_MAX; ++i)
    limit *= 10;
  for (int64_t n = 1; n < limit && n <= INT32_MAX; ++n) {
    const ErrorCode length = STRFormat(probe.name, FA_NAME_SIZE - 1, "%s%d%s", pre, static_cast<int32_t>(n), extension);
    if (length < 0) return Keep(length);
    // The first name FAExists finds absent is stored in `spec`; a failing probe ends the search
    // with its error.
    const ErrorCode there = FAExists(&probe);
    if (there < 0) return Keep(there);
    if (there == 0) {
      *spec = probe;
      return Keep(0);
    }
  }
  return Keep(NV3_ERR_GEN_NONE_FREE);
}

ErrorCode FAGetAppSpec(FAFileSpec *out) {
  if (out == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  char path[1024];
  // 0 means no name was given; sizeof path or more means it did not fit.
  const int32_t n = PLFileGetModuleName(path, sizeof path);
  if (n == 0) return Keep(NV3_ERR_GEN_NO_FIELD);
  if (n >= static_cast<int32_t>(sizeof path)) return Keep(NV3_ERR_OS_PATH_TOO_LONG);
  // Parsed with clear, so every field comes from the path.
  return FAMakeSpec(out, path, 1);
}

ErrorCode FAOpenFolderScan(FAFolderScan *scan, const FAFileSpec *folder, const char *pattern) {
  if (scan == nullptr || !FASoundSpec(folder)) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Zeroed first, so even a failed open leaves no find handle and state 0.
  std::memset(scan, 0, sizeof *scan);
  // No pattern means every entry.
  if (pattern == nullptr || pattern[0] == '\0') pattern = "*";
  FAFileSpec s = *folder;
  int32_t isFolder = 0;
  // Resolved without folding: the spec must already name a folder by an empty name.
  if (ErrorCode e = FAResolveSpecEx(&s, nullptr, &isFolder, nullptr, 0)) return e;
  if (!isFolder) return Keep(NV3_ERR_FA_NO_FOLDER);
  if (!SetText(scan->pattern, FA_NAME_SIZE, pattern, std::strlen(pattern))) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  scan->folder = s;
  return Keep(0);
}

ErrorCode FANextFolderItem(FAFolderScan *scan, FAFileSpec *out) {
  if (scan == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  PLFileEntry entry;
  for (;;) {
    // An ended scan returns 1 on every call; after FACloseFolderScan resets the state, the next
    // call starts over.
    if (scan->state & FA_SCAN_ENDED) return Keep(1);
    ErrorCode e = 0;
    if (!(scan->state & FA_SCAN_STARTED)) {
      FAFileSpec search = scan->folder;
      std::memcpy(search.name, scan->pattern, sizeof search.name);
      e = OnPath(&search, [&](const char *path) -> ErrorCode { return -PLFileFindFirst(path, &scan->find, &entry); });
      if (e == 0) scan->state |= FA_SCAN_STARTED;
    } else {
      e = -PLFileFindNext(scan->find, &entry);
    }
    // No match and no more entries both end the scan; ENDED is set after the close, which clears
    // the state, so the end sticks.
    if (e == -PL_ERROR_FILE_NOT_FOUND || e == -PL_ERROR_NO_MORE_FILES) {
      FACloseFolderScan(scan);
      scan->state = FA_SCAN_ENDED;
      return Keep(1);
    }
    if (e != 0) return Keep(e);
    // A name too long for a spec cannot be reached through one.
    if (std::strlen(entry.name) >= static_cast<size_t>(FA_NAME_SIZE)) continue;
    // The FOLDER bit describes only the entry just returned.
    scan->state =
        (scan->state & ~FA_SCAN_FOLDER) | ((entry.attributes & PL_ATTR_DIRECTORY) ? uint32_t{FA_SCAN_FOLDER} : 0u);
    if (out != nullptr) {
      *out = scan->folder;
      // The name fits, since longer ones were skipped above.
      std::memcpy(out->name, entry.name, std::strlen(entry.name) + 1);
    }
    return Keep(0);
  }
}

ErrorCode FACloseFolderScan(FAFolderScan *scan) {
  if (scan == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  PLFileFindClose(scan->find);
  scan->find = nullptr;
  // State 0 means not started, so a later FANextFolderItem searches again from the first entry.
  scan->state = 0;
  return Keep(0);
}

ErrorCode FAWalkFolder(const FAFileSpec *folder, int32_t descend, FAWalkProc proc, uintptr_t user) {
  if (proc == nullptr) ERRRealityCheck("FAWalkFolder");
  FAFolderScan scan;
  if (ErrorCode e = FAOpenFolderScan(&scan, folder, nullptr)) return e;
  FAFileSpec item;
  ErrorCode result = 0, next;
  while ((next = FANextFolderItem(&scan, &item)) == 0) {
    // The folder itself and its parent are skipped so the walk never loops back.
    if (std::strcmp(item.name, ".") == 0 || std::strcmp(item.name, "..") == 0) continue;
    const bool isFolder = (scan.state & FA_SCAN_FOLDER) != 0;
    // With descend a folder is walked in turn and proc is not called for it; without, proc sees
    // folders too, with isFolder 1.
    if (isFolder && descend) {
      // Folding turns the found name into the folder to walk; a folder too long to fold ends the
      // walk.
      if (FAResolveSpecEx(&item, nullptr, nullptr, nullptr, FA_RESOLVE_FOLD) != 0) {
        result = NV3_ERR_OS_PATH_TOO_LONG;
        break;
      }
      result = FAWalkFolder(&item, descend, proc, user);
    } else {
      result = proc(&item, isFolder ? 1 : 0, user);
    }
    // Any non-zero result, from proc or a deeper walk, stops the walk and is returned.
    if (result != 0) break;
  }
  FACloseFolderScan(&scan);
  // A clean end gives next = 1, reported as 0; a negative scan error comes back when nothing
  // stopped the walk first.
  return Keep(result != 0 ? result : next < 0 ? next : 0);
}

uint32_t FAClustersToKB(uint64_t clusterBytes, uint32_t clusters) {
  // A product past 64 bits is far past the cap.
  if (clusters != 0 && clusterBytes > UINT64_MAX / clusters) return 0xFFFFFFFF;
  // 4096-byte clusters times 1,000,000 give 4,096,000,000 bytes, 4,000,000 KB; results past 32
  // bits are capped at 0xFFFFFFFF.
  return static_cast<uint32_t>(std::min<uint64_t>(0xFFFFFFFF, clusterBytes * clusters / 1024));
}

ErrorCode FAOpenDriveScan(FADriveScan *scan) {
  if (scan == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  std::memset(scan, 0, sizeof *scan);
  // One bit per drive letter, bit 0 for A; next starts at 0 from the memset.
  scan->drives = PLFileLogicalDrives();
  return Keep(0);
}

ErrorCode FANextDrive(FADriveScan *scan, FAFileSpec *out) {
  if (scan == nullptr) return Keep(NV3_ERR_GEN_BAD_ARGUMENT);
  // Platform drive types 0 to 6 index this table; 0, 1 and values outside it give no bits.
  static const uint32_t kTypeBits[] = {
      0, 0, FA_DRIVE_REMOVABLE, FA_DRIVE_FIXED, FA_DRIVE_REMOTE, FA_DRIVE_CDROM, FA_DRIVE_RAMDISK};
  // next lives in the scan, so each call resumes after the last drive; 26, past Z, ends it.
  while (scan->next >= 0 && scan->next < 26) {
    const int32_t index = scan->next++;
    if (!(scan->drives & (1u << index))) continue;
    const char letter = static_cast<char>('A' + index);
    uint32_t sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
    // A drive whose free space cannot be read is skipped.
    if (PLFileDiskFree(letter, &sectors, &bytes, &freeClusters, &totalClusters) != 0) continue;
    const int32_t type = PLFileDriveType(letter);
    // Widened to 64 bits before multiplying, so the product cannot wrap.
    const uint64_t cluster = uint64_t{sectors} * bytes;
    scan->typeBits = type >= 0 && type <= 6 ? kTypeBits[type] : 0;
    scan->totalKB = FAClustersToKB(cluster, totalClusters);
    scan->freeKB = FAClustersToKB(cluster, freeClusters);
    if (out != nullptr) {
      std::memset(out, 0, sizeof *out);
      out->drive = static_cast<uint16_t>(letter);
      out->folder[0] = '\\';
    }
    return Keep(0);
  }
  // 1 once every letter has been passed.
  return Keep(1);
}

uint32_t FAExtensionToType(const char *name) {
  // The type comes from after the last dot; no dot gives 0.
  const char *dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
  if (dot == nullptr) return 0;
  uint32_t type = 0;
  int i = 0;
  for (const char *p = dot + 1; *p != '\0' && i < 8; ++p, ++i)
    type = (type << 8) | static_cast<uint32_t>(CSToUpper(*p & 0xFF) & 0xFF);
  for (; i < 4; ++i)
    type = (type << 8) | ' ';
  return type;
}
