// The virtual file layer: one set of file calls for files in native folders
// and files inside File Index containers.
//
// A volume is a native folder or an open container; an open file is the
// record of the package that opened it. Each call looks at which it has and
// hands the same arguments to that package: the native side goes to the file
// access package (file_access.h, file_tools.h). Open file records carry a
// u32 tag right behind their queue link, 'FAFH' for a native record and
// VF_CONTAINER_FILE_TAG for a container record; the tag alone decides.
//
// Inside a container a file is named by the name part of its spec (after
// the last backslash or colon).
//
// Results are those of the package that served the call; this layer adds
// General 4 (bad argument), General 10 (a folder to create exists), General 15
// (a container operation on a native volume), General 22 (a plain file where
// a container was expected) and Local OS -2 (nothing at the path).
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/file_tools.h"

struct FIVolume; // an open container (the File Index package's record)

// An open file of either package; opaque to callers.
struct VFFile;

struct VFVolume {
  FIVolume *container; // null for a native folder
  FAFileSpec folder;   // the native folder (name empty)
};

constexpr uint32_t VF_CONTAINER_FILE_TAG = 0x424A4648;  // the bytes H F J B in memory
constexpr uint32_t VF_CONTAINER_SIGNATURE = 0x2A424A4D; // "*BJM", big-endian at offset 0
constexpr int32_t VF_NAME_PART_MAX = 63;

// Besides General 4 for a bad argument, the package reports General codes
// in its own senses: NV3_ERR_GEN_ALREADY_MADE when the folder to create is
// there already; NV3_ERR_GEN_WRONG_KIND for a container operation on a
// native volume; NV3_ERR_GEN_BAD_BYTES for a plain file where a container
// was expected; NV3_ERR_GEN_NOT_STARTED for a native path asked of a
// container volume.

// Flags of VFCreateVolume.
enum : uint32_t {
  VF_VOLUME_CONTAINER = 2,
};

// Kind bits of VFGetError. The container kind is bit 2 taken as the value 2,
// as the storage packages name their mode and flag bits by value (bit 2 is
// 2, bit 16 is 16), and as this layer names a container (VF_VOLUME_CONTAINER).
enum : uint32_t {
  VF_ERROR_CONTAINER = 2,
};

// --- Volumes ---

// Creates a volume: with VF_VOLUME_CONTAINER a container file
// (FICreateVolume's result); else a native folder: NV3_ERR_GEN_ALREADY_MADE when the
// folder is there, else FACreateFolder's result.
ErrorCode VFCreateVolume(const FAFileSpec *spec, uint32_t flags, uint32_t creator, uint32_t fileType);
// Opens the volume at spec into *volume (cleared first): a folder gives a
// native volume and 0; a file must start with the container signature
// (a plain file: NV3_ERR_GEN_BAD_BYTES; a container is opened with the mode
// into a record of this layer's, freed by VFCloseVolume, and gives 1);
// nothing there: Local OS -2; a failing existence check its error. The
// volume stays empty on every failure.
ErrorCode VFOpenVolume(VFVolume *volume, const FAFileSpec *spec, uint32_t mode);
// As VFOpenVolume, but a plain file gives the native volume of the folder
// that holds it (0), and nothing at the path gives 0 with an empty volume.
ErrorCode VFOpenVolumeOf(VFVolume *volume, const FAFileSpec *spec, uint32_t mode);
// Closes a container volume (FICloseVolume's result, the record freed in
// every case); a native volume needs nothing. 0.
ErrorCode VFCloseVolume(VFVolume *volume);
// Flushes a container (FIFlushVolume), or the system drive's buffers for a
// native volume (0).
ErrorCode VFFlushVolume(VFVolume *volume);
// Container volumes only (FICommitVolume, FIHasChanges, FIRollbackVolume):
// General 15 for a native volume.
ErrorCode VFCommitVolume(VFVolume *volume, uint32_t stamp);
ErrorCode VFHasChanges(VFVolume *volume);
ErrorCode VFRollbackVolume(VFVolume *volume);
// Clears *stamp; a container's FIGetCommitStamp, 0 for a native volume.
ErrorCode VFGetCommitStamp(VFVolume *volume, uint32_t *stamp);
// 1 for a container, 0 for a native folder, General 4 for null.
ErrorCode VFIsContainerVolume(const VFVolume *volume);
// The spec of a file of the volume: a copy without a volume, the spec's name
// part in the folder of a native volume; General 4 for a container volume.
ErrorCode VFMakeSpec(const VFVolume *volume, FAFileSpec *out, const FAFileSpec *spec);
// 1 when the native file starts with the container signature, 0 when it
// does not (a file shorter than 4 bytes too); the file access package's error
// when it cannot be opened.
ErrorCode VFIsContainerFile(const FAFileSpec *spec);

// --- Files by name (volume null: the spec as it stands) ---

// Creates an empty file; creator and file type serve containers only.
ErrorCode VFCreateFile(const VFVolume *volume, const FAFileSpec *spec, uint32_t creator, uint32_t fileType);
// Deletes a file (a missing native one counts as done).
ErrorCode VFDeleteFile(const VFVolume *volume, const FAFileSpec *spec);
// Opens an existing file with the low 16 bits of mode (1 read, 2 write, 0 or 3
// both). The caller owns the record until VFCloseFile; null on failure, the
// reason in VFGetError(nullptr, kind) (VF_ERROR_CONTAINER for a container
// volume).
VFFile *VFOpenFile(const VFVolume *volume, const FAFileSpec *spec, uint32_t mode);
// The room a native open-file record takes (a container's record is the
// container package's).
constexpr size_t VF_NATIVE_RECORD_SIZE = sizeof(FAFile);
// Opens into the caller's record, which must have room for the owning
// package's record (VF_NATIVE_RECORD_SIZE for a native volume or none); the
// caller closes it with VFCloseFile and owns the storage. 0 or the error
// (a container volume: FIOpenFileInPlace, the record must have room for an
// FIFile).
ErrorCode VFOpenFileInPlace(VFFile *record, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode);
// Copies a native file into the volume, or out of it. Native volumes go
// through FACopyFile; file flags, type word, creator and file type serve
// containers only (FIImportFile, FIExportFile).
ErrorCode VFCopyFileIn(const VFVolume *volume, const FAFileSpec *spec, const FAFileSpec *source, uint32_t fileFlags,
                       uint32_t typeWord, uint32_t options, int32_t bufferSize, FACopyProgress progress,
                       uintptr_t user);
ErrorCode VFCopyFileOut(const VFVolume *volume, const FAFileSpec *destination, const FAFileSpec *spec, uint32_t creator,
                        uint32_t fileType, uint32_t options, int32_t bufferSize, FACopyProgress progress,
                        uintptr_t user);

// --- Open files ---
// Each goes to the owning package's call of the same meaning; General 4 for a
// null record or an unknown tag.

ErrorCode VFCloseFile(VFFile *file);
// Mode 0 from the start, 1 from the position, 2 from the end. The error, or
// success as the owning package tells it: the new position for a native
// file, 0 for a container's.
ErrorCode VFSetPosition(VFFile *file, int32_t mode, int32_t offset);
ErrorCode VFGetPosition(VFFile *file);
ErrorCode VFGetSize(VFFile *file);
// Positions, then moves up to count bytes. The count moved (short at the
// end, which is no error here), or the error.
int32_t VFRead(VFFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset);
int32_t VFWrite(VFFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset);
// 0 when all count bytes moved, else the file's error (Local OS -38 at the end).
ErrorCode VFReadChecked(VFFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset);
ErrorCode VFWriteChecked(VFFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset);
// Flushes the file's writes to the disk.
ErrorCode VFFlush(VFFile *file);
// The file's last outcome (null: the package's last), from the container
// package when kind has VF_ERROR_CONTAINER or the record is a container's.
ErrorCode VFGetError(const VFFile *file, uint32_t kind);

// Copies the name part of the spec's name (after its last backslash or
// colon; the whole name without one), cut to size - 1 characters, and a NUL.
// Returns the count copied; General 4 for a null argument or size below 1.
int32_t VFGetNamePart(const FAFileSpec *spec, char *buffer, int32_t size);
