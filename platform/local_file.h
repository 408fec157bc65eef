// Stand-in for the platform's file system.
//
// Paths stay Windows-shaped ("C:\data\x.txt", "\data\x.txt", "x.txt"): a
// drive letter, backslash folders ('/' counts as a backslash), "." and ".."
// folded away (".." never climbs above a drive's root). Only at the system
// call is a drive turned into a host folder (PLFileSetDriveRoot); a drive
// without one, and every network path ("\\server\share\..."), names nothing.
//
// Drive C: stands by default for a folder of the user's data: the one the
// environment variable NV3_DRIVE_C names, else $XDG_DATA_HOME/nv3/drive_c,
// else $HOME/.local/share/nv3/drive_c (NV3_DRIVE_C set but empty: C: has no
// folder). That folder is made, with the folders above it, when a path on the
// drive is first used. Tests map their drives to temporary folders instead.
// A path without a drive, or one that does not start with a backslash, is
// taken from the current folder (PLFileSetCurrentFolder, "C:\" at start).
//
// Every operation returns 0 or a positive Windows error number, never errno:
// a missing file is 2, a missing folder 3, an existing file 80 (183 where a
// folder or a rename target exists), a sharing conflict 32.
//
// Sharing follows the platform: an open names the access it wants (read,
// write) and the access it lets others have at the same time; an open that
// wants what an earlier open refuses, or refuses what an earlier open has, is
// a sharing conflict, also between two opens of one process. The state lives
// in open-file-description locks on bytes far beyond any data, so a second
// process that uses this stand-in sees it too. A file that is open anywhere
// cannot be deleted, renamed or replaced (32).
//
// Durability: creating a file, deleting, renaming and replacing flush the
// folder afterwards, so that the name's change lasts a crash; growing a file
// reserves its space (a full disk shows at the growth).
//
// Fault injection: every call that reaches the file system (everything below
// except the set-up calls, PLFileFullPath and PLFileFindClose) counts as one
// file operation, and each step of PLFileReplace as one more;
// PLFailFileOperation makes the Nth of them fail with a chosen error and do
// nothing else.
#pragma once

#include <cstdint>

#include "platform/system_errors.h"

// An open file; PL_NO_FILE is none.
typedef int32_t PLFile;
constexpr PLFile PL_NO_FILE = -1;

// Access and sharing bits of PLFileOpen.
enum : uint32_t {
  PL_FILE_READ = 1,
  PL_FILE_WRITE = 2,
};

// What PLFileOpen does with an existing or a missing file.
enum : int32_t {
  PL_CREATE_NEW = 1,    // create; an existing file is 80
  PL_CREATE_ALWAYS = 2, // create, or empty an existing file
  PL_OPEN_EXISTING = 3, // open; a missing file is 2
  PL_OPEN_ALWAYS = 4,   // open, or create a missing file
};

// Drive types (PLFileSetDriveRoot, PLFileDriveType).
enum : int32_t {
  PL_DRIVE_NO_ROOT = 1,
  PL_DRIVE_REMOVABLE = 2,
  PL_DRIVE_FIXED = 3,
  PL_DRIVE_REMOTE = 4,
  PL_DRIVE_CDROM = 5,
  PL_DRIVE_RAMDISK = 6,
};

// Attribute bits of an entry.
enum : uint32_t {
  PL_ATTR_READONLY = 0x1,
  PL_ATTR_DIRECTORY = 0x10,
  PL_ATTR_NORMAL = 0x80,
};

// One directory entry. Times are UTC seconds since 1970; the creation time is
// the last-write time where the host file system keeps none.
struct PLFileEntry {
  char name[256];
  uint32_t attributes;
  int64_t size;
  int64_t creationTime;
  int64_t writeTime;
};

typedef struct PLFind *PLFindHandle;

// --- Set-up (not file operations) ---

// The drive that `c` names, as an upper-case letter ('a'..'z' and 'A'..'Z'
// name drives A..Z); 0 for anything else.
char PLFileDriveLetter(int32_t c);

// Maps drive `letter` (either case) to the absolute host folder, with a drive
// type; a null folder takes the mapping away. 0, or 87 for a letter outside
// A..Z, a relative folder or an unknown type.
int32_t PLFileSetDriveRoot(char letter, const char *hostFolder, int32_t type);
// The environment variable that names drive C:'s default folder.
constexpr const char *PL_DRIVE_C_VARIABLE = "NV3_DRIVE_C";
// Maps drive C: to its default folder again, as at start (the environment is
// read anew). 0; 3 when the environment names none (C: is left unmapped).
int32_t PLFileMapDefaultDrive();
// 1 while the drive holds its default mapping, else 0.
int32_t PLFileDriveIsDefault(char letter);
// One bit per mapped drive: bit 0 for A.
uint32_t PLFileLogicalDrives();
// The type given with the drive's mapping; PL_DRIVE_NO_ROOT when unmapped.
int32_t PLFileDriveType(char letter);
// Sets the current folder (a path as above, taken from the current one). 0,
// or 87 for a null or network path. Its existence is not checked.
int32_t PLFileSetCurrentFolder(const char *path);
// The running module's file, a Windows path; null: there is none (start).
void PLFileSetModuleName(const char *path);
// Copies the module's file name, cut to size - 1 characters and a NUL.
// Returns its whole length; 0 when there is none (nothing written).
int32_t PLFileGetModuleName(char *buffer, int32_t size);

// The absolute form of a path, without touching the file system: "X:\..."
// (or "\\server\..." for a network path), the trailing backslash kept.
// Returns its length when it fits with its NUL in `size` bytes (the path
// written, *namePart = the offset of its last part, -1 when it ends in a
// backslash); else the room it needs, NUL counted, with nothing written;
// 0 for a null or empty path.
int32_t PLFileFullPath(const char *path, char *buffer, int32_t size, int32_t *namePart);

// --- Files ---

// Opens or creates (disposition) with `access` (read, write or both) and lets
// others have `share` at the same time. A folder cannot be opened (5). 0 and
// *out, or the error (*out = PL_NO_FILE).
int32_t PLFileOpen(const char *path, uint32_t access, uint32_t share, int32_t disposition, PLFile *out);
// Closes; the handle is gone whatever the result, as on the host (an
// injected failure too).
int32_t PLFileClose(PLFile file);
// Reads up to `count` bytes at the position. Meeting the end is no error:
// *done tells what came. 5 without read access.
int32_t PLFileRead(PLFile file, void *buffer, uint32_t count, uint32_t *done);
// Writes at the position; *done tells what went. 5 without write access.
int32_t PLFileWrite(PLFile file, const void *buffer, uint32_t count, uint32_t *done);
// The same at `position` bytes from the start, in one call, leaving the
// position where it was (pread and pwrite); a negative position is 131.
// Each is one file operation, the write one mutating call too.
int32_t PLFileReadAt(PLFile file, int64_t position, void *buffer, uint32_t count, uint32_t *done);
int32_t PLFileWriteAt(PLFile file, int64_t position, const void *buffer, uint32_t count, uint32_t *done);
// Moves the position from the start (0), the position (1) or the end (2);
// a position before the start is 131. *position (may be null) = the new one.
int32_t PLFileSeek(PLFile file, int64_t offset, int32_t origin, int64_t *position);
int32_t PLFileGetSize(PLFile file, int64_t *size);
// Cuts or extends the file to `size` bytes; 5 without write access.
int32_t PLFileSetSize(PLFile file, int64_t size);
int32_t PLFileFlush(PLFile file);
// Sets the last-write time (UTC seconds since 1970) unless it is negative;
// the host keeps no creation time to set, so that one is not used.
int32_t PLFileSetTimes(PLFile file, int64_t creationTime, int64_t writeTime);
// Puts the file at `replacement` in place of the open file in one step: the
// replacement is flushed, takes the open file's permissions and name, and the
// handle goes on with it (same access, sharing and position); then the folder
// (and the replacement's own, when it came from another) is flushed, so that
// the new name survives a crash. 5 without write access; 32 when either is
// open elsewhere.
// Besides the call itself, each step counts as one file operation, in this
// order: opening the replacement for the handle, flushing it, the rename,
// flushing the folders. A failure up to the rename leaves the open file, its
// name and the handle as they were (the replacement stays where it was, for
// the caller to remove). When only the folders' flush fails, the replacement
// is in place and the handle goes on with it, but the rename may be lost in
// a crash; the error is returned.
int32_t PLFileReplace(PLFile file, const char *replacement);

// --- Names and folders ---

// Deletes a file; a folder is 5.
int32_t PLFileDelete(const char *path);
// Renames or moves a file or folder. An existing target is 183, unless
// `replace` is set and both are files: then it is replaced in one step.
int32_t PLFileMove(const char *from, const char *to, int32_t replace);
// Makes one folder; an existing one is 183, a missing parent 3.
int32_t PLFileCreateFolder(const char *path);
int32_t PLFileGetAttributes(const char *path, uint32_t *attributes);
// The entry of one file or folder (a drive's root has an empty name).
int32_t PLFileGetInfo(const char *path, PLFileEntry *entry);
// The entry of an open file (an empty name).
int32_t PLFileGetInfoByHandle(PLFile file, PLFileEntry *entry);

// The entries of a folder whose names match the last part of `path` ('*' any
// run, '?' any one character, "*.*" everything; letters match either case),
// in name order, "." and ".." included except at a drive's root. 0 with the
// first entry, 2 when nothing matches, 3 when the folder is missing.
int32_t PLFileFindFirst(const char *path, PLFindHandle *find, PLFileEntry *entry);
// 0 with the next entry, 18 after the last.
int32_t PLFileFindNext(PLFindHandle find, PLFileEntry *entry);
void PLFileFindClose(PLFindHandle find);

// --- Volumes ---

// The size of the drive's volume in clusters (each of sectors x bytes).
int32_t PLFileDiskFree(char letter, uint32_t *sectorsPerCluster, uint32_t *bytesPerSector, uint32_t *freeClusters,
                       uint32_t *totalClusters);

// A volume's geometry as PLFileDiskFree gives it.
struct PLDiskSpace {
  uint32_t sectorsPerCluster;
  uint32_t bytesPerSector;
  uint32_t freeClusters;
  uint32_t totalClusters;
};
// Set-up (not a file operation): from now the drive's volume answers `space`
// instead of the host volume's own figures; null goes back to the host's.
// Unmapping the drive forgets it. 0, or 87 for a letter outside A..Z.
int32_t PLFileSetDiskSpace(char letter, const PLDiskSpace *space);
// Flushes the volume of a device path "\\.\X:".
int32_t PLFileFlushVolume(const char *devicePath);

// --- Fault injection ---

// The nth file operation from now (1 = the next) fails with `error` and does
// nothing else; n = 0 cancels a pending failure.
void PLFailFileOperation(uint64_t n, int32_t error);
// File operations attempted so far (failed ones included).
uint64_t PLFileOperationCount();

// The crash point. Every mutating call passes it once: PLFileWrite,
// PLFileWriteAt, PLFileSetSize, PLFileFlush, PLFileReplace, PLFileDelete, PLFileMove,
// PLFileCreateFolder and a PLFileOpen that may create. (They count as file
// operations as well.) PLFileCrashAt makes the nth of them from now (1 = the
// next) do what `kind` says; a crash ends the process at once with status
// PL_CRASH_STATUS, nothing flushed or closed, so a test runs it in a forked
// child and looks at the files afterwards.
enum : int32_t {
  PL_CRASH_NONE = 0,        // cancels a pending crash point
  PL_CRASH_FAIL = 1,        // the call fails with the error `value`, doing nothing
  PL_CRASH_EXIT_BEFORE = 2, // the process ends before the call does anything
  PL_CRASH_EXIT_AFTER = 3,  // the call runs, then the process ends
  PL_CRASH_TEAR = 4,        // a write puts only its first `value` bytes, then the process ends
  PL_CRASH_POWER_CUT = 5,   // the power fails before the call: see PLFileSimulateDurability
};
constexpr int PL_CRASH_STATUS = 86;
void PLFileCrashAt(uint64_t n, int32_t kind, int32_t value);
// Mutating calls so far.
uint64_t PLFileMutationCount();

// Simulated durability, for power-cut tests. Set-up (not a file operation):
// with `on`, every write and size change from now remembers what it covered
// until its file is flushed (PLFileFlush), the volume is flushed
// (PLFileFlushVolume) or the file is deleted or renamed; flushes then only
// mark that point and do not reach the host's disk, which keeps these tests
// fast. Names made, deleted and renamed count as lasting at once (the folder
// flushes that follow them always come). Off forgets every record, and the
// bytes of freed blocks (PL_CUT_STALE) too.
//
// A PL_CRASH_POWER_CUT crash point then stands for the power failing before
// the chosen call: of the writes and size changes not yet flushed, taken in
// the order they were made, only the ones `value` keeps reach the disk, the
// others are undone (the latest first), and the process ends with
// PL_CRASH_STATUS.
enum : int32_t {
  PL_POWER_KEEP_NONE = 0, // nothing unflushed lasts
  PL_POWER_KEEP_ALL = 1,  // everything lasts
  PL_POWER_KEEP_HALF = 2, // the first half (rounded down) lasts
  PL_POWER_TEAR_LAST = 3, // everything lasts but the last write, of which only its first half does
  PL_POWER_LAST_FILE = 4, // only the changes to the file changed last last: the disk kept no order between files
  PL_POWER_SECTORS = 5,   // what a disk does: any subset of sectors lasts (PLFileSetSectorCut)
};
void PLFileSimulateDurability(int32_t on);

// The sector model of a power cut (PL_POWER_SECTORS). Neither the page
// cache nor the disk keeps the order of unflushed writes: each 512-byte
// sector a write touched since its file's last flush reaches the disk whole
// with the file's latest bytes there, or not at all, independently of the
// others, and the sector being written when the power fails may be torn.
// The units of a cut, listed file by file in the order of each file's first
// unflushed change: the file's length and its truncations as one unit when
// they changed (lost, the file keeps the length it had at its last flush
// and what its shrinks cut off), then its touched sectors in file order.
// A sector that is lost holds what the disk held there: the flushed bytes
// within the flushed length that no truncation since freed, zeros beyond,
// or with PL_CUT_STALE the bytes a freed block held before (what a shrink or
// a delete of a file of that name gave up), as a reused disk block does.
enum : int32_t {
  PL_CUT_LOSE = 0,
  PL_CUT_KEEP = 1,
  PL_CUT_TEAR = 2, // a sector: only its first tearBytes are new; the length: kept
};
enum : uint32_t {
  PL_CUT_SEED = 1,  // `bits` is a seed: each unit kept or lost by a draw of its own
  PL_CUT_STALE = 2, // a lost sector past the kept data reads a freed block's old bytes
};
// One unit as the choice routine sees it.
struct PLCutUnit {
  const char *host; // the file's host path
  int64_t offset;   // the sector's first byte; -1 for the length
  int32_t index;    // its place among the units of the cut, from 0
};
typedef int32_t (*PLCutChoice)(const PLCutUnit *unit, void *user);
struct PLSectorCut {
  uint32_t flags;
  // Without a choice routine: a mask (unit i kept when bit i is set, units
  // from 63 on following bit 63) or, with PL_CUT_SEED, a seed.
  uint64_t bits;
  int32_t tear;       // without a choice routine: the index of the one unit torn, -1 for none
  int32_t tearBytes;  // 1..511 new bytes of a torn sector; 0 for half (256)
  PLCutChoice choice; // when set, answers PL_CUT_LOSE, KEEP or TEAR for every unit
  void *user;
};
// Set-up (not a file operation): the cut PL_POWER_SECTORS makes from now;
// null keeps every unit. A forked child inherits it.
void PLFileSetSectorCut(const PLSectorCut *cut);
// The units a power cut would meet now (simulated durability only).
int32_t PLFileCutUnits();
// Writes and size changes not flushed yet (simulated durability only).
uint64_t PLFileUnflushedCount();
// Flushes asked of the file system so far: PLFileFlush, PLFileFlushVolume and
// the folder flushes after a create, delete or rename, simulated or not.
uint64_t PLFileFlushCount();
