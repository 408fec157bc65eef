// The file access package: files named by three-part file specifications,
// open-file records, folders, folder scans and drives.
//
// A file specification (FAFileSpec) keeps a drive letter, a folder text that
// ends in a backslash ("\data\", or "\\server\share\" for a network folder)
// and a name. It becomes a path only when a system call needs one, and that
// path must fit 255 characters: a longer one is refused with Local OS -206,
// never cut short (a cut path would name another file).
//
// An open file (FAFile) is a record in the style of a parameter block: each
// call leaves its arguments, what it moved and its outcome in the record.
// Records from FAOpenFile are kept on the package's queue of open files and
// freed by FACloseFile; FAOpenFileInPlace fills a record the caller owns.
// A record whose magic word is wrong is refused with General 4, untouched.
//
// Memory-buffered mode (mode bit FA_MODE_BUFFERED) holds the whole file in a
// memory handle: reads and writes move bytes in memory, and flushing or
// closing writes the buffer back when it changed: the whole buffer at offset
// 0 through the file's own system file, which then ends where the buffer
// ends. Other opens of the file that the sharing allowed do not stand in the
// way. A close whose write-back fails keeps the file open and its buffer.
//
// Results: 0 or a count for success; a system failure is minus the platform's
// error number (Local OS: -2 missing file, -3 missing folder, -32 in use,
// -38 end of file, -80 and -183 exists); General 4 for a bad argument,
// General 2 when memory runs out. Every call keeps its outcome as the
// package's last error (FAGetError(nullptr)); a call on an open file also as
// the file's. Both are process-wide and unguarded: an FAFile belongs to one
// thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/local_file.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/memory.h"

constexpr int32_t FA_FOLDER_SIZE = 256; // a folder text and its NUL
constexpr int32_t FA_NAME_SIZE = 64;    // a name and its NUL
constexpr int32_t FA_PATH_MAX = 255;    // the longest path a system call gets

struct FAFileSpec {
  uint16_t drive; // the letter, 0 for none (the current drive)
  char folder[FA_FOLDER_SIZE];
  char name[FA_NAME_SIZE];
};
static_assert(sizeof(FAFileSpec) == 322, "a file spec is 322 bytes");

// Mode bits of an open file.
enum : uint32_t {
  FA_MODE_READ = 0x1,             // read only (neither 1 nor 2: read and write)
  FA_MODE_WRITE = 0x2,            // write only
  FA_MODE_NO_WRITE_BACK = 0x2000, // a memory buffer is never written back
  FA_MODE_BUFFERED = 0x4000,      // the whole file lives in a memory handle
};

// State bits of an open file.
enum : uint32_t {
  FA_STATE_OPEN = 0x1,
  FA_STATE_ALLOCATED = 0x2, // made by FAOpenFile, freed by FACloseFile
  FA_STATE_WRITTEN = 0x4,
  FA_STATE_DIRTY = 0x8, // written since the last flush
};

// Position modes.
enum : int32_t {
  FA_FROM_START = 0,
  FA_FROM_CURRENT = 1,
  FA_FROM_END = 2,
};

constexpr uint32_t FA_FILE_MAGIC = 0x46414648; // 'FAFH'

struct FAFile {
  void *link; // the open-file queue's link
  uint32_t magic;
  FAFileSpec spec;
  ErrorCode error; // the outcome of the last call on this file
  uint32_t state;
  // The words of the last call: its position mode (right after opening, the
  // access rights), offset, count asked, buffer and count done.
  int32_t callMode;
  int32_t callOffset;
  int32_t callAsked;
  void *callBuffer;
  int32_t callDone;
  uint32_t mode;
  // Memory-buffered mode: the handle (its size the room), the data size and
  // the position.
  MemHandle buffer;
  int32_t bufferSize;
  int32_t bufferPosition;
  PLFile handle;
};

// The type code of the text after the name's last '.': its last four of at
// most eight characters, upper case, blank-padded ("report.txt" 'TXT ',
// "a.jpeg" 'JPEG'); 0 when there is no '.'. The file information below
// carries this code of the file's name; the file tools (file_tools.h) build
// on it too.
uint32_t FAExtensionToType(const char *name);

// What FAGetFileInfo gives: 26 bytes. Times are UTC seconds since 1 January
// 1904 (0 where they do not fit).
#pragma pack(push, 1)
struct FAFileInfo {
  uint32_t creationTime;
  uint32_t writeTime;
  uint32_t size;
  uint32_t reserved1;
  uint32_t type; // FAExtensionToType of the name; 0 for a folder
  uint32_t reserved2;
  uint16_t flags;
};
#pragma pack(pop)
static_assert(sizeof(FAFileInfo) == 26, "a file info is 26 bytes");

enum : uint16_t {
  FA_INFO_READONLY = 1,
  FA_INFO_FOLDER = 2,
};

// --- Specifications ---

// Part bits of FASetFileSpec and FASpecToPath.
enum : uint32_t {
  FA_PART_DRIVE = 1,
  FA_PART_FOLDER = 2,
  FA_PART_NAME = 4,
  FA_PART_FORMAT = 8, // FASetFileSpec: the name from a printf-style format
};

// Drive 'C', empty folder and name.
void FAInitSpec(FAFileSpec *spec);

// Builds a spec: a copy of *source (or of *spec when source is null), then
// the parts asked: the drive letter (0 or a letter), the folder (null
// empties it), the name (null empties it), or the name formatted from
// `name` as a printf-style format with the arguments that follow. A
// formatted name of 64 characters or more shows the alert "FASetFileSpec:
// NAME TOO LONG" (-665). 0; General 4, the spec unchanged, for a null spec,
// a drive that is no letter, or a folder or name that does not fit.
ErrorCode FASetFileSpec(FAFileSpec *spec, const FAFileSpec *source, uint32_t parts, int32_t drive, const char *folder,
                        const char *name, ...);

// Splits a path into *spec: a letter and a colon at the start give the drive
// (else the drive stays), the text up to and including the last backslash the
// folder (empty without one), the rest the name. `clear` first empties the
// whole spec (drive 0). length -2 takes a NUL-terminated path, else a byte
// count. 0; General 4, the spec unchanged, for a null argument, another
// negative length, or a folder part over 255 or a name over 63 characters.
ErrorCode FAPathToSpec(FAFileSpec *spec, const char *path, int32_t length, int32_t clear);
// FAPathToSpec of a NUL-terminated path.
ErrorCode FAMakeSpec(FAFileSpec *spec, const char *path, int32_t clear);

// Writes the parts (0 means all) into buffer[0..size-1]: the drive letter and
// a colon when the drive or the folder is asked, a drive is set, size is 3 or
// more and the folder is no network folder; the folder when the folder or the
// name is asked; the name when asked. Each part is cut to the room left; a
// NUL follows. Returns the length; General 4 for a null argument or size < 1.
ErrorCode FASpecToPath(const FAFileSpec *spec, char *buffer, int32_t size, uint32_t parts);

// Mode bits of FAResolveSpecEx.
enum : int32_t {
  FA_RESOLVE_FOLD = 1,      // a name left is folded into the folder
  FA_RESOLVE_BACKSLASH = 2, // an unfolded folder is made to end in a backslash
};
// Puts the spec into its plain form in place: a name that starts with a
// drive letter and a colon is split again as a whole path; a name holding
// backslashes gives its part up to the last one to the end of the folder.
// (A spec without a name whose folder is empty or starts with a backslash is
// a folder as it stands.) Then the mode bits apply. Each out may be null:
// *isFolder = the name is now empty; *wasEmpty = the name was empty;
// *container = the folder that holds the item (a folder's parent, cut after
// the second-to-last backslash; a file's own folder), its name empty.
// 0; General 4, the spec unchanged, when the folder would pass 255 characters.
ErrorCode FAResolveSpecEx(FAFileSpec *spec, FAFileSpec *container, int32_t *isFolder, int32_t *wasEmpty, int32_t mode);
ErrorCode FAResolveSpec(FAFileSpec *spec, FAFileSpec *container, int32_t *isFolder, int32_t *wasEmpty);

// The length of the text without its trailing backslashes. With `flag`, the
// text is cut there and one backslash appended (an empty text stays empty);
// the new length is returned, or General 4 when it would not fit in size.
int32_t FATrimBackslashes(char *text, int32_t size, int32_t flag);
// Removes one trailing backslash from a text of `length` bytes (-2:
// NUL-terminated, -1: a length byte first); returns the new length (0 for a
// null text or another negative length).
int32_t FAStripTrailingBackslash(char *text, int32_t length);

// The last part of the spec's name as the system's full path of the name
// gives it (from the current folder; '/' stays part of the name). Returns
// its length, or length + 1 when it was cut to size - 1 characters; -1 when
// the full path passes 255 characters; General 4 for a null argument or
// size < 1.
ErrorCode FAGetNamePart(const FAFileSpec *spec, char *buffer, int32_t size);
// name = prefix + the name's last part + suffix, any leading folder part of
// the name kept; a null prefix or suffix adds nothing. Returns the new
// length; -1 (the spec unchanged) when it would reach 64 characters.
ErrorCode FADecorateName(FAFileSpec *spec, const char *prefix, const char *suffix);

// --- Files ---

// Creates a new empty file and closes it; an existing one is Local OS -80.
ErrorCode FACreateFile(const FAFileSpec *spec);
// Deletes a file; a missing one (or a missing folder) counts as done: 0.
ErrorCode FADeleteFile(const FAFileSpec *spec);

struct FARenameBlock {
  FAFileSpec from;
  FAFileSpec to;
};
// Renames or moves a file or folder. An existing target is never replaced:
// Local OS -183.
ErrorCode FARename(const FARenameBlock *request);
// Moves the file `from` to the name `to`, replacing a file that has that
// name in one step, so that the name holds the old file or the new one
// whole, never neither; the folder is flushed after, so the change lasts a
// crash. 0; Local OS -5 when `to` is a folder, -32 when either is open,
// -2 when `from` is missing; General 4 for null.
ErrorCode FAReplaceFile(const FARenameBlock *request);
// Renames within the same folder; `newName` is a plain name (under 64
// characters, no '/', '\\' or ':'), else General 4 and nothing moves.
ErrorCode FARenameTo(const FAFileSpec *spec, const char *newName);

// Opens an existing file: allocates a record (General 2 when refused), opens
// it and keeps it on the open-file queue; FA_MODE_BUFFERED loads the whole
// file. The caller owns the record until FACloseFile. Null on failure, the
// reason in FAGetError(nullptr).
FAFile *FAOpenFile(const FAFileSpec *spec, uint32_t mode);
// The same into the caller's record (cleared first, not queued). 0 or the error.
ErrorCode FAOpenFileInPlace(FAFile *file, const FAFileSpec *spec, uint32_t mode);
// Opens the record's system file by its spec and mode bits: read only shares
// reading and writing with others, any open for writing shares reading only.
ErrorCode FAOpenHandle(FAFile *file);
// Closes the system file and opens it again with new mode bits (a memory
// buffer stays as it is).
ErrorCode FAReopenFile(FAFile *file, uint32_t mode);
// Writes a changed memory buffer back (unless FA_MODE_NO_WRITE_BACK) and frees
// it, closes the system file and, for a record of FAOpenFile, takes it off the
// queue and frees it. 0, or the error:
// - a failed write-back ends the close there: the file stays open with its
//   buffer and its changes, the record dirty (and queued); closing again
//   tries the write-back again. To let the changes go, set
//   FA_MODE_NO_WRITE_BACK in the record's mode and close;
// - after a failed system close the record stays (closed, its buffer freed),
//   and closing it again frees it.
ErrorCode FACloseFile(FAFile *file);

// Positions (FA_FROM_CURRENT with offset 0 stays), then moves count bytes.
// Return the bytes moved: 0 when positioning failed; a short read leaves
// Local OS -38 in the file's error. Writing sets FA_STATE_WRITTEN and DIRTY.
// A memory-buffered file grows as it is written past its end.
int32_t FARead(FAFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset);
int32_t FAWrite(FAFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset);
// 0 when all count bytes moved, else the file's error.
ErrorCode FAReadAll(FAFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset);
ErrorCode FAWriteAll(FAFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset);
// The next byte (0..255); Local OS -38 at the end, or the error.
int32_t FAReadByte(FAFile *file);
// Writes the low byte at the position and returns it (0..255), or the error.
int32_t FAWriteByte(FAFile *file, int32_t byte);

// Positional transfers with 64-bit positions, for files past 2 GiB (the
// calls above take signed 32-bit offsets): `count` bytes at `position`
// from the start, in one system call whatever their number, so a caller
// moves several blocks of a file at once; the file's position stays where
// it was (a memory-buffered file's moves behind the bytes, as FARead's).
// *done (may be null) = the bytes moved.
// 0 when all count bytes moved; else the file's error: Local OS -38 for a
// read that met the end, the system's error, General 4 for a null buffer
// with a count or a negative count. A memory-buffered file holds at most
// 2 GiB: a position past that is General 21 (past its data).
ErrorCode FAReadAt(FAFile *file, uint64_t position, void *buffer, int32_t count, int32_t *done);
ErrorCode FAWriteAt(FAFile *file, uint64_t position, const void *buffer, int32_t count, int32_t *done);
// The file's size in bytes into *size. 0 or the error (General 4 for null).
ErrorCode FAGetSize64(FAFile *file, uint64_t *size);
// Sets the end of the file at `size` (as FASetSize, past 2 GiB too; a
// memory-buffered file cannot hold that: Local OS -38). 0 or the error.
ErrorCode FASetSize64(FAFile *file, uint64_t size);

// The new position, or the error (General 4 for an unknown mode).
ErrorCode FASetPosition(FAFile *file, int32_t mode, int32_t offset);
ErrorCode FAGetPosition(FAFile *file);
ErrorCode FAGetSize(FAFile *file);
// Sets the end of the file at `size` (General 20 below 0); sets WRITTEN, DIRTY.
ErrorCode FASetSize(FAFile *file, int32_t size);
// Writes a changed memory buffer back (FABufferWriteBack), asks the system to
// flush what was written, clears DIRTY. 0 or the error (the buffer then
// stays changed, the record dirty).
ErrorCode FAFlush(FAFile *file);
// Flushes the volume of drive C.
ErrorCode FAFlushVolume();

// Formats with the printf engine into `buffer` (size bytes, the text and its
// NUL) or, for a null buffer, into 512 bytes of its own (a longer text is
// cut there), and writes the text at the file's position. Returns its
// length, or the error (General 4 for a null format or a size below 2).
int32_t FAVPrintf(FAFile *file, const char *format, va_list args, char *buffer, int32_t size);
int32_t FAPrintf(FAFile *file, const char *format, ...);

// The file's last outcome, or the package's for null.
ErrorCode FAGetError(const FAFile *file);
ErrorCode FAGetFileSpecOfFile(const FAFile *file, FAFileSpec *out);
// 1 when the file could be opened for reading and writing now; 0 when it is
// in use, locked or write-protected (Local OS -19, -29, -32, -33); else the
// error.
ErrorCode FAIsFileAvailable(const FAFileSpec *spec);

// --- Memory-buffered files ---

// Reads the whole file into a new handle (position 0) and turns the mode on.
// 0; General 2 when memory is refused; the read's error when the file does
// not come whole (no buffer then).
ErrorCode FALoadBuffer(FAFile *file);
// Position modes in the low 12 bits. The new position; General 20 before the
// start, General 21 past the data, General 4 for another mode.
ErrorCode FABufferSetPosition(FAFile *file, int32_t mode, int32_t offset);
// Sets the data size (the position stays within it). 0; General 20 below 0;
// Local OS -38 when the handle cannot be resized.
ErrorCode FABufferSetSize(FAFile *file, int32_t size);
// When the buffer changed (the record dirty) and may be written back: writes
// the whole buffer at offset 0 through the record's system file and sets the
// file's end at the buffer's size, so that the file holds exactly the
// buffer's data. 0, the record still dirty until FAFlush has the system
// flush what was written. The system's error otherwise (Local OS -5 for a
// file opened for reading only): the buffer and the record stay as they
// were, so a later flush or close writes the buffer again; the file may hold
// part of the new content (the write was cut short) or all of it followed by
// the old tail (the end could not be set).
ErrorCode FABufferWriteBack(FAFile *file);

// --- Information and folders ---

// The entry of a file or folder; a missing one is a Local OS error.
ErrorCode FAGetFileInfo(const FAFileSpec *spec, FAFileInfo *out);
// The same through the open file (opened for reading and closed again).
ErrorCode FAGetOpenFileInfo(const FAFileSpec *spec, FAFileInfo *out);
// 0 missing, 1 file, 2 folder, or the error.
ErrorCode FAExists(const FAFileSpec *spec);
// 0 and, when out is not null, the folder's spec (name folded in, empty
// name) when the spec names an existing folder; General 1 otherwise.
ErrorCode FAFolderExists(const FAFileSpec *spec, FAFileSpec *out);
// Folds the name into the folder; when the folder is missing and `create` is
// set, makes it (one level). 0 and the folder's spec in out (may be null);
// the error otherwise (Local OS -183 when a file has the folder's name).
ErrorCode FACreateFolder(const FAFileSpec *spec, int32_t create, FAFileSpec *out);
// Puts into spec's name (its folder kept) the first name prefix + number +
// extension (numbers from 1) that names nothing in the folder. The
// extension (null: none) is under 5 characters with its point; the name is
// at most maxLength (1 .. 31 - extension) characters, the prefix (null:
// "_$$_$") cut to leave 3 digits. 0; General 4 for a bad length, an empty
// prefix, or a prefix or extension that is no plain name part (holding '/',
// '\\' or ':'); the error of a failing existence check; General 13 when the
// numbers no longer fit their digits.
ErrorCode FAMakeTempName(FAFileSpec *spec, const char *prefix, const char *extension, int32_t maxLength);

// The running module's file; General 1 when there is none.
ErrorCode FAGetAppSpec(FAFileSpec *out);

enum : uint32_t {
  FA_SCAN_STARTED = 1,
  FA_SCAN_FOLDER = 2, // the item given last is a folder
  FA_SCAN_ENDED = 4,
};
struct FAFolderScan {
  uint32_t state;
  FAFileSpec folder;
  char pattern[FA_NAME_SIZE];
  PLFindHandle find;
};
// The spec must resolve to a folder (File Access 1 otherwise). A null or
// empty pattern means "*"; one of 64 characters or more is General 4.
ErrorCode FAOpenFolderScan(FAFolderScan *scan, const FAFileSpec *folder, const char *pattern);
// 0 with the next entry's spec (the folder with the entry's name) in out (may
// be null) and FA_SCAN_FOLDER telling a folder; 1 after the last. Every entry
// is given, "." and ".." too, except names too long for a spec. The folder's
// absence shows here (Local OS -3).
ErrorCode FANextFolderItem(FAFolderScan *scan, FAFileSpec *out);
ErrorCode FACloseFolderScan(FAFolderScan *scan);

typedef int32_t (*FAWalkProc)(const FAFileSpec *item, int32_t isFolder, uintptr_t user);
// Calls proc for each entry of the folder but "." and ".."; with `descend`, a
// sub-folder is walked instead of being given. A nonzero result of proc stops
// the walk and is returned; else 0 at the end, or the error.
ErrorCode FAWalkFolder(const FAFileSpec *folder, int32_t descend, FAWalkProc proc, uintptr_t user);

// Drive type bits of a drive scan.
enum : uint32_t {
  FA_DRIVE_FIXED = 0x100,
  FA_DRIVE_REMOVABLE = 0x200,
  FA_DRIVE_REMOTE = 0x600,
  FA_DRIVE_CDROM = 0xA00,
  FA_DRIVE_RAMDISK = 0x1200,
};
struct FADriveScan {
  uint32_t drives; // one bit per present drive, bit 0 for A
  int32_t next;    // the letter index to look at next
  uint32_t typeBits;
  uint32_t totalKB;
  uint32_t freeKB;
};
// Clears the scan and keeps the present drives. 0.
ErrorCode FAOpenDriveScan(FADriveScan *scan);
// 0 with the next drive whose free space can be read (its root in out, may
// be null; its type and sizes in the scan); 1 after the last.
ErrorCode FANextDrive(FADriveScan *scan, FAFileSpec *out);
