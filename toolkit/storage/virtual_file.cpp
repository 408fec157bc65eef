// The virtual file layer: one set of file calls for native folders and File Index containers.

#include "toolkit/storage/virtual_file.h"

#include <cstddef>
#include <cstring>

#include <cstdlib>
#include <new>

#include "platform/byte_io.h"
#include "toolkit/storage/file_index.h"

// Gives one set of volume and file calls that serve both native folders and File Index containers.
// A volume is a container when its `container` record is non-null; otherwise it is native and
// `folder` holds its folder. Calls by name either take the spec's name part into the container
// package or build a native spec and go to the file access package. Calls on an open file read the
// tag at the FAFile magic offset and cast the record to the package that owns it. The two
// static_asserts keep that tag in the same place and with the same value in both record types,
// which this dispatch relies on.
static_assert(offsetof(FIFile, tag) == offsetof(FAFile, magic), "both records carry their tag at one place");
static_assert(VF_CONTAINER_FILE_TAG == FI_FILE_TAG);

namespace {

// None covers a null record and any tag that neither package uses; every dispatch turns it into
// General 4.
enum class Kind { None, Native, Container };

// The tag that follows the queue link decides which package owns a record.
Kind KindOf(const VFFile *file) {
  if (file == nullptr) return Kind::None;
  uint32_t tag = 0;
  // memcpy reads the tag whatever the record's alignment and type, and the static_assert above
  // makes this one offset valid for an FIFile as well as an FAFile.
  std::memcpy(&tag, reinterpret_cast<const char *>(file) + offsetof(FAFile, magic), sizeof tag);
  if (tag == FA_FILE_MAGIC) return Kind::Native;
  if (tag == VF_CONTAINER_FILE_TAG) return Kind::Container;
  return Kind::None;
}

FAFile *Native(VFFile *file) { return reinterpret_cast<FAFile *>(file); }
FIFile *Inner(VFFile *file) { return reinterpret_cast<FIFile *>(file); }

// The name a file has inside a container: the name part of its spec.
ErrorCode InnerName(const FAFileSpec *spec, char (&name)[VF_NAME_PART_MAX + 1]) {
  // A negative result from VFGetNamePart is passed on, and an empty name part counts as a bad
  // argument. For example, "dir\" gives 0 characters and so General 4.
  if (spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t n = VFGetNamePart(spec, name, sizeof name);
  if (n < 0) return n;
  return n == 0 ? NV3_ERR_GEN_BAD_ARGUMENT : 0;
}

// The native spec of a file named in a volume: the spec itself without a
// volume, its name part in the folder of a native one.
ErrorCode NativeSpec(const VFVolume *volume, const FAFileSpec *spec, FAFileSpec *out) {
  if (spec == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // With no volume the spec is used exactly as the caller gave it.
  if (volume == nullptr) {
    *out = *spec;
    return 0;
  }
  if (volume->container != nullptr) return NV3_ERR_GEN_NOT_STARTED; // no native path in a container
  char name[VF_NAME_PART_MAX + 1];
  const int32_t n = VFGetNamePart(spec, name, sizeof name);
  if (n < 0) return n;
  // Only the name part is kept, so any folders named in the spec give way to the volume's folder.
  // For example, "a\b\c" in a native volume becomes "c" in volume->folder.
  return FASetFileSpec(out, &volume->folder, FA_PART_NAME, 0, nullptr, name);
}

} // namespace

// --- Volumes ---

ErrorCode VFCreateVolume(const FAFileSpec *spec, uint32_t flags, uint32_t, uint32_t) {
  if (spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Creator and file type are not passed on; the container is created with 0 for both.
  if (flags & VF_VOLUME_CONTAINER) return FICreateVolume(nullptr, spec, 0, 0);
  // FAFolderExists returning 0 means the folder is already there, so an existing folder is
  // reported and not created again.
  if (FAFolderExists(spec, nullptr) == 0) return NV3_ERR_GEN_ALREADY_MADE;
  return FACreateFolder(spec, 1, nullptr);
}

static ErrorCode OpenVolume(VFVolume *volume, const FAFileSpec *spec, uint32_t mode, bool ofFile) {
  if (volume == nullptr || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The volume is cleared before anything else, so every early return leaves it empty with a null
  // container.
  std::memset(volume, 0, sizeof *volume);
  const ErrorCode there = FAExists(spec);
  if (there < 0) return there;
  // FAExists gives 0 for nothing at the path, 2 for a folder, and here any other non-negative
  // result counts as a file. VFOpenVolumeOf treats nothing at the path as success with the empty
  // volume.
  if (there == 0) return ofFile ? 0 : NV3_ERR_OS_FILE_NOT_FOUND;
  if (there == 2) {
    const ErrorCode e = FAFolderExists(spec, &volume->folder);
    // A failed folder lookup may have filled part of the folder field, so it is cleared again.
    if (e != 0) std::memset(volume, 0, sizeof *volume);
    return e;
  }
  const ErrorCode container = VFIsContainerFile(spec);
  if (container < 0) return container;
  if (container == 1) {
    // The container record is zeroed heap memory owned by the volume. It is freed here if opening
    // fails, and otherwise by VFCloseVolume.
    auto *record = static_cast<FIVolume *>(std::calloc(1, sizeof(FIVolume)));
    if (record == nullptr) return NV3_ERR_GEN_NO_MEMORY;
    if (ErrorCode e = FIOpenVolume(record, spec, mode)) {
      std::free(record);
      return e;
    }
    volume->container = record;
    // 1 tells the caller it got a container, as against 0 for a native volume.
    return 1;
  }
  if (!ofFile) return NV3_ERR_GEN_BAD_BYTES; // a plain file, not a container
  // A plain file: the volume is the folder that holds it.
  FAFileSpec resolved = *spec;
  FAFileSpec holder;
  // FAResolveSpec gives the folder that holds the file in holder, and that folder becomes the
  // native volume.
  ErrorCode e = FAResolveSpec(&resolved, &holder, nullptr, nullptr);
  if (e == 0)
    volume->folder = holder;
  else
    std::memset(volume, 0, sizeof *volume);
  return e;
}

ErrorCode VFOpenVolume(VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  return OpenVolume(volume, spec, mode, false);
}

ErrorCode VFOpenVolumeOf(VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  return OpenVolume(volume, spec, mode, true);
}

ErrorCode VFCloseVolume(VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A native volume holds nothing to release, so it returns 0.
  if (volume->container == nullptr) return 0;
  const ErrorCode e = FICloseVolume(volume->container);
  // The record is freed and the pointer set to null even when FICloseVolume fails, so a second
  // close returns 0 and does not free it twice.
  std::free(volume->container);
  volume->container = nullptr;
  return e;
}

ErrorCode VFFlushVolume(VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (volume->container != nullptr) return FIFlushVolume(volume->container);
  // A native volume has no per-volume state to flush, so the file access package's flush runs and
  // 0 is returned whatever happens there.
  FAFlushVolume();
  return 0;
}

ErrorCode VFCommitVolume(VFVolume *volume, uint32_t stamp) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? FICommitVolume(volume->container, stamp)
                                      : NV3_ERR_GEN_WRONG_KIND; // a native volume
}

ErrorCode VFHasChanges(VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? FIHasChanges(volume->container) : NV3_ERR_GEN_WRONG_KIND; // a native volume
}

ErrorCode VFRollbackVolume(VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? FIRollbackVolume(volume->container) : NV3_ERR_GEN_WRONG_KIND; // a native volume
}

ErrorCode VFGetCommitStamp(VFVolume *volume, uint32_t *stamp) {
  // *stamp is cleared before the argument check, so a caller with a valid stamp pointer reads 0 on
  // every path, including a null volume and a native volume.
  if (stamp != nullptr) *stamp = 0;
  if (volume == nullptr || stamp == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? FIGetCommitStamp(volume->container, stamp) : 0;
}

ErrorCode VFIsContainerVolume(const VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? 1 : 0;
}

ErrorCode VFMakeSpec(const VFVolume *volume, FAFileSpec *out, const FAFileSpec *spec) {
  // A container has no native spec. It is refused here with General 4, so NativeSpec's General 1
  // for containers is never reached through this call.
  if (volume != nullptr && volume->container != nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return NativeSpec(volume, spec, out);
}

ErrorCode VFIsContainerFile(const FAFileSpec *spec) {
  FAFile file;
  // The record lives on the stack and is closed before the read's result is checked, so no path
  // leaves it open.
  ErrorCode e = FAOpenFileInPlace(&file, spec, FA_MODE_READ);
  if (e != 0) return e;
  uint8_t head[4];
  const int32_t done = FARead(&file, head, 4, FA_FROM_START, 0);
  FACloseFile(&file);
  if (done < 0) return done;
  // The signature is compared big-endian whatever the host's byte order. A read of fewer than 4
  // bytes gives 0, not an error.
  return done == 4 && BIOGetBE32(head) == VF_CONTAINER_SIGNATURE ? 1 : 0;
}

// --- Files by name ---

ErrorCode VFCreateFile(const VFVolume *volume, const FAFileSpec *spec, uint32_t, uint32_t fileType) {
  if (volume != nullptr && volume->container != nullptr) {
    char name[VF_NAME_PART_MAX + 1];
    if (ErrorCode e = InnerName(spec, name)) return e;
    return FICreateFile(volume->container, name, 1, fileType);
  }
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FACreateFile(&native);
}

ErrorCode VFDeleteFile(const VFVolume *volume, const FAFileSpec *spec) {
  if (volume != nullptr && volume->container != nullptr) {
    char name[VF_NAME_PART_MAX + 1];
    if (ErrorCode e = InnerName(spec, name)) return e;
    return FIDeleteFile(volume->container, name);
  }
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FADeleteFile(&native);
}

// The file access package reads neither access bit as both.
static uint32_t NativeMode(uint32_t mode) {
  uint32_t native = mode & 0xFFFF;
  // A mode with both access bits (3) becomes 0 for the file access package, which reads no access
  // bit as read and write. For example, mode 0x10003 becomes 0x0000, since the bits above 16 are
  // dropped first.
  if ((native & 3) == 3) native &= ~uint32_t{3};
  return native;
}

VFFile *VFOpenFile(const VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  if (volume != nullptr && volume->container != nullptr) {
    char name[VF_NAME_PART_MAX + 1];
    if (InnerName(spec, name) != 0) return nullptr;
    // A failure returns null; its reason is left in the container package's error, which
    // VFGetError gives back when kind has VF_ERROR_CONTAINER.
    return reinterpret_cast<VFFile *>(FIOpenFile(volume->container, name, mode));
  }
  FAFileSpec native;
  if (NativeSpec(volume, spec, &native) != 0) return nullptr;
  return reinterpret_cast<VFFile *>(FAOpenFile(&native, NativeMode(mode)));
}

ErrorCode VFOpenFileInPlace(VFFile *record, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  if (record == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (volume != nullptr && volume->container != nullptr) {
    char name[VF_NAME_PART_MAX + 1];
    if (ErrorCode e = InnerName(spec, name)) return e;
    // For a container the caller's record is used as an FIFile, so it must be big enough for one,
    // not only for VF_NATIVE_RECORD_SIZE.
    return FIOpenFileInPlace(Inner(record), volume->container, name, mode);
  }
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FAOpenFileInPlace(Native(record), &native, NativeMode(mode));
}

ErrorCode VFCopyFileIn(const VFVolume *volume, const FAFileSpec *spec, const FAFileSpec *source, uint32_t fileFlags,
                       uint32_t typeWord, uint32_t options, int32_t bufferSize, FACopyProgress progress,
                       uintptr_t user) {
  if (volume != nullptr && volume->container != nullptr) {
    char name[VF_NAME_PART_MAX + 1];
    if (ErrorCode e = InnerName(spec, name)) return e;
    // Only the low 16 bits of fileFlags reach the container package.
    return FIImportFile(volume->container, name, source, uint16_t(fileFlags), typeWord, options, bufferSize, progress,
                        user);
  }
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  // For a native volume the file flags and type word are not used, and the copy goes from source
  // to the built native spec.
  return FACopyFile(&native, source, options, bufferSize, progress, user);
}

ErrorCode VFCopyFileOut(const VFVolume *volume, const FAFileSpec *destination, const FAFileSpec *spec, uint32_t creator,
                        uint32_t fileType, uint32_t options, int32_t bufferSize, FACopyProgress progress,
                        uintptr_t user) {
  if (volume != nullptr && volume->container != nullptr) {
    char name[VF_NAME_PART_MAX + 1];
    if (ErrorCode e = InnerName(spec, name)) return e;
    return FIExportFile(volume->container, destination, name, creator, fileType, options, bufferSize, progress, user);
  }
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  // Source and destination swap places compared with VFCopyFileIn: the copy goes from the native
  // spec to the destination.
  return FACopyFile(destination, &native, options, bufferSize, progress, user);
}

// --- Open files ---

ErrorCode VFCloseFile(VFFile *file) {
  switch (KindOf(file)) {
  case Kind::Native: return FACloseFile(Native(file));
  case Kind::Container: return FICloseFile(Inner(file));
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

ErrorCode VFSetPosition(VFFile *file, int32_t mode, int32_t offset) {
  switch (KindOf(file)) {
  case Kind::Native: return FASetPosition(Native(file), mode, offset);
  case Kind::Container: return FISetPosition(Inner(file), mode, offset);
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

ErrorCode VFGetPosition(VFFile *file) {
  switch (KindOf(file)) {
  case Kind::Native: return FAGetPosition(Native(file));
  case Kind::Container: return FIGetPosition(Inner(file));
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

ErrorCode VFGetSize(VFFile *file) {
  switch (KindOf(file)) {
  case Kind::Native: return FAGetSize(Native(file));
  case Kind::Container: return FIGetSize(Inner(file));
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

int32_t VFRead(VFFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  switch (KindOf(file)) {
  case Kind::Native: return FARead(Native(file), buffer, count, mode, offset);
  case Kind::Container: return FIRead(Inner(file), buffer, count, mode, offset);
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

int32_t VFWrite(VFFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  switch (KindOf(file)) {
  case Kind::Native: return FAWrite(Native(file), buffer, count, mode, offset);
  case Kind::Container: return FIWrite(Inner(file), buffer, count, mode, offset);
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

// A moved count short of the whole becomes the file's error.
static ErrorCode Whole(VFFile *file, int32_t moved, int32_t count) {
  // A negative count is already an error and is passed on. A full count is success.
  if (moved < 0) return moved;
  if (moved == count) return 0;
  // Whole is reached only for container records, so the short count is explained by the container
  // file's own error. When none is recorded, the end of the file is assumed (Local OS -38).
  const ErrorCode e = FIGetFileError(Inner(file));
  return e != 0 ? e : NV3_ERR_OS_END_OF_FILE;
}

ErrorCode VFReadChecked(VFFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  switch (KindOf(file)) {
  case Kind::Native: return FAReadAll(Native(file), buffer, count, mode, offset);
  case Kind::Container: return Whole(file, FIRead(Inner(file), buffer, count, mode, offset), count);
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

ErrorCode VFWriteChecked(VFFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  switch (KindOf(file)) {
  case Kind::Native: return FAWriteAll(Native(file), buffer, count, mode, offset);
  case Kind::Container: return Whole(file, FIWrite(Inner(file), buffer, count, mode, offset), count);
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

ErrorCode VFFlush(VFFile *file) {
  switch (KindOf(file)) {
  case Kind::Native: return FAFlush(Native(file));
  case Kind::Container: return FIFlushFile(Inner(file));
  default: return NV3_ERR_GEN_BAD_ARGUMENT;
  }
}

ErrorCode VFGetError(const VFFile *file, uint32_t kind) {
  // A container record always takes its own error, whatever kind asks for.
  if (KindOf(file) == Kind::Container) return FIGetFileError(reinterpret_cast<const FIFile *>(file));
  // With VF_ERROR_CONTAINER and no container record, the container package's last error is given.
  // This is how a null from VFOpenFile on a container volume is explained.
  if (kind & VF_ERROR_CONTAINER) return FIGetError(nullptr);
  if (file == nullptr) return FAGetError(nullptr);
  // A non-null record with an unknown tag gives General 4.
  return KindOf(file) == Kind::Native ? FAGetError(reinterpret_cast<const FAFile *>(file)) : NV3_ERR_GEN_BAD_ARGUMENT;
}

int32_t VFGetNamePart(const FAFileSpec *spec, char *buffer, int32_t size) {
  if (spec == nullptr || buffer == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  const char *name = spec->name;
  // strnlen stops at the array's size, so a name filling the whole array without a NUL is still
  // read within bounds.
  const size_t length = strnlen(name, sizeof spec->name);
  size_t start = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == '\\' || name[i] == ':') start = i + 1;
  size_t n = length - start;
  // The part is cut to size - 1 characters to leave room for the NUL. For example, "abcdef" with
  // size 4 copies "abc" and returns 3.
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(buffer, name + start, n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}
