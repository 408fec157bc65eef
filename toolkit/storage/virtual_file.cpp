#include "toolkit/storage/virtual_file.h"

#include <cstddef>
#include <cstring>

#include "toolkit/foundation/byte_io.h"

namespace {

enum class Kind { None, Native, Container };

// The tag that follows the queue link decides which package owns a record.
Kind KindOf(const VFFile *file) {
  if (file == nullptr) return Kind::None;
  uint32_t tag = 0;
  std::memcpy(&tag, reinterpret_cast<const char *>(file) + offsetof(FAFile, magic), sizeof tag);
  if (tag == FA_FILE_MAGIC) return Kind::Native;
  if (tag == VF_CONTAINER_FILE_TAG) return Kind::Container;
  return Kind::None;
}

FAFile *Native(VFFile *file) { return reinterpret_cast<FAFile *>(file); }

// The answer for a record that is no native one: the container package is
// not in the build; anything else is no open file at all.
ErrorCode Refuse(const VFFile *file) {
  return KindOf(file) == Kind::Container ? ErrorCode(VF_ERR_NO_CONTAINERS) : NV3_ERR_GEN_BAD_ARGUMENT;
}

// The native spec of a file named in a volume: the spec itself without a
// volume, its name part in the folder of a native one.
ErrorCode NativeSpec(const VFVolume *volume, const FAFileSpec *spec, FAFileSpec *out) {
  if (spec == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (volume == nullptr) {
    *out = *spec;
    return 0;
  }
  if (volume->container != nullptr) return VF_ERR_NO_CONTAINERS;
  char name[VF_NAME_PART_MAX + 1];
  const int32_t n = VFGetNamePart(spec, name, sizeof name);
  if (n < 0) return n;
  return FASetFileSpec(out, &volume->folder, FA_PART_NAME, 0, nullptr, name);
}

} // namespace

// --- Volumes ---

ErrorCode VFCreateVolume(const FAFileSpec *spec, uint32_t flags, uint32_t, uint32_t) {
  if (spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (flags & VF_VOLUME_CONTAINER) return VF_ERR_NO_CONTAINERS;
  if (FAFolderExists(spec, nullptr) == 0) return VF_ERR_EXISTS;
  return FACreateFolder(spec, 1, nullptr);
}

static ErrorCode OpenVolume(VFVolume *volume, const FAFileSpec *spec, bool ofFile) {
  if (volume == nullptr || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(volume, 0, sizeof *volume);
  const ErrorCode there = FAExists(spec);
  if (there < 0) return there;
  if (there == 0) return ofFile ? 0 : NV3_ERR_OS_FILE_NOT_FOUND;
  if (there == 2) {
    const ErrorCode e = FAFolderExists(spec, &volume->folder);
    if (e != 0) std::memset(volume, 0, sizeof *volume);
    return e;
  }
  const ErrorCode container = VFIsContainerFile(spec);
  if (container < 0) return container;
  if (container == 1) return VF_ERR_NO_CONTAINERS;
  if (!ofFile) return VF_ERR_PLAIN_FILE;
  // A plain file: the volume is the folder that holds it.
  FAFileSpec resolved = *spec;
  FAFileSpec holder;
  ErrorCode e = FAResolveSpec(&resolved, &holder, nullptr, nullptr);
  if (e == 0)
    volume->folder = holder;
  else
    std::memset(volume, 0, sizeof *volume);
  return e;
}

ErrorCode VFOpenVolume(VFVolume *volume, const FAFileSpec *spec, uint32_t) { return OpenVolume(volume, spec, false); }

ErrorCode VFOpenVolumeOf(VFVolume *volume, const FAFileSpec *spec, uint32_t) { return OpenVolume(volume, spec, true); }

ErrorCode VFCloseVolume(VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? VF_ERR_NO_CONTAINERS : 0;
}

ErrorCode VFFlushVolume(VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (volume->container != nullptr) return VF_ERR_NO_CONTAINERS;
  FAFlushVolume();
  return 0;
}

static ErrorCode ContainerOnly(const VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? VF_ERR_NO_CONTAINERS : VF_ERR_NOT_CONTAINER;
}

ErrorCode VFCommitVolume(VFVolume *volume, uint32_t) { return ContainerOnly(volume); }
ErrorCode VFHasChanges(VFVolume *volume) { return ContainerOnly(volume); }
ErrorCode VFRollbackVolume(VFVolume *volume) { return ContainerOnly(volume); }

ErrorCode VFGetCommitStamp(VFVolume *volume, uint32_t *stamp) {
  if (stamp != nullptr) *stamp = 0;
  if (volume == nullptr || stamp == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? VF_ERR_NO_CONTAINERS : 0;
}

ErrorCode VFIsContainerVolume(const VFVolume *volume) {
  if (volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return volume->container != nullptr ? 1 : 0;
}

ErrorCode VFMakeSpec(const VFVolume *volume, FAFileSpec *out, const FAFileSpec *spec) {
  if (volume != nullptr && volume->container != nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return NativeSpec(volume, spec, out);
}

ErrorCode VFIsContainerFile(const FAFileSpec *spec) {
  FAFile file;
  ErrorCode e = FAOpenFileInPlace(&file, spec, FA_MODE_READ);
  if (e != 0) return e;
  uint8_t head[4];
  const int32_t done = FARead(&file, head, 4, FA_FROM_START, 0);
  FACloseFile(&file);
  if (done < 0) return done;
  return done == 4 && BIOGetBE32(head) == VF_CONTAINER_SIGNATURE ? 1 : 0;
}

// --- Files by name ---

ErrorCode VFCreateFile(const VFVolume *volume, const FAFileSpec *spec, uint32_t, uint32_t) {
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FACreateFile(&native);
}

ErrorCode VFDeleteFile(const VFVolume *volume, const FAFileSpec *spec) {
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FADeleteFile(&native);
}

// The file access package reads neither access bit as both.
static uint32_t NativeMode(uint32_t mode) {
  uint32_t native = mode & 0xFFFF;
  if ((native & 3) == 3) native &= ~uint32_t{3};
  return native;
}

VFFile *VFOpenFile(const VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  FAFileSpec native;
  if (NativeSpec(volume, spec, &native) != 0) return nullptr;
  return reinterpret_cast<VFFile *>(FAOpenFile(&native, NativeMode(mode)));
}

ErrorCode VFOpenFileInPlace(VFFile *record, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  if (record == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FAOpenFileInPlace(Native(record), &native, NativeMode(mode));
}

ErrorCode VFCopyFileIn(const VFVolume *volume, const FAFileSpec *spec, const FAFileSpec *source, uint32_t, uint32_t,
                       uint32_t options, int32_t bufferSize, FACopyProgress progress, uintptr_t user) {
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FACopyFile(&native, source, options, bufferSize, progress, user);
}

ErrorCode VFCopyFileOut(const VFVolume *volume, const FAFileSpec *destination, const FAFileSpec *spec, uint32_t,
                        uint32_t, uint32_t options, int32_t bufferSize, FACopyProgress progress, uintptr_t user) {
  FAFileSpec native;
  if (ErrorCode e = NativeSpec(volume, spec, &native)) return e;
  return FACopyFile(destination, &native, options, bufferSize, progress, user);
}

// --- Open files ---

ErrorCode VFCloseFile(VFFile *file) { return KindOf(file) == Kind::Native ? FACloseFile(Native(file)) : Refuse(file); }

ErrorCode VFSetPosition(VFFile *file, int32_t mode, int32_t offset) {
  return KindOf(file) == Kind::Native ? FASetPosition(Native(file), mode, offset) : Refuse(file);
}

ErrorCode VFGetPosition(VFFile *file) {
  return KindOf(file) == Kind::Native ? FAGetPosition(Native(file)) : Refuse(file);
}

ErrorCode VFGetSize(VFFile *file) { return KindOf(file) == Kind::Native ? FAGetSize(Native(file)) : Refuse(file); }

int32_t VFRead(VFFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  return KindOf(file) == Kind::Native ? FARead(Native(file), buffer, count, mode, offset) : Refuse(file);
}

int32_t VFWrite(VFFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  return KindOf(file) == Kind::Native ? FAWrite(Native(file), buffer, count, mode, offset) : Refuse(file);
}

ErrorCode VFReadChecked(VFFile *file, void *buffer, int32_t count, int32_t mode, int32_t offset) {
  return KindOf(file) == Kind::Native ? FAReadAll(Native(file), buffer, count, mode, offset) : Refuse(file);
}

ErrorCode VFWriteChecked(VFFile *file, const void *buffer, int32_t count, int32_t mode, int32_t offset) {
  return KindOf(file) == Kind::Native ? FAWriteAll(Native(file), buffer, count, mode, offset) : Refuse(file);
}

ErrorCode VFFlush(VFFile *file) { return KindOf(file) == Kind::Native ? FAFlush(Native(file)) : Refuse(file); }

ErrorCode VFGetError(const VFFile *file, uint32_t kind) {
  if ((kind & VF_ERROR_CONTAINER) || KindOf(file) == Kind::Container) return VF_ERR_NO_CONTAINERS;
  if (file == nullptr) return FAGetError(nullptr);
  return KindOf(file) == Kind::Native ? FAGetError(reinterpret_cast<const FAFile *>(file)) : NV3_ERR_GEN_BAD_ARGUMENT;
}

int32_t VFGetNamePart(const FAFileSpec *spec, char *buffer, int32_t size) {
  if (spec == nullptr || buffer == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  const char *name = spec->name;
  const size_t length = strnlen(name, sizeof spec->name);
  size_t start = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == '\\' || name[i] == ':') start = i + 1;
  size_t n = length - start;
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(buffer, name + start, n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}
