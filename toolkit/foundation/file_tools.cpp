// File operations beyond one read or write: creating with options, copying, text lines, extension type codes.

#include "toolkit/foundation/file_tools.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "toolkit/foundation/file_access_private.h"
#include "toolkit/foundation/smallstrings.h"

// Largest copy buffer, 2 MB; CopyBufferSize never returns more.
static constexpr int32_t kMaxCopyBuffer = 0x200000;
static constexpr int32_t kCR = 13;
static constexpr int32_t kLF = 10;

// Example: 5,000,000 gives 2,097,152; 0 gives 1,048,576; -1 gives 1,997,152; 4096 stays 4096.
static int32_t CopyBufferSize(int32_t asked) {
  if (asked > kMaxCopyBuffer) return kMaxCopyBuffer;
  if (asked == 0) return 0x100000;
  if (asked < 0) return kMaxCopyBuffer - 100000;
  return asked;
}

namespace {

// Where a copy stands.
struct Copy {
  // Allocated and freed by FACopyFile; Pump reads `size` bytes into it at a time.
  char *buffer;
  int32_t size;
  FACopyProgress progress;
  uintptr_t user;
  // Source size, read only when a progress callback was given.
  int32_t total;
  // Bytes reported so far; saturates at INT32_MAX instead of overflowing.
  int32_t done;
  // Set once the callback returns nonzero; every later step in FACopyFile is skipped.
  bool stopped;
};

} // namespace

// Moves the rest of `from` to the position of `to`, block by block; reports
// progress when `report`. 0 at the end of `from` or when stopped, else the
// first error.
static ErrorCode Pump(Copy *copy, FAFile *from, FAFile *to, bool report) {
  for (;;) {
    const int32_t n = FARead(from, copy->buffer, copy->size, FA_FROM_CURRENT, 0);
    // A short read counts as the end unless it carries an error other than end-of-file.
    if (n < copy->size && from->error != NV3_ERR_OS_END_OF_FILE && from->error != 0) return from->error;
    // A short write becomes its own negative error, or the end-of-file code when it has none.
    if (n > 0 && FAWrite(to, copy->buffer, n, FA_FROM_CURRENT, 0) != n)
      return to->error < 0 ? to->error : NV3_ERR_OS_END_OF_FILE;
    if (report && n > 0) {
      copy->done = copy->done > INT32_MAX - n ? INT32_MAX : copy->done + n;
      if (copy->progress != nullptr && copy->progress(copy->user, copy->done, copy->total) != 0) {
        copy->stopped = true;
        return 0;
      }
    }
    // Only a full block loops again, so a file whose size is a multiple of the block ends on a
    // read of 0.
    if (n < copy->size) return 0;
  }
}

// The bytes of the file at `spec` onto the position of `to`.
static ErrorCode PumpFile(Copy *copy, const FAFileSpec *spec, FAFile *to) {
  FAFile from;
  if (ErrorCode e = FAOpenFileInPlace(&from, spec, FA_MODE_READ)) return e;
  ErrorCode e = Pump(copy, &from, to, false);
  // The source is closed even after a failed pump; its close error counts only when the pump
  // succeeded.
  const ErrorCode c = FACloseSystemFile(&from);
  return e != 0 ? e : c;
}

FAFile *FACreateFileEx(const FAFileSpec *spec, uint32_t, uint32_t, uint32_t options) {
  if (!FASoundSpec(spec)) return FAKeepError(NV3_ERR_GEN_BAD_ARGUMENT), nullptr;
  // Any nonzero delete result ends the call with null.
  if ((options & FA_CREATE_REPLACE) && FADeleteFile(spec) != 0) return nullptr;
  const ErrorCode created = FACreateFile(spec);
  // An existing file passes only under FA_CREATE_APPEND; any other create error gives null.
  if (created != 0 && !(created == NV3_ERR_OS_FILE_EXISTS && (options & FA_CREATE_APPEND))) return nullptr;
  // FA_CREATED is the value 1, not a record, and must not be used as a file.
  if (!(options & (FA_CREATE_APPEND | FA_CREATE_OPEN))) return FAKeepError(0), FA_CREATED;
  // Only the mode bits reach FAOpenFile; the create flags are masked off.
  FAFile *file = FAOpenFile(spec, options & (FA_MODE_READ | FA_MODE_WRITE | FA_MODE_NO_WRITE_BACK | FA_MODE_BUFFERED));
  if (file == nullptr || !(options & FA_CREATE_APPEND)) return file;
  // FAGetSize returns the size or a negative error; an empty file needs no positioning.
  const ErrorCode size = FAGetSize(file);
  ErrorCode e = size < 0 ? size : 0;
  if (size > 0) {
    e = FASetPosition(file, FA_FROM_END, 0);
    // A nonnegative result of FASetPosition is taken as success.
    e = e < 0 ? e : 0;
  }
  if (e != 0) {
    // On failure the record is closed, so the caller never holds a half-prepared file.
    FACloseFile(file);
    FAKeepError(e);
    return nullptr;
  }
  return file;
}

ErrorCode FACopyFile(const FAFileSpec *target, const FAFileSpec *source, uint32_t options, int32_t bufferSize,
                     FACopyProgress progress, uintptr_t user) {
  if (!FASoundSpec(target) || !FASoundSpec(source)) return FAKeepError(NV3_ERR_GEN_BAD_ARGUMENT);
  Copy copy = {};
  copy.size = CopyBufferSize(bufferSize);
  copy.progress = progress;
  copy.user = user;
  // The buffer exists before any file is opened, so running out of memory touches nothing.
  copy.buffer = static_cast<char *>(MMNewPtr(copy.size));
  if (copy.buffer == nullptr) return FAKeepError(NV3_ERR_GEN_NO_MEMORY);

  // The source first: a source that cannot be read must not cost the target.
  FAFile from;
  ErrorCode e = FAOpenFileInPlace(&from, source, FA_MODE_READ);
  if (e != 0) {
    MMDisposePtr(copy.buffer);
    return e;
  }
  // 1 means a file is there, 2 a folder, a negative value an error.
  const ErrorCode there = FAExists(target);
  const bool replace = (options & FA_CREATE_REPLACE) != 0;
  // Replace wins when both flags are given.
  const bool append = (options & FA_CREATE_APPEND) != 0 && !replace;
  if (there < 0)
    e = there;
  else if (there == 2)
    e = -PL_ERROR_ACCESS_DENIED; // a folder is never replaced by a file
  else if (there == 1 && !replace && !append)
    e = NV3_ERR_OS_FILE_EXISTS;

  FAFile to;
  // A cleared magic tells the cleanup below that no temporary file exists yet.
  to.magic = 0;
  // The copy goes to a fresh name in the target's folder, so the final move stays inside that
  // folder.
  if (e == 0) e = FACreateBeside(target, &to);
  if (e == 0 && progress != nullptr) {
    copy.total = FAGetSize(&from);
    if (copy.total < 0) e = copy.total;
    // The first progress call gets done = -1 before any byte moves; a nonzero answer stops the
    // copy at once.
    if (e == 0 && progress(user, -1, copy.total) != 0) copy.stopped = true;
  }
  // Appending copies the old target's bytes into the temporary file first, without progress
  // reports.
  if (e == 0 && !copy.stopped && append && there == 1) e = PumpFile(&copy, target, &to);
  if (e == 0 && !copy.stopped) e = Pump(&copy, &from, &to, true);
  if (e == 0 && !copy.stopped && (options & FA_CREATE_COPY_TIMES)) {
    PLFileEntry entry;
    // Platform results are positive error numbers; negating them gives package errors.
    int32_t pe = PLFileGetInfoByHandle(from.handle, &entry);
    if (pe == 0) pe = PLFileSetTimes(to.handle, entry.creationTime, entry.writeTime);
    e = -pe;
  }
  // Flushed before closing, so a flush failure still keeps the target untouched.
  if (e == 0 && !copy.stopped) e = -PLFileFlush(to.handle);

  // The temporary file is closed only if it was created; the source is always closed.
  if (to.magic == FA_FILE_MAGIC) {
    const ErrorCode c = FACloseSystemFile(&to);
    if (e == 0) e = c;
  }
  const ErrorCode c = FACloseSystemFile(&from);
  if (e == 0) e = c;
  if (e == 0 && !copy.stopped) {
    char temp[FA_PATH_MAX + 1], final[FA_PATH_MAX + 1];
    e = FASysPath(&to.spec, temp);
    if (e == 0) e = FASysPath(target, final);
    // Without leave to replace, a target that appeared meanwhile stays.
    if (e == 0) e = -PLFileMove(temp, final, there == 1 ? 1 : 0);
  }
  // After a failure or a stop, the temporary file is deleted and the target stays as it was.
  if (to.magic == FA_FILE_MAGIC && (e != 0 || copy.stopped)) FADeleteFile(&to.spec);
  MMDisposePtr(copy.buffer);
  // A stop without an error reports General 7, not 0.
  return FAKeepError(e == 0 && copy.stopped ? NV3_ERR_GEN_STOPPED : e);
}

ErrorCode FAReadLine(FAFile *file, char *buffer, int32_t *count, uint32_t mode) {
  if (!FAIsRecord(file) || count == nullptr || *count < 0 || (buffer == nullptr && *count > 0))
    return FAKeepError(NV3_ERR_GEN_BAD_ARGUMENT);
  const int32_t size = *count;
  // Clears the two flag bits; what remains picks the line-end rule.
  const uint32_t select = mode & 0x3FFFFFFF;
  const bool lineModes = select == FA_LINE_MAC || select == FA_LINE_ANY;
  int32_t n = 0;
  int32_t kind = 0;
  int32_t last = -1;
  bool ended = false;
  // Example: size 3 and the line "abcde" + LF under FA_LINE_ANY store "abc" and count 6.
  auto take = [&](int32_t c) {
    if (n < size) buffer[n] = static_cast<char>(c);
    if (n < INT32_MAX) ++n;
  };
  for (;;) {
    const int32_t c = FAReadByte(file);
    if (c < 0) {
      // End of file after some bytes returns them as a line; with none read, or on any other
      // error, the code goes back with the partial count.
      if (c != NV3_ERR_OS_END_OF_FILE || n == 0) {
        *count = n;
        return c;
      }
      break;
    }
    take(c);
    last = c;
    if (lineModes && c == kCR) {
      kind = FA_LINE_CR;
      ended = true;
      // One byte of look-ahead decides between CR and CR LF.
      const int32_t next = FAReadByte(file);
      if (next == kLF) {
        kind = FA_LINE_CRLF;
        // Under FA_LINE_NO_END the LF is neither stored nor counted, and the decrement below
        // removes the CR.
        if (!(mode & FA_LINE_NO_END)) take(next);
      } else if (next >= 0) {
        // Not ours: the next line starts with it.
        if (ErrorCode e = FASetPosition(file, FA_FROM_CURRENT, -1); e < 0) {
          *count = n;
          return e;
        }
      } else if (next != NV3_ERR_OS_END_OF_FILE) {
        *count = n;
        return next;
      }
      break;
    }
    if ((select == FA_LINE_ANY && c == kLF) || (!lineModes && static_cast<uint32_t>(c) == select)) {
      // A caller-chosen end byte yields kind 0; the result is then that byte itself.
      kind = select == FA_LINE_ANY ? FA_LINE_LF : 0;
      ended = true;
      break;
    }
  }
  // Only a line end found leaves the count: the last data byte of a file
  // that ends without one stays.
  if ((mode & FA_LINE_NO_END) && ended) --n;
  // Example: size 4 and count 6 put the NUL at buffer[3], over the last stored byte.
  if ((mode & FA_LINE_NUL) && size > 0) buffer[std::min(n, size - 1)] = '\0';
  *count = n;
  // The result is also kept as the last error.
  return FAKeepError(lineModes ? kind : last);
}

int32_t FAWriteLineEnd(FAFile *file, int32_t kind) {
  char bytes[2];
  int32_t n = 0;
  switch (kind) {
  case FA_LINE_CR: bytes[n++] = kCR; break;
  case FA_LINE_CRLF:
  case FA_LINE_CRLF_TOO:
    bytes[n++] = kCR;
    bytes[n++] = kLF;
    break;
  case FA_LINE_LF: bytes[n++] = kLF; break;
  // Any other kind writes nothing and returns 0.
  default: return 0;
  }
  for (int32_t i = 0; i < n; ++i)
    if (FAWriteByte(file, bytes[i]) < 0) return i;
  return n;
}

const char *FAGetExtension(const char *name) {
  const char *dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
  // "a.b.c" gives "c"; "name." and "name" give null.
  return dot != nullptr && dot[1] != '\0' ? dot + 1 : nullptr;
}

int32_t STRTypeToExtension(uint32_t type, char *out, int32_t size, uint32_t options, const FATypeExtension *table) {
  char own[4];
  const char *text = nullptr;
  size_t len = 0;
  // The scan stops at a null table or the type-0 entry; an entry with a null extension gives "".
  for (const FATypeExtension *e = table; e != nullptr && e->type != 0; ++e)
    if (e->type == type) {
      text = e->extension != nullptr ? e->extension : "";
      len = std::strlen(text);
      break;
    }
  if (text == nullptr) {
    // Example: a type made of 'T','E','X','T' gives "TEX", or "TEXT" under STR_EXT_FOUR.
    const int last = (options & STR_EXT_FOUR) ? 4 : 3;
    for (int i = 0; i < last; ++i) {
      const char c = static_cast<char>(type >> (24 - 8 * i));
      if (c == '\0') break;
      own[len++] = c;
    }
    text = own;
  }
  if (out != nullptr) {
    // The text needs len + 1 bytes; with out null only the length is returned, which callers use
    // to size a buffer.
    if (size < 1 || len >= static_cast<size_t>(size)) return NV3_ERR_GEN_BAD_ARGUMENT;
    std::memcpy(out, text, len);
    out[len] = '\0';
  }
  return static_cast<int32_t>(len);
}

uint32_t STRExtensionToType(const char *name, int32_t length, uint32_t options, uint32_t newType, char *outName,
                            int32_t outSize, const FATypeExtension *table) {
  // Negative lengths other than -2 give 0.
  if (name == nullptr || (length < 0 && length != -2)) return 0;
  // A positive length bounds the scan, and a NUL before it ends the name earlier.
  const size_t len = length <= 0 ? std::strlen(name) : strnlen(name, static_cast<size_t>(length));
  size_t dot = len;
  // Scans back from the end; a backslash or colon first means the last part has no extension.
  for (size_t i = len; i-- > 0;) {
    if (name[i] == '\\' || name[i] == ':') break;
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  const size_t extLen = dot < len ? len - dot - 1 : 0;
  uint32_t type = 0;
  // Example: "a.txt" packs 't','x','t' high byte first, and the low byte is a blank under
  // STR_EXT_BLANKS, else 0.
  if (extLen >= 1 && extLen < 5)
    for (size_t i = 0; i < 4; ++i) {
      const uint32_t c = i < extLen                   ? static_cast<unsigned char>(name[dot + 1 + i])
                         : (options & STR_EXT_BLANKS) ? uint32_t{' '}
                                                      : 0u;
      type = (type << 8) | c;
    }
  if (outName == nullptr) return type;

  size_t keep = len;
  // Only an existing '.' can be dropped; the dot goes with the extension.
  if (dot < len && ((options & STR_EXT_DROP) || ((options & STR_EXT_DROP_SAME) && type == newType))) keep = dot;
  char fourCC[5];
  const char *ext = nullptr;
  size_t newLen = 0;
  if (options & STR_EXT_APPEND) {
    if (options & STR_EXT_TYPE_AS_TEXT) {
      newLen = static_cast<size_t>(STRFourCCToText(newType, fourCC, 0));
      ext = fourCC;
    } else {
      // Called with a null out only to learn the extension's length.
      const int32_t n = STRTypeToExtension(newType, nullptr, 0, options, table);
      newLen = n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  const size_t total = keep + ((options & STR_EXT_APPEND) ? 1 + newLen : 0);
  // The name, optional dot and extension, and the NUL must all fit, or outName is left untouched.
  if (outSize < 1 || total >= static_cast<size_t>(outSize)) return 0;
  // memmove, so outName may share storage with name.
  std::memmove(outName, name, keep);
  if (options & STR_EXT_APPEND) {
    outName[keep] = '.';
    if (ext != nullptr)
      std::memcpy(outName + keep + 1, ext, newLen);
    else
      STRTypeToExtension(newType, outName + keep + 1, static_cast<int32_t>(newLen + 1), options, table);
  }
  outName[total] = '\0';
  return type;
}
