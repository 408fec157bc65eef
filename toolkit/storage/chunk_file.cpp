// Chunk files: tagged chunks and their chunk map; chunks read, written, and rewritten in place.

#include "toolkit/storage/chunk_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/byte_io.h"
#include "toolkit/foundation/special_folders.h"

static_assert(std::endian::native == std::endian::little, "files are created in little-endian order");

namespace {

constexpr int32_t kMaxPosition = INT32_MAX; // the file layer's offsets are signed 32-bit
constexpr uint64_t kMaxTornGap = 16u << 20; // how far a chunk cut short may reach past the end

bool Open(const CFChunkFile *file) { return file != nullptr && file->tag == CF_RECORD_TAG; }
bool Swapped(const CFChunkFile *file) { return (file->mode & CF_MODE_SWAP) != 0; }
bool HasMap(const CFChunkFile *file) { return BUFIsValid(&file->map) != 0; }

uint32_t Get32(const CFChunkFile *file, const uint8_t *p) { return Swapped(file) ? BIOGetBE32(p) : BIOGetLE32(p); }
void Put32(const CFChunkFile *file, uint8_t *p, uint32_t v) {
  if (Swapped(file))
    BIOPutBE32(p, v);
  else
    BIOPutLE32(p, v);
}

void Decode(const CFChunkFile *file, const uint8_t *raw, CFChunkHeader *header) {
  header->type = Get32(file, raw);
  header->id = Get32(file, raw + 4);
  header->word3 = Get32(file, raw + 8);
  header->length = Get32(file, raw + 12);
}

void Encode(const CFChunkFile *file, const CFChunkHeader &header, uint8_t *raw) {
  Put32(file, raw, header.type);
  Put32(file, raw + 4, header.id);
  Put32(file, raw + 8, header.word3);
  Put32(file, raw + 12, header.length);
}

bool Matches(uint32_t want, uint32_t have) { return want == CF_ANY || want == have; }

bool Reserved(uint32_t type) { return type == CF_TYPE_FIRST || type == CF_TYPE_MAP || type == CF_TYPE_DELETED; }

// The outcome of reading one header.
enum class Read { Whole, End, Torn, Failed };

// Reads the header at an absolute position. A position beyond what the file
// layer can address reads as the end.
Read ReadHeader(CFChunkFile *file, uint64_t position, CFChunkHeader *header, ErrorCode *error) {
  if (position > uint64_t(kMaxPosition)) return Read::End;
  uint8_t raw[CF_HEADER_SIZE];
  const int32_t done = VFRead(file->file, raw, CF_HEADER_SIZE, FA_FROM_START, static_cast<int32_t>(position));
  if (done < 0) {
    *error = done;
    return Read::Failed;
  }
  if (done < CF_HEADER_SIZE) {
    // A read that failed also moves nothing: only the end of the file is
    // an end.
    const ErrorCode e = VFGetError(file->file, 0);
    if (e != NV3_ERR_OS_END_OF_FILE && e < 0) {
      *error = e;
      return Read::Failed;
    }
    return done == 0 ? Read::End : Read::Torn;
  }
  Decode(file, raw, header);
  return Read::Whole;
}

ErrorCode WriteHeader(CFChunkFile *file, const CFChunkHeader &header, int32_t mode, int32_t offset) {
  uint8_t raw[CF_HEADER_SIZE];
  Encode(file, header, raw);
  return VFWriteChecked(file->file, raw, CF_HEADER_SIZE, mode, offset);
}

ErrorCode FileSize(CFChunkFile *file) { return VFGetSize(file->file); }

// The entry at a 0-based slot of the map, native.
CFMapEntry EntryAt(const CFChunkFile *file, const uint8_t *map, int32_t slot) {
  const uint8_t *p = map + slot * 16;
  return {Get32(file, p), Get32(file, p + 4), Get32(file, p + 8), Get32(file, p + 12)};
}

void PutEntry(const CFChunkFile *file, uint8_t *p, const CFMapEntry &entry) {
  Put32(file, p, entry.type);
  Put32(file, p + 4, entry.id);
  Put32(file, p + 8, entry.position);
  Put32(file, p + 12, entry.length);
}

// The first entry from 0-based slot `from` on that matches; its 1-based
// index, 0 when none.
int32_t FindFrom(CFChunkFile *file, int32_t from, uint32_t type, uint32_t id, int32_t length, CFMapEntry *out) {
  if (!HasMap(file) || file->mapCount <= from) return 0;
  const auto *map = static_cast<const uint8_t *>(BUFLock(&file->map, 0));
  if (map == nullptr) return 0;
  int32_t found = 0;
  for (int32_t i = from; i < file->mapCount; ++i) {
    const CFMapEntry entry = EntryAt(file, map, i);
    if (Matches(type, entry.type) && Matches(id, entry.id) && (length == -1 || uint32_t(length) == entry.length)) {
      *out = entry;
      found = i + 1;
      break;
    }
  }
  BUFUnlock(&file->map);
  return found;
}

// True when the header at the entry's position is the one the entry names.
bool EntryHolds(CFChunkFile *file, const CFMapEntry &entry, CFChunkHeader *header) {
  ErrorCode ignored = 0;
  if (ReadHeader(file, entry.position, header, &ignored) != Read::Whole) return false;
  return header->type == entry.type && header->id == entry.id && header->length == entry.length;
}

// The position of the header that follows the one at `position`. The first
// header holds no data whatever its fourth word says, so no walk ever steps
// from it by that word.
uint64_t Following(uint64_t position, const CFChunkHeader &header) {
  return position + CF_HEADER_SIZE + (position == 0 ? 0 : uint64_t(header.length));
}

// Scans the run of headers from `position` for the first whose type and id
// match (CF_ANY: any), stopping at `limit`. `live` passes over the first
// header, map chunks and deleted chunks; `once` tests the header at the
// position only. Whole with *at and *header when found (the file position
// then on its data); End when none (a torn header included); Failed with
// *error.
Read Scan(CFChunkFile *file, uint64_t position, uint64_t limit, uint32_t type, uint32_t id, bool live, bool once,
          uint64_t *at, CFChunkHeader *header, ErrorCode *error) {
  for (;;) {
    const Read r = ReadHeader(file, position, header, error);
    if (r == Read::Failed) return r;
    if (r != Read::Whole) return Read::End;
    if (Matches(type, header->type) && Matches(id, header->id) && !(live && Reserved(header->type))) {
      *at = position;
      return Read::Whole;
    }
    if (once) return Read::End;
    position = Following(position, *header);
    if (position >= limit) return Read::End;
  }
}

// What the walk before the first change saw of one header that has a map
// entry.
struct Seen {
  CFChunkHeader header;
  uint32_t position;
};

// Headers that have map entries: every chunk but the first header, map
// chunks and the deleted room of a moved map.
bool Listed(const CFChunkHeader &header) {
  if (header.type == CF_TYPE_FIRST || header.type == CF_TYPE_MAP) return false;
  return !(header.type == CF_TYPE_DELETED && header.word3 == CF_TYPE_MAP);
}

// Marks the chunk the walk saw deleted, and notes it.
ErrorCode RetireSeen(CFChunkFile *file, Seen &s) {
  if (ErrorCode e = CFMarkDeleted(file, s.position, &s.header, 0)) return e;
  s.header.word3 = s.header.type;
  s.header.type = CF_TYPE_DELETED;
  return 0;
}

// Of several live chunks of one type and id the last in the file stays: it
// is the one written last (a crash came between writing a new copy and
// marking the old one, or an older writer appended every rewrite of a file
// without a map). The others are marked deleted, so that every look-up,
// by the map or by a scan from the start, meets the same copy.
ErrorCode RetireDuplicates(CFChunkFile *file, std::vector<Seen> &seen) {
  std::vector<size_t> live;
  for (size_t i = 0; i < seen.size(); ++i)
    if (!Reserved(seen[i].header.type)) live.push_back(i);
  std::sort(live.begin(), live.end(), [&seen](size_t a, size_t b) {
    const CFChunkHeader &x = seen[a].header, &y = seen[b].header;
    if (x.type != y.type) return x.type < y.type;
    if (x.id != y.id) return x.id < y.id;
    return seen[a].position < seen[b].position;
  });
  for (size_t k = 0; k + 1 < live.size(); ++k) {
    const CFChunkHeader &a = seen[live[k]].header, &b = seen[live[k + 1]].header;
    if (a.type == b.type && a.id == b.id)
      if (ErrorCode e = RetireSeen(file, seen[live[k]])) return e;
  }
  return 0;
}

// A last chunk whose data the file does not hold whole was cut short before
// its write came back, so no caller was told it is there. It is marked
// deleted (its type first, so that it never reads as a shorter live chunk),
// then its length becomes what the file holds: the next chunk goes at the
// file's end, and the file grows by no more than what is written.
ErrorCode RetireCutShort(CFChunkFile *file, uint32_t position, uint32_t size, std::vector<Seen> &seen) {
  CFChunkHeader header;
  ErrorCode error = 0;
  const Read r = ReadHeader(file, position, &header, &error);
  if (r != Read::Whole) return r == Read::Failed ? error : ErrorCode(CF_ERR_DAMAGED);
  if (header.type != CF_TYPE_DELETED) {
    if (ErrorCode e = CFMarkDeleted(file, position, nullptr, 0)) return e;
    header.word3 = header.type;
    header.type = CF_TYPE_DELETED;
  }
  header.length = size - position - CF_HEADER_SIZE;
  uint8_t raw[4];
  Put32(file, raw, header.length);
  if (ErrorCode e = VFWriteChecked(file->file, raw, 4, FA_FROM_START, int32_t(position + 12))) return e;
  for (Seen &s : seen)
    if (s.position == position) s.header = header;
  return 0;
}

// Rebuilds the map from the headers the walk saw, in file order.
ErrorCode Rebuild(CFChunkFile *file, const std::vector<Seen> &seen) {
  if (ErrorCode e = BUFSetLength(&file->map, 0); e < 0) return e;
  file->mapCount = 0;
  for (const Seen &s : seen) {
    const CFMapEntry entry = {s.header.type, s.header.id, s.position, s.header.length};
    if (ErrorCode e = CFMapInsert(file, -1, &entry)) return e;
  }
  file->mode |= CF_MODE_MAP_CHANGED;
  return 0;
}

// Invariant 3: walks the headers once before the first change of a session.
ErrorCode Walk(CFChunkFile *file) {
  if (file->walked) return 0;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  std::vector<Seen> seen;
  std::vector<uint32_t> strayMaps;
  uint64_t position = 0;
  uint64_t end = 0;
  bool sawMap = false, cutShort = false;
  for (;;) {
    CFChunkHeader header;
    ErrorCode error = 0;
    const Read r = ReadHeader(file, position, &header, &error);
    if (r == Read::Failed) return error;
    if (r != Read::Whole) {
      end = position; // a torn header is written over
      break;
    }
    // The first header holds no data: any other fourth word is damage.
    if (position == 0 && header.length != 0) return CF_ERR_DAMAGED;
    if (header.type == CF_TYPE_MAP) {
      if (position == file->mapPosition)
        sawMap = true;
      else if (header.id == CF_ANY)
        strayMaps.push_back(uint32_t(position));
    }
    const uint64_t next = Following(position, header);
    if (Listed(header)) seen.push_back({header, uint32_t(position)});
    if (next >= uint64_t(size)) {
      end = next;
      cutShort = next > uint64_t(size);
      break;
    }
    position = next;
  }
  // A length that reaches far beyond the end is no chunk cut short but
  // damage.
  if (end > uint64_t(kMaxPosition) || end > uint64_t(size) + kMaxTornGap) return CF_ERR_DAMAGED;
  // A map that the run of headers does not reach lies where appends could
  // go: such a file is read, never changed.
  if (HasMap(file) && !sawMap) return CF_ERR_DAMAGED;
  if (HasMap(file)) {
    // A map chunk that the first header does not name is what a move of the
    // map left when it stopped at its last writes: the old map not yet
    // marked, or a new one the first header never came to name. Such room
    // is marked deleted, as the move would have done, so that no map chunk
    // but the named one stays.
    for (uint32_t stray : strayMaps)
      if (ErrorCode e = CFMarkDeleted(file, stray, nullptr, 0)) return e;
  }
  if (cutShort) {
    if (ErrorCode e = RetireCutShort(file, uint32_t(position), uint32_t(size), seen)) return e;
    end = uint64_t(size);
  }
  if (ErrorCode e = RetireDuplicates(file, seen)) return e;
  if (HasMap(file)) {
    // The map agrees when every entry names a header the walk saw and every
    // listed header has its entry.
    bool agrees = int32_t(seen.size()) == file->mapCount;
    const auto *map = static_cast<const uint8_t *>(BUFLock(&file->map, 0));
    if (map == nullptr) return CF_ERR_LOCK;
    for (int32_t i = 0; agrees && i < file->mapCount; ++i) {
      const CFMapEntry entry = EntryAt(file, map, i);
      bool hit = false;
      for (const Seen &s : seen)
        if (s.position == entry.position) {
          hit = s.header.type == entry.type && s.header.id == entry.id && s.header.length == entry.length;
          break;
        }
      agrees = hit;
    }
    BUFUnlock(&file->map);
    if (!agrees)
      if (ErrorCode e = Rebuild(file, seen)) return e;
  }
  file->logicalEnd = uint32_t(end);
  file->walked = 1;
  return 0;
}

// An old copy to mark deleted once its successor is written (invariant 4).
struct Retire {
  uint32_t position = 0;
  int32_t index = 0;
  CFChunkHeader expected = {};
  bool pending = false;
};

ErrorCode Append(CFChunkFile *file, const CFChunkHeader &header, bool listed, uint32_t *position) {
  const uint64_t end = uint64_t(file->logicalEnd) + CF_HEADER_SIZE + header.length;
  if (end > uint64_t(kMaxPosition)) return CF_ERR_DAMAGED;
  *position = file->logicalEnd;
  if (listed && HasMap(file)) {
    const CFMapEntry entry = {header.type, header.id, *position, header.length};
    if (ErrorCode e = CFMapInsert(file, -1, &entry)) return e;
  }
  file->logicalEnd = uint32_t(end);
  return 0;
}

// Where the header goes (see CFAllocChunk); leaves the position there.
ErrorCode Place(CFChunkFile *file, const CFChunkHeader &header, Retire *retire, uint32_t *position,
                bool *inPlace = nullptr, bool *sameHeader = nullptr, bool seek = true) {
  if (ErrorCode e = Walk(file)) return e;
  ErrorCode e = 0;
  bool over = false, same = false;
  if (!HasMap(file)) {
    // Without a map the headers say where the live chunk of this type and id
    // lies: the same length is written over in place, another length is
    // appended and the old copy marked deleted afterwards, as with a map.
    uint64_t at = 0;
    CFChunkHeader there;
    const Read r = Scan(file, 0, file->logicalEnd, header.type, header.id, true, false, &at, &there, &e);
    if (r == Read::Failed) return e;
    if (r == Read::Whole && there.length == header.length) {
      *position = uint32_t(at);
      over = true;
      same = there.word3 == header.word3;
    } else {
      if (r == Read::Whole) *retire = {uint32_t(at), 0, {header.type, header.id, 0, 0}, true};
      e = Append(file, header, false, position);
    }
  } else {
    CFMapEntry entry;
    const int32_t index = FindFrom(file, 0, header.type, header.id, -1, &entry);
    CFChunkHeader there;
    if (index > 0 && entry.length == header.length && EntryHolds(file, entry, &there)) {
      *position = entry.position;
      over = true;
      same = there.word3 == header.word3;
    } else if (index > 0 && entry.length == header.length) {
      // The walk made the map agree, so this is a header changed under us.
      entry.position = file->logicalEnd;
      e = Append(file, header, false, position);
      if (e == 0) e = CFMapSetEntry(file, index, &entry);
    } else {
      bool reused = false;
      if (index > 0) {
        retire->position = entry.position;
        retire->index = index;
        retire->expected = {header.type, header.id, 0, 0};
        retire->pending = true;
      } else {
        // A deleted chunk of exactly this length, read back first.
        for (int32_t from = 0;;) {
          const int32_t slot = FindFrom(file, from, CF_TYPE_DELETED, CF_ANY, int32_t(header.length), &entry);
          if (slot == 0 || int32_t(header.length) < 0) break;
          if (EntryHolds(file, entry, &there)) {
            const CFMapEntry taken = {header.type, header.id, entry.position, header.length};
            e = CFMapSetEntry(file, slot, &taken);
            *position = entry.position;
            reused = over = true;
            break;
          }
          from = slot;
        }
      }
      if (!reused && e == 0) e = Append(file, header, true, position);
    }
  }
  if (e != 0) return e;
  if (inPlace != nullptr) *inPlace = over;
  if (sameHeader != nullptr) *sameHeader = same;
  // A caller that writes the whole chunk from its start at once needs no
  // seek here, unless nothing is to be written over (an empty chunk with the
  // same header): its writes place the file position themselves.
  if (!seek && (!over || header.length > 0)) return 0;
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(*position));
  return at < 0 ? at : 0;
}

// Writes a chunk over room that holds one already: the data first, then the
// header's id, third word and length, its type last. Until the type is
// written the room keeps its old type, so a crash on the way never makes
// the old header name the new data.
ErrorCode WriteOver(CFChunkFile *file, const CFChunkHeader &header, const void *data, uint32_t position,
                    bool sameHeader) {
  if (header.length > 0)
    if (ErrorCode e =
            VFWriteChecked(file->file, data, int32_t(header.length), FA_FROM_START, int32_t(position + CF_HEADER_SIZE)))
      return e;
  if (sameHeader) return 0; // the header there is this one already
  uint8_t raw[CF_HEADER_SIZE];
  Encode(file, header, raw);
  if (ErrorCode e = VFWriteChecked(file->file, raw + 4, CF_HEADER_SIZE - 4, FA_FROM_START, int32_t(position + 4)))
    return e;
  if (ErrorCode e = VFWriteChecked(file->file, raw, 4, FA_FROM_START, int32_t(position))) return e;
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(position + CF_HEADER_SIZE + header.length));
  return at < 0 ? at : 0;
}

ErrorCode FinishRetire(CFChunkFile *file, const Retire &retire) {
  if (!retire.pending) return 0;
  return CFMarkDeleted(file, retire.position, &retire.expected, retire.index);
}

ErrorCode ReadInto(CFChunkFile *file, void *buffer, uint32_t length) {
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  const ErrorCode at = VFGetPosition(file->file);
  if (at < 0) return at;
  if (uint64_t(at) + length > uint64_t(size)) return CF_ERR_DAMAGED;
  return VFReadChecked(file->file, buffer, int32_t(length), FA_FROM_CURRENT, 0);
}

// Loads the map named by the first header; anything unsound reads as no map.
ErrorCode LoadMap(CFChunkFile *file, uint32_t position) {
  if (position == 0) return 0;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  CFChunkHeader header;
  ErrorCode error = 0;
  const Read r = ReadHeader(file, position, &header, &error);
  if (r == Read::Failed) return error;
  if (r != Read::Whole || header.type != CF_TYPE_MAP || header.id != CF_ANY) return 0;
  const uint64_t slot = header.length;
  const uint64_t count = header.word3;
  if (slot > uint64_t(kMaxPosition) || count * 16 > slot || position + 16 + slot > uint64_t(size)) return 0;
  if (BUFInit(&file->map, int32_t(slot), BUF_DEFAULT_STEP) != 0) return CF_ERR_NO_MEMORY;
  ErrorCode e = 0;
  if (slot > 0) {
    void *at = BUFLock(&file->map, 0);
    e = at == nullptr ? ErrorCode(CF_ERR_LOCK)
                      : VFReadChecked(file->file, at, int32_t(slot), FA_FROM_START, int32_t(position + 16));
    BUFUnlock(&file->map);
  }
  if (e == 0) e = BUFSetLength(&file->map, int32_t(count * 16));
  if (e < 0) {
    BUFDispose(&file->map);
    return e == NV3_ERR_OS_END_OF_FILE ? 0 : e; // a slot cut short: no map
  }
  file->mapSlotSize = int32_t(slot);
  file->mapPosition = position;
  file->mapCount = int32_t(count);
  return 0;
}

} // namespace

// --- Creation and opening ---

ErrorCode CFCreateEx(const VFVolume *volume, const FAFileSpec *spec, uint32_t creator, uint32_t fileType,
                     uint32_t options, int32_t entries) {
  if (entries < 1) entries = CF_DEFAULT_ENTRIES;
  if (entries > CF_MAX_ENTRIES) return CF_ERR_BAD_ARGUMENT;
  if (options & CF_CREATE_REPLACE) VFDeleteFile(volume, spec);
  if (ErrorCode e = VFCreateFile(volume, spec, creator, fileType)) return e;
  CFChunkFile file;
  std::memset(&file, 0, sizeof file);
  file.file = VFOpenFile(volume, spec, 3);
  if (file.file == nullptr) {
    const ErrorCode e = VFGetError(nullptr, volume != nullptr && volume->container ? uint32_t(VF_ERROR_CONTAINER) : 0u);
    return e < 0 ? e : ErrorCode(CF_ERR_BAD_ARGUMENT);
  }
  ErrorCode e = 0;
  if (options & CF_CREATE_NO_MAP) {
    e = CFWriteFirstHeader(&file, 0, 0);
  } else {
    const int32_t slot = entries * 16;
    e = BUFInit(&file.map, slot, slot);
    if (e == 0) {
      file.mapSlotSize = slot;
      file.mapPosition = CF_HEADER_SIZE;
      e = CFWriteMapAt(&file, CF_HEADER_SIZE, 0);
      BUFDispose(&file.map);
    }
  }
  if (e == 0) e = VFFlush(file.file);
  const ErrorCode closed = VFCloseFile(file.file);
  return e != 0 ? e : closed;
}

ErrorCode CFCreate(const FAFileSpec *spec, uint32_t creator, uint32_t fileType, uint32_t options) {
  return CFCreateEx(nullptr, spec, creator, fileType, options, CF_DEFAULT_ENTRIES);
}

ErrorCode CFCreateInVolume(const VFVolume *volume, const FAFileSpec *spec, uint32_t creator, uint32_t fileType,
                           uint32_t options) {
  return CFCreateEx(volume, spec, creator, fileType, options, CF_DEFAULT_ENTRIES);
}

ErrorCode CFOpenEx(CFChunkFile *file, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode, uint32_t,
                   uint32_t) {
  if (file == nullptr) return CF_ERR_BAD_ARGUMENT;
  std::memset(file, 0, sizeof *file);
  file->file = VFOpenFile(volume, spec, mode & 0xFFFF);
  if (file->file == nullptr) {
    const ErrorCode e = VFGetError(nullptr, volume != nullptr && volume->container ? uint32_t(VF_ERROR_CONTAINER) : 0u);
    return e < 0 ? e : ErrorCode(CF_ERR_BAD_ARGUMENT);
  }
  file->tag = CF_RECORD_TAG;
  file->mode = mode;
  uint8_t raw[CF_HEADER_SIZE];
  ErrorCode e = VFReadChecked(file->file, raw, CF_HEADER_SIZE, FA_FROM_START, 0);
  if (e == NV3_ERR_OS_END_OF_FILE) e = CF_ERR_BAD_ARGUMENT;
  if (e == 0 && (mode & CF_MODE_DETECT_ORDER)) {
    file->mode &= ~(CF_MODE_SWAP | CF_MODE_NATIVE_ORDER);
    if (BIOGetLE32(raw) == CF_TYPE_FIRST)
      file->mode |= CF_MODE_NATIVE_ORDER;
    else if (BIOGetBE32(raw) == CF_TYPE_FIRST)
      file->mode |= CF_MODE_SWAP;
  }
  CFChunkHeader first;
  if (e == 0) {
    Decode(file, raw, &first);
    if (first.type != CF_TYPE_FIRST) e = CF_ERR_BAD_ARGUMENT;
  }
  if (e == 0) e = LoadMap(file, first.word3);
  if (e == 0) {
    const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, 0);
    if (at < 0) e = at;
  }
  if (e != 0) {
    BUFDispose(&file->map);
    VFCloseFile(file->file);
    std::memset(file, 0, sizeof *file);
  }
  return e;
}

ErrorCode CFOpen(CFChunkFile *file, const FAFileSpec *spec, uint32_t mode) {
  return CFOpenEx(file, nullptr, spec, mode, 0, 0);
}

ErrorCode CFOpenInVolume(CFChunkFile *file, const VFVolume *volume, const FAFileSpec *spec, uint32_t mode) {
  return CFOpenEx(file, volume, spec, mode, 0, 0);
}

ErrorCode CFClose(CFChunkFile *file) {
  if (!Open(file)) return CF_ERR_BAD_ARGUMENT;
  ErrorCode e = 0;
  if (HasMap(file)) {
    if (file->mode & CF_MODE_MAP_CHANGED) e = CFWriteMap(file);
    BUFDispose(&file->map);
  }
  const ErrorCode closed = VFCloseFile(file->file);
  std::memset(file, 0, sizeof *file);
  return e != 0 ? e : closed;
}

ErrorCode CFDispose(CFChunkFile *file) { return CFClose(file); }

// --- Finding and reading ---

ErrorCode CFFindChunk(CFChunkFile *file, CFChunkHeader *header, uint32_t flags) {
  if (!Open(file) || header == nullptr) return CF_ERR_BAD_ARGUMENT;
  const uint32_t type = header->type, id = header->id;
  int64_t position;
  if (flags & CF_FIND_MAP) {
    CFMapEntry entry;
    CFChunkHeader there;
    for (int32_t from = 0;;) {
      const int32_t index = FindFrom(file, from, type, id, -1, &entry);
      if (index == 0) break;
      if (EntryHolds(file, entry, &there)) {
        *header = there;
        const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(entry.position + CF_HEADER_SIZE));
        return at < 0 ? at : 0;
      }
      from = index;
    }
    position = 0;
  } else {
    position = VFGetPosition(file->file);
    if (position < 0) return ErrorCode(position);
  }
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  uint64_t at = 0;
  CFChunkHeader there;
  ErrorCode error = 0;
  const Read r =
      Scan(file, uint64_t(position), uint64_t(size), type, id, false, flags == CF_FIND_HERE, &at, &there, &error);
  if (r == Read::Failed) return error;
  if (r != Read::Whole) return CF_ERR_NOT_FOUND;
  *header = there;
  return 0; // the read left the position on the data
}

ErrorCode CFReadData(CFChunkFile *file, void *buffer, int32_t n, int32_t *count) {
  if (count != nullptr) *count = 0;
  if (!Open(file) || n < 0) return CF_ERR_BAD_ARGUMENT;
  const int32_t done = VFRead(file->file, buffer, n, FA_FROM_CURRENT, 0);
  if (done < 0) return done;
  if (count != nullptr) *count = done;
  return done == n ? 0 : VFGetError(file->file, 0);
}

ErrorCode CFReadToHandle(CFChunkFile *file, uint32_t length, MemHandle *handle) {
  if (handle == nullptr) return CF_ERR_BAD_ARGUMENT;
  *handle = nullptr;
  if (!Open(file)) return CF_ERR_BAD_ARGUMENT;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  const ErrorCode at = VFGetPosition(file->file);
  if (at < 0) return at;
  if (uint64_t(at) + length > uint64_t(size)) return CF_ERR_DAMAGED;
  MemHandle h = MMNewHandle(int32_t(length));
  if (h == nullptr) return CF_ERR_NO_MEMORY;
  void *p = MMLockHandle(h);
  ErrorCode e = length == 0 ? 0 : VFReadChecked(file->file, p, int32_t(length), FA_FROM_CURRENT, 0);
  MMUnlockHandle(h);
  if (e != 0) {
    MMDisposeHandle(h);
    return e;
  }
  *handle = h;
  return 0;
}

ErrorCode CFReadChunkHandle(CFChunkFile *file, CFChunkHeader *header, uint32_t flags, MemHandle *handle) {
  if (handle != nullptr) *handle = nullptr;
  if (ErrorCode e = CFFindChunk(file, header, flags)) return e;
  return CFReadToHandle(file, header->length, handle);
}

ErrorCode CFGetChunk(CFChunkFile *file, uint32_t type, uint32_t id, MemHandle *handle, int32_t *size) {
  CFChunkHeader header = {type, id, 0, 0};
  const ErrorCode e = CFReadChunkHandle(file, &header, CF_FIND_MAP, handle);
  if (e == 0 && size != nullptr) *size = int32_t(header.length);
  return e;
}

ErrorCode CFGetChunkData(CFChunkFile *file, uint32_t type, uint32_t id, void *buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return CF_ERR_BAD_ARGUMENT;
  MemHandle h = nullptr;
  int32_t length = 0;
  if (ErrorCode e = CFGetChunk(file, type, id, &h, &length)) return e;
  std::memcpy(buffer, MMLockHandle(h), size_t(length < size ? length : size));
  MMDisposeHandle(h);
  return 0;
}

ErrorCode CFReadChunkToBuffer(CFChunkFile *file, CFChunkHeader *header, uint32_t flags, GrowBuffer *buffer,
                              int32_t append, int32_t *size) {
  if (buffer == nullptr || header == nullptr) return CF_ERR_BAD_ARGUMENT;
  if (!append)
    if (ErrorCode e = BUFSetLength(buffer, 0); e < 0) return e;
  if (ErrorCode e = CFFindChunk(file, header, flags)) return e;
  if (size != nullptr) *size = int32_t(header->length);
  const ErrorCode fileSize = FileSize(file);
  if (fileSize < 0) return fileSize;
  const ErrorCode at = VFGetPosition(file->file);
  if (at < 0) return at;
  if (uint64_t(at) + header->length > uint64_t(fileSize)) return CF_ERR_DAMAGED;
  const ErrorCode offset = BUFAppend(buffer, nullptr, int32_t(header->length));
  if (offset < 0) return offset;
  if (header->length == 0) return 0;
  void *p = BUFLock(buffer, offset);
  const ErrorCode e = VFReadChecked(file->file, p, int32_t(header->length), FA_FROM_CURRENT, 0);
  BUFUnlock(buffer);
  if (e != 0) BUFSetLength(buffer, offset);
  return e;
}

ErrorCode CFGetChunkToBuffer(CFChunkFile *file, uint32_t type, uint32_t id, GrowBuffer *buffer, int32_t append,
                             int32_t *size) {
  CFChunkHeader header = {type, id, 0, 0};
  return CFReadChunkToBuffer(file, &header, CF_FIND_MAP, buffer, append, size);
}

void CFIterInit(CFIterator *iterator, uint32_t type, uint32_t id) {
  std::memset(iterator, 0, sizeof *iterator);
  iterator->type = type;
  iterator->id = id;
}

ErrorCode CFIterNext(CFChunkFile *file, CFIterator *iterator) {
  if (!Open(file) || iterator == nullptr) return CF_ERR_BAD_ARGUMENT;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  while (iterator->position != CF_ANY) {
    const uint64_t next = uint64_t(iterator->position) + iterator->step;
    if (next > uint64_t(size)) return CF_ERR_DAMAGED; // the last length passed the end
    ErrorCode error = 0;
    const Read r = ReadHeader(file, next, &iterator->header, &error);
    if (r == Read::Failed) return error;
    if (r != Read::Whole) {
      iterator->position = CF_ANY;
      return 1;
    }
    iterator->position = uint32_t(next);
    const uint64_t step = Following(next, iterator->header) - next; // at least 16
    iterator->step = step > UINT32_MAX ? UINT32_MAX : uint32_t(step);
    if (Matches(iterator->type, iterator->header.type) && Matches(iterator->id, iterator->header.id)) return 0;
  }
  return 1;
}

ErrorCode CFForEachChunk(CFChunkFile *file, const CFChunkHeader *query, CFChunkProc proc, uintptr_t user) {
  if (!Open(file) || query == nullptr || proc == nullptr) return CF_ERR_BAD_ARGUMENT;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  uint64_t position = 0;
  for (;;) {
    if (position > uint64_t(size)) return CF_ERR_DAMAGED;
    CFChunkHeader header;
    ErrorCode error = 0;
    const Read r = ReadHeader(file, position, &header, &error);
    if (r == Read::Failed) return error;
    if (r != Read::Whole) return 0;
    const int32_t data = int32_t(position + CF_HEADER_SIZE);
    if (Matches(query->type, header.type) && Matches(query->id, header.id)) {
      const CFChunkHeader copy = header;
      const ErrorCode e = proc(file, &copy, uint32_t(position), user);
      if (e < 0) return e;
    }
    const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, data);
    if (at < 0) return at;
    position = Following(position, header);
  }
}

// --- Writing ---

ErrorCode CFWriteChunk(CFChunkFile *file, uint32_t type, uint32_t id, uint32_t word3, const void *data,
                       uint32_t length) {
  if (!Open(file) || (data == nullptr && length > 0) || length > uint32_t(kMaxPosition)) return CF_ERR_BAD_ARGUMENT;
  const CFChunkHeader header = {type, id, word3, length};
  Retire retire;
  uint32_t position = 0;
  bool over = false, same = false;
  if (ErrorCode e = Place(file, header, &retire, &position, &over, &same, false)) return e;
  if (over) {
    if (ErrorCode e = WriteOver(file, header, data, position, same)) return e;
  } else {
    if (ErrorCode e = WriteHeader(file, header, FA_FROM_START, int32_t(position))) return e;
    if (length > 0)
      if (ErrorCode e = VFWriteChecked(file->file, data, int32_t(length), FA_FROM_CURRENT, 0)) return e;
  }
  return FinishRetire(file, retire);
}

ErrorCode CFWriteChunkHeader(CFChunkFile *file, const CFChunkHeader *header) {
  if (!Open(file) || header == nullptr) return CF_ERR_BAD_ARGUMENT;
  Retire retire;
  uint32_t position = 0;
  if (ErrorCode e = Place(file, *header, &retire, &position)) return e;
  if (ErrorCode e = WriteHeader(file, *header, FA_FROM_START, int32_t(position))) return e;
  if (ErrorCode e = FinishRetire(file, retire)) return e;
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(position + CF_HEADER_SIZE));
  return at < 0 ? at : 0;
}

ErrorCode CFWriteChunkData(CFChunkFile *file, const void *data, int32_t n) {
  if (!Open(file) || n < 0 || (data == nullptr && n > 0)) return CF_ERR_BAD_ARGUMENT;
  if (n == 0) return 0;
  return VFWriteChecked(file->file, data, n, FA_FROM_CURRENT, 0);
}

ErrorCode CFWriteChunkBlock(CFChunkFile *file, CFChunkHeader *block, uint32_t flags) {
  if (!Open(file) || block == nullptr || block->length > uint32_t(kMaxPosition) - CF_HEADER_SIZE)
    return CF_ERR_BAD_ARGUMENT;
  const CFChunkHeader header = *block;
  Retire retire;
  uint32_t position = 0;
  bool over = false, same = false;
  if (ErrorCode e = Place(file, header, &retire, &position, &over, &same)) return e;
  if (over && flags != 1) {
    if (ErrorCode e = WriteOver(file, header, block + 1, position, same)) return e;
    return FinishRetire(file, retire);
  }
  Encode(file, header, reinterpret_cast<uint8_t *>(block));
  const int32_t n = flags == 1 ? CF_HEADER_SIZE : int32_t(CF_HEADER_SIZE + header.length);
  const ErrorCode e = VFWriteChecked(file->file, block, n, FA_FROM_START, int32_t(position));
  *block = header;
  if (e != 0) return e;
  return FinishRetire(file, retire);
}

ErrorCode CFPutChunk(CFChunkFile *file, uint32_t type, uint32_t id, const void *data, uint32_t length) {
  if (!Open(file) || length > uint32_t(kMaxPosition) - CF_HEADER_SIZE || (data == nullptr && length > 0))
    return CF_ERR_BAD_ARGUMENT;
  MemPtr block = MMNewPtr(int32_t(CF_HEADER_SIZE + length));
  if (block == nullptr) return -1;
  auto *header = static_cast<CFChunkHeader *>(static_cast<void *>(block));
  *header = {type, id, 0, length};
  if (length > 0) std::memcpy(static_cast<uint8_t *>(static_cast<void *>(block)) + CF_HEADER_SIZE, data, length);
  const ErrorCode e = CFWriteChunkBlock(file, header, 0);
  MMDisposePtr(block);
  return e;
}

ErrorCode CFUpdateChunk(CFChunkFile *file, CFChunkHeader *header, const void *data, uint32_t size) {
  if (!Open(file) || header == nullptr || data == nullptr) return CF_ERR_BAD_ARGUMENT;
  if (ErrorCode e = CFFindChunk(file, header, CF_FIND_MAP)) return e;
  if (size < header->length) return CF_ERR_BAD_ARGUMENT;
  if (header->length > 0)
    if (ErrorCode e = VFWriteChecked(file->file, data, int32_t(header->length), FA_FROM_CURRENT, 0)) return e;
  return VFFlush(file->file);
}

ErrorCode CFDeleteChunk(CFChunkFile *file, uint32_t type, uint32_t id) {
  if (!Open(file) || Reserved(type)) return CF_ERR_BAD_ARGUMENT;
  if (ErrorCode e = Walk(file)) return e;
  if (!HasMap(file)) {
    uint64_t at = 0;
    CFChunkHeader there;
    ErrorCode error = 0;
    const Read r = Scan(file, 0, file->logicalEnd, type, id, true, false, &at, &there, &error);
    if (r == Read::Failed) return error;
    if (r != Read::Whole) return CF_ERR_NOT_FOUND;
    const CFChunkHeader expected = {there.type, there.id, 0, 0};
    return CFMarkDeleted(file, uint32_t(at), &expected, 0);
  }
  CFMapEntry entry;
  const int32_t index = FindFrom(file, 0, type, id, -1, &entry);
  if (index == 0) return CF_ERR_NOT_FOUND;
  const CFChunkHeader expected = {entry.type, entry.id, 0, 0};
  return CFMarkDeleted(file, entry.position, &expected, index);
}

namespace {

struct CopyState {
  CFChunkFile *destination;
  MemHandle buffer;
  CFCopyCallback callback;
};

ErrorCode CFCopyChunkProc(CFChunkFile *source, const CFChunkHeader *header, uint32_t, uintptr_t user) {
  auto *state = reinterpret_cast<CopyState *>(user);
  if (Reserved(header->type)) return 0;
  if (state->callback != nullptr && state->callback(0, header) != 0) return 0;
  if (header->length > uint32_t(MMGetHandleSize(state->buffer))) {
    if (header->length > uint32_t(kMaxPosition)) return CF_ERR_DAMAGED;
    const ErrorCode size = FileSize(source);
    if (size < 0) return size;
    if (header->length > uint32_t(size)) return CF_ERR_DAMAGED; // never allocate beyond the file
    if (MMSetHandleSize(state->buffer, int32_t(header->length)) != 0) return CF_ERR_NO_MEMORY;
  }
  void *p = MMLockHandle(state->buffer);
  ErrorCode e = header->length == 0 ? 0 : ReadInto(source, p, header->length);
  if (e == 0) e = CFWriteChunk(state->destination, header->type, header->id, header->word3, p, header->length);
  MMUnlockHandle(state->buffer);
  if (e == 0 && state->callback != nullptr) state->callback(1, header);
  return e;
}

} // namespace

ErrorCode CFCopy(const FAFileSpec *destination, const FAFileSpec *source, CFCopyCallback callback) {
  CFChunkFile from, to;
  ErrorCode e = CFOpen(&from, source, 3);
  if (e != 0) return e;
  e = CFOpen(&to, destination, 3);
  if (e != 0) {
    CFClose(&from);
    return e;
  }
  CopyState state = {&to, MMNewHandle(4096), callback};
  if (state.buffer == nullptr) e = CF_ERR_NO_MEMORY;
  if (e == 0) {
    const CFChunkHeader all = {CF_ANY, CF_ANY, 0, 0};
    e = CFForEachChunk(&from, &all, CFCopyChunkProc, reinterpret_cast<uintptr_t>(&state));
  }
  const ErrorCode closedFrom = CFClose(&from);
  if (state.buffer != nullptr) MMDisposeHandle(state.buffer);
  const ErrorCode closedTo = CFClose(&to);
  if (e == 0) e = closedFrom;
  if (e == 0) e = closedTo;
  return e;
}

ErrorCode CFOpenPrefsFile(CFChunkFile *file, const char *name, FAFileSpec folder, CFPrefsInit init, uint32_t creator,
                          uintptr_t user, int32_t folderFlags) {
  if (file == nullptr || name == nullptr) return CF_ERR_BAD_ARGUMENT;
  FAFileSpec spec;
  ErrorCode e = FASetFileSpec(&spec, &folder, FA_PART_NAME, 0, nullptr, name);
  if (e == 0 && CFOpen(file, &spec, 3) == 0) return 0;
  e = FAGetSpecialFolder(folderFlags | 0x400, &spec);
  if (e == 0) e = FASetFileSpec(&spec, nullptr, FA_PART_NAME, 0, nullptr, name);
  if (e != 0) return e;
  e = CFOpen(file, &spec, 3);
  if (e != NV3_ERR_OS_FILE_NOT_FOUND) return e;
  e = CFCreate(&spec, creator, CF_TYPE_PREFS, CF_CREATE_REPLACE);
  if (e == 0) e = CFOpen(file, &spec, 3);
  if (e == 0 && init != nullptr) e = init(1, file, user);
  return e;
}

// --- The map and the placement ---

ErrorCode CFAllocChunk(CFChunkFile *file, const CFChunkHeader *header) {
  if (!Open(file) || header == nullptr) return CF_ERR_BAD_ARGUMENT;
  Retire retire;
  uint32_t position = 0;
  if (ErrorCode e = Place(file, *header, &retire, &position)) return e;
  if (ErrorCode e = FinishRetire(file, retire)) return e;
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(position));
  return at < 0 ? at : 0;
}

ErrorCode CFMarkDeleted(CFChunkFile *file, uint32_t position, const CFChunkHeader *expected, int32_t mapIndex) {
  if (!Open(file)) return CF_ERR_BAD_ARGUMENT;
  CFChunkHeader header;
  ErrorCode error = 0;
  const Read r = ReadHeader(file, position, &header, &error);
  if (r == Read::Failed) return error;
  if (r != Read::Whole) return NV3_ERR_OS_END_OF_FILE;
  if (expected != nullptr && (expected->type != header.type || expected->id != header.id)) return CF_ERR_BAD_ARGUMENT;
  header.word3 = header.type;
  header.type = CF_TYPE_DELETED;
  if (ErrorCode e = WriteHeader(file, header, FA_FROM_START, int32_t(position))) return e;
  if (mapIndex >= 1) {
    CFMapEntry entry;
    if (ErrorCode e = CFMapGetEntry(file, mapIndex, &entry)) return e;
    entry.type = CF_TYPE_DELETED;
    return CFMapSetEntry(file, mapIndex, &entry);
  }
  return 0;
}

ErrorCode CFMapFind(CFChunkFile *file, CFMapEntry *entry, int32_t length) {
  if (!Open(file) || entry == nullptr) return CF_ERR_BAD_ARGUMENT;
  return FindFrom(file, 0, entry->type, entry->id, length, entry);
}

ErrorCode CFMapGetEntry(CFChunkFile *file, int32_t index, CFMapEntry *entry) {
  if (!Open(file) || entry == nullptr) return CF_ERR_BAD_ARGUMENT;
  if (!HasMap(file)) return CF_ERR_NOT_FOUND;
  if (index < 1 || index > file->mapCount) return CF_ERR_BAD_ARGUMENT;
  const auto *map = static_cast<const uint8_t *>(BUFLock(&file->map, 0));
  if (map == nullptr) return CF_ERR_LOCK;
  *entry = EntryAt(file, map, index - 1);
  BUFUnlock(&file->map);
  return 0;
}

ErrorCode CFMapSetEntry(CFChunkFile *file, int32_t index, const CFMapEntry *entry) {
  if (!Open(file) || entry == nullptr) return CF_ERR_BAD_ARGUMENT;
  if (!HasMap(file)) return CF_ERR_NOT_FOUND;
  if (index < 1 || index > file->mapCount) return CF_ERR_BAD_ARGUMENT;
  auto *map = static_cast<uint8_t *>(BUFLock(&file->map, 0));
  if (map == nullptr) return CF_ERR_LOCK;
  PutEntry(file, map + (index - 1) * 16, *entry);
  BUFUnlock(&file->map);
  file->mode |= CF_MODE_MAP_CHANGED;
  return 0;
}

ErrorCode CFMapInsert(CFChunkFile *file, int32_t index, const CFMapEntry *entry) {
  if (!Open(file) || entry == nullptr) return CF_ERR_BAD_ARGUMENT;
  if (!HasMap(file)) return CF_ERR_NOT_FOUND;
  if (index == -1) index = file->mapCount;
  if (index < 0 || index > file->mapCount) return CF_ERR_BAD_ARGUMENT;
  uint8_t raw[16];
  PutEntry(file, raw, *entry);
  if (ErrorCode e = BUFInsert(&file->map, index * 16, raw, 16); e < 0) return e;
  ++file->mapCount;
  file->mode |= CF_MODE_MAP_CHANGED;
  return 0;
}

ErrorCode CFWriteMapAt(CFChunkFile *file, uint32_t position, uint32_t flags) {
  if (!HasMap(file) || position > uint32_t(kMaxPosition)) return CF_ERR_BAD_ARGUMENT;
  const int32_t capacity = BUFGetCapacity(&file->map);
  const int32_t used = BUFGetLength(&file->map);
  if (capacity < 0 || used < 0) return CF_ERR_LOCK;
  // The map header and the whole slot go out in one write, the unused tail
  // as zeros.
  std::vector<uint8_t> chunk(size_t(CF_HEADER_SIZE + capacity), 0);
  Encode(file, {CF_TYPE_MAP, CF_ANY, uint32_t(file->mapCount), uint32_t(capacity)}, chunk.data());
  if (used > 0) {
    const void *map = BUFLock(&file->map, 0);
    if (map == nullptr) return CF_ERR_LOCK;
    std::memcpy(chunk.data() + CF_HEADER_SIZE, map, size_t(used));
    BUFUnlock(&file->map);
  }
  ErrorCode e = VFWriteChecked(file->file, chunk.data(), int32_t(chunk.size()), FA_FROM_START, int32_t(position));
  if (e == 0 && (flags & 1)) e = VFFlush(file->file);
  if (e == 0) e = CFWriteFirstHeader(file, position, 0);
  return e;
}

ErrorCode CFWriteMap(CFChunkFile *file) {
  if (!Open(file) || !HasMap(file)) return CF_ERR_BAD_ARGUMENT;
  const int32_t capacity = BUFGetCapacity(&file->map);
  if (capacity < 0) return capacity;
  if (capacity <= file->mapSlotSize) {
    ErrorCode e = CFWriteMapAt(file, file->mapPosition, 0);
    if (e == 0) e = VFFlush(file->file);
    if (e == 0) file->mode &= ~CF_MODE_MAP_CHANGED;
    return e;
  }
  // Invariant 5: new map, flush, first header, flush, then the old map goes.
  if (ErrorCode e = Walk(file)) return e;
  const uint32_t old = file->mapPosition;
  const uint64_t end = uint64_t(file->logicalEnd) + CF_HEADER_SIZE + uint32_t(capacity);
  if (end > uint64_t(kMaxPosition)) return CF_ERR_DAMAGED;
  const uint32_t position = file->logicalEnd;
  ErrorCode e = CFWriteMapAt(file, position, 1);
  if (e == 0) e = VFFlush(file->file);
  if (e != 0) return e;
  file->logicalEnd = uint32_t(end);
  file->mapPosition = position;
  file->mapSlotSize = capacity;
  e = CFMarkDeleted(file, old, nullptr, 0);
  if (e == 0) e = VFFlush(file->file);
  if (e == 0) file->mode &= ~CF_MODE_MAP_CHANGED;
  return e;
}

ErrorCode CFReadFirstHeader(CFChunkFile *file, uint32_t *mapPosition) {
  if (!Open(file) || mapPosition == nullptr) return CF_ERR_BAD_ARGUMENT;
  uint8_t raw[CF_HEADER_SIZE];
  if (ErrorCode e = VFReadChecked(file->file, raw, CF_HEADER_SIZE, FA_FROM_START, 0)) return e;
  CFChunkHeader header;
  Decode(file, raw, &header);
  *mapPosition = header.type == CF_TYPE_FIRST ? header.word3 : CF_ANY;
  return 0;
}

ErrorCode CFWriteFirstHeader(CFChunkFile *file, uint32_t mapPosition, uint32_t word3) {
  if (file == nullptr || file->file == nullptr) return CF_ERR_BAD_ARGUMENT;
  return WriteHeader(file, {CF_TYPE_FIRST, CF_ANY, mapPosition, word3}, FA_FROM_START, 0);
}

ErrorCode CFReadHeaderAt(CFChunkFile *file, void *buffer, uint32_t position) {
  if (!Open(file) || buffer == nullptr || position > uint32_t(kMaxPosition)) return CF_ERR_BAD_ARGUMENT;
  return VFReadChecked(file->file, buffer, CF_HEADER_SIZE, FA_FROM_START, int32_t(position));
}

ErrorCode CFWriteHeaderAt(CFChunkFile *file, const CFChunkHeader *header, int32_t absolute, uint32_t position) {
  if (!Open(file) || header == nullptr || position > uint32_t(kMaxPosition)) return CF_ERR_BAD_ARGUMENT;
  return absolute ? WriteHeader(file, *header, FA_FROM_START, int32_t(position))
                  : WriteHeader(file, *header, FA_FROM_CURRENT, 0);
}
