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

// --- Rooms whose state changed since the last flush (invariant 4) ---

// One room as the record keeps it, in native words: where its header lies,
// the type and id of the copy it held, and what became of it.
struct Retired {
  uint32_t position;
  uint32_t type;
  uint32_t id;
  uint32_t state;
};

enum : uint32_t {
  kRetired = 1, // a replaced copy, live on the disk until the next commit marks it
  kMarked = 2,  // marked deleted on the disk since the last flush
};

int32_t RetiredCount(const CFChunkFile *file) {
  if (!BUFIsValid(&file->retired)) return 0;
  const ErrorCode length = BUFGetLength(&file->retired);
  return length > 0 ? length / int32_t(sizeof(Retired)) : 0;
}

// The state of the room at `position`: 0 when the record keeps none.
uint32_t RetiredState(CFChunkFile *file, uint32_t position) {
  const int32_t n = RetiredCount(file);
  if (n == 0) return 0;
  const auto *rooms = static_cast<const Retired *>(BUFLock(&file->retired, 0));
  if (rooms == nullptr) return 0;
  uint32_t state = 0;
  for (int32_t i = 0; i < n; ++i)
    if (rooms[i].position == position) {
      state = rooms[i].state;
      break;
    }
  BUFUnlock(&file->retired);
  return state;
}

// Gives the room at `position` that state (0 forgets it). General 2 when
// the record cannot grow.
ErrorCode SetRetired(CFChunkFile *file, uint32_t position, uint32_t type, uint32_t id, uint32_t state) {
  const int32_t n = RetiredCount(file);
  if (n > 0) {
    auto *rooms = static_cast<Retired *>(BUFLock(&file->retired, 0));
    if (rooms == nullptr) return NV3_ERR_GEN_NOT_MADE; // the map cannot be locked
    int32_t i = 0;
    while (i < n && rooms[i].position != position)
      ++i;
    if (i < n) {
      rooms[i] = state != 0 ? Retired{position, type, id, state} : rooms[n - 1];
      BUFUnlock(&file->retired);
      if (state == 0) BUFSetLength(&file->retired, (n - 1) * int32_t(sizeof(Retired)));
      return 0;
    }
    BUFUnlock(&file->retired);
  }
  if (state == 0) return 0;
  if (!BUFIsValid(&file->retired))
    if (ErrorCode e = BUFInit(&file->retired, 0, 16 * int32_t(sizeof(Retired)))) return e;
  const Retired room = {position, type, id, state};
  const ErrorCode at = BUFAppend(&file->retired, &room, int32_t(sizeof room));
  return at < 0 ? at : 0;
}

// Forgets every room in that state.
void ForgetRetired(CFChunkFile *file, uint32_t state) {
  const int32_t n = RetiredCount(file);
  if (n == 0) return;
  auto *rooms = static_cast<Retired *>(BUFLock(&file->retired, 0));
  if (rooms == nullptr) return;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i)
    if (rooms[i].state != state) rooms[kept++] = rooms[i];
  BUFUnlock(&file->retired);
  BUFSetLength(&file->retired, kept * int32_t(sizeof(Retired)));
}

// The first retired copy; false when there is none.
bool NextRetired(CFChunkFile *file, Retired *room) {
  const int32_t n = RetiredCount(file);
  if (n == 0) return false;
  const auto *rooms = static_cast<const Retired *>(BUFLock(&file->retired, 0));
  if (rooms == nullptr) return false;
  bool found = false;
  for (int32_t i = 0; i < n && !found; ++i)
    if (rooms[i].state == kRetired) {
      *room = rooms[i];
      found = true;
    }
  BUFUnlock(&file->retired);
  return found;
}

// --- Headers, writes and flushes ---

// Reads the header at an absolute position. A position beyond what the file
// layer can address reads as the end. A retired copy reads as deleted, as
// it is for the rest of the session, unless `asOnDisk`.
Read ReadHeader(CFChunkFile *file, uint64_t position, CFChunkHeader *header, ErrorCode *error, bool asOnDisk = false) {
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
  if (!asOnDisk && RetiredCount(file) > 0 && RetiredState(file, uint32_t(position)) == kRetired) {
    header->word3 = header->type;
    header->type = CF_TYPE_DELETED;
  }
  return Read::Whole;
}

// Every write of the package: the file then has writes that no flush has
// made last.
ErrorCode WriteAt(CFChunkFile *file, const void *data, int32_t n, int32_t mode, int32_t offset) {
  file->unflushed = 1;
  return VFWriteChecked(file->file, data, n, mode, offset);
}

ErrorCode WriteHeader(CFChunkFile *file, const CFChunkHeader &header, int32_t mode, int32_t offset) {
  uint8_t raw[CF_HEADER_SIZE];
  Encode(file, header, raw);
  return WriteAt(file, raw, CF_HEADER_SIZE, mode, offset);
}

// Every write so far is on the disk, the marks among them: their rooms are
// free to take.
ErrorCode Flush(CFChunkFile *file) {
  if (ErrorCode e = VFFlush(file->file)) return e;
  file->unflushed = 0;
  ForgetRetired(file, kMarked);
  return 0;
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

// Marks the header at `position` deleted (see CFMarkDeleted); its room waits
// for a flush before it is taken again.
ErrorCode MarkAt(CFChunkFile *file, uint32_t position, const CFChunkHeader *expected, int32_t mapIndex) {
  CFChunkHeader header;
  ErrorCode error = 0;
  // A retired copy is marked as the disk holds it.
  const Read r = ReadHeader(file, position, &header, &error, true);
  if (r == Read::Failed) return error;
  if (r != Read::Whole) return NV3_ERR_OS_END_OF_FILE;
  if (expected != nullptr && (expected->type != header.type || expected->id != header.id))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const CFChunkHeader was = header;
  header.word3 = header.type;
  header.type = CF_TYPE_DELETED;
  if (ErrorCode e = WriteHeader(file, header, FA_FROM_START, int32_t(position))) return e;
  if (ErrorCode e = SetRetired(file, position, was.type, was.id, kMarked)) return e;
  if (mapIndex >= 1) {
    CFMapEntry entry;
    if (ErrorCode e = CFMapGetEntry(file, mapIndex, &entry)) return e;
    entry.type = CF_TYPE_DELETED;
    return CFMapSetEntry(file, mapIndex, &entry);
  }
  return 0;
}

// Flushes what was written, then marks the retired copies deleted: their
// successors are on the disk now (invariant 4). The marks wait for the
// caller's next flush.
ErrorCode Settle(CFChunkFile *file) {
  if (file->unflushed)
    if (ErrorCode e = Flush(file)) return e;
  Retired room;
  while (NextRetired(file, &room)) {
    const CFChunkHeader expected = {room.type, room.id, 0, 0};
    const ErrorCode e = MarkAt(file, room.position, &expected, 0);
    if (e == NV3_ERR_GEN_BAD_ARGUMENT) {
      // The header there is no longer the copy retired (the file changed
      // beneath the session): it stays as it is.
      if (ErrorCode f = SetRetired(file, room.position, 0, 0, 0)) return f;
    } else if (e != 0) {
      return e;
    }
  }
  return 0;
}

// A commit: every write so far, the retired copies' marks and a changed
// map after them on the disk (invariant 5), so that what the map vouches
// for is what was committed.
ErrorCode Commit(CFChunkFile *file) {
  if (HasMap(file) && (file->mode & CF_MODE_MAP_CHANGED)) return CFWriteMap(file);
  if (ErrorCode e = Settle(file)) return e;
  return file->unflushed ? Flush(file) : 0;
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

// A header of zeros: no writer makes an empty chunk of type and id 0, but a
// power cut leaves one where it lost the sector of an appended header.
bool Blank(const CFChunkHeader &header) {
  return header.type == 0 && header.id == 0 && header.word3 == 0 && header.length == 0;
}

// A run's end that reaches far beyond the file's end: no chunk cut short.
bool FarBeyond(uint64_t end, int32_t size) {
  return end > uint64_t(kMaxPosition) || end > uint64_t(size) + kMaxTornGap;
}

// The end of what the loaded map vouches for: its own chunk and every chunk
// its entries name, all on the disk before the map was written (invariant
// 5). Without a map only the first header is vouched for.
uint64_t VouchedEnd(CFChunkFile *file) {
  if (!HasMap(file)) return CF_HEADER_SIZE;
  uint64_t end = uint64_t(file->mapPosition) + CF_HEADER_SIZE + uint32_t(file->mapSlotSize);
  if (file->mapCount == 0) return end;
  const auto *map = static_cast<const uint8_t *>(BUFLock(&file->map, 0));
  if (map == nullptr) return end;
  for (int32_t i = 0; i < file->mapCount; ++i) {
    const CFMapEntry entry = EntryAt(file, map, i);
    end = std::max(end, uint64_t(entry.position) + CF_HEADER_SIZE + entry.length);
  }
  BUFUnlock(&file->map);
  return end;
}

// The live copies that are not to stay, of each type and id that has
// several: all but the first in a file with a map, whose writer keeps a
// replaced copy live until its successor is on the disk (invariant 4); all
// but the last without one, whose older writers appended every rewrite and
// marked nothing, and whose new copies get their type only once they are on
// the disk.
std::vector<size_t> ExtraCopies(const std::vector<Seen> &seen, bool keepFirst) {
  std::vector<size_t> live;
  for (size_t i = 0; i < seen.size(); ++i)
    if (!Reserved(seen[i].header.type)) live.push_back(i);
  std::sort(live.begin(), live.end(), [&seen](size_t a, size_t b) {
    const CFChunkHeader &x = seen[a].header, &y = seen[b].header;
    if (x.type != y.type) return x.type < y.type;
    if (x.id != y.id) return x.id < y.id;
    return seen[a].position < seen[b].position;
  });
  std::vector<size_t> extra;
  for (size_t k = 0; k < live.size();) {
    size_t j = k + 1;
    while (j < live.size() && seen[live[j]].header.type == seen[live[k]].header.type &&
           seen[live[j]].header.id == seen[live[k]].header.id)
      ++j;
    for (size_t m = k; m < j; ++m)
      if (m != (keepFirst ? k : j - 1)) extra.push_back(live[m]);
    k = j;
  }
  return extra;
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

// The walk's repairs (invariant 3), between flushes: first what the walk
// read goes to the disk, so that nothing is built on writes a crashed
// writer left unflushed; then the marks of the stray maps, of the run's end
// (`tail`, 0 for none) and of the extra copies; last the run's end cut to
// what the file holds, so that it never reads as a shorter live chunk.
ErrorCode Repair(CFChunkFile *file, const std::vector<uint32_t> &strayMaps, uint32_t tail, int32_t size,
                 const std::vector<Seen> &seen, const std::vector<size_t> &extra) {
  if (ErrorCode e = Flush(file)) return e;
  for (uint32_t stray : strayMaps)
    if (ErrorCode e = MarkAt(file, stray, nullptr, 0)) return e;
  if (tail != 0) {
    CFChunkHeader header;
    ErrorCode error = 0;
    const Read r = ReadHeader(file, tail, &header, &error);
    if (r != Read::Whole) return r == Read::Failed ? error : ErrorCode(NV3_ERR_GEN_BAD_ARGUMENT); // a damaged file
    if (header.type != CF_TYPE_DELETED)
      if (ErrorCode e = MarkAt(file, tail, nullptr, 0)) return e;
  }
  for (size_t i : extra)
    if (ErrorCode e = MarkAt(file, seen[i].position, &seen[i].header, 0)) return e;
  if (ErrorCode e = Flush(file)) return e;
  if (tail == 0) return 0;
  uint8_t raw[4];
  Put32(file, raw, uint32_t(size) - tail - CF_HEADER_SIZE);
  if (ErrorCode e = WriteAt(file, raw, 4, FA_FROM_START, int32_t(tail + 12))) return e;
  return Flush(file);
}

// What a survey of the run of headers found (invariant 3).
struct Survey {
  std::vector<Seen> seen; // the headers that have map entries, the run's end retired
  std::vector<uint32_t> strayMaps;
  uint64_t end = 0;  // where the run ends: where appends go
  uint32_t tail = 0; // the header whose chunk ends the run short of the file's end
  bool cut = false;  // that end is what a power cut left (else a chunk cut short)
  bool sawMap = false;
};

// Surveys the run of headers from the first one, reading only. 0;
// NV3_ERR_GEN_BAD_ARGUMENT (see invariant 3); the file's error.
ErrorCode SurveyRun(CFChunkFile *file, int32_t size, Survey *out) {
  const uint64_t vouched = VouchedEnd(file);
  std::vector<Seen> &seen = out->seen;
  uint64_t position = 0;
  uint32_t appended = 0; // the first header past what the map vouches for
  for (;;) {
    CFChunkHeader header;
    ErrorCode error = 0;
    const Read r = ReadHeader(file, position, &header, &error);
    if (r == Read::Failed) return error;
    if (r != Read::Whole) {
      out->end = position; // a torn header is written over
      break;
    }
    // The first header holds no data: any other fourth word is damage.
    if (position == 0 && header.length != 0) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
    const uint64_t next = Following(position, header);
    if (position > 0 && position >= vouched && appended == 0) appended = uint32_t(position);
    // Past what the map vouches for, a header of zeros, or one past the
    // first there whose length reaches far beyond the end, is what a power
    // cut left of the appends since the last commit. A header before it may
    // be torn too (its length cut to what the tear kept, its data then read
    // as headers), so with a map everything appended since the last commit
    // goes; without one the run ends there.
    // A last header whose third word and length are zeros, past what a map
    // vouches for, is a header torn before its length, or an empty chunk
    // no commit made last: it goes alone.
    const bool tornLast = HasMap(file) && appended != 0 && next == uint64_t(size) && header.word3 == 0 &&
                          header.length == 0 && !Reserved(header.type) && !Blank(header);
    if (appended != 0 && (Blank(header) || tornLast || (position > vouched && FarBeyond(next, size)))) {
      out->tail = HasMap(file) && !tornLast ? appended : uint32_t(position);
      out->cut = true;
      while (!seen.empty() && seen.back().position >= out->tail)
        seen.pop_back();
      while (!out->strayMaps.empty() && out->strayMaps.back() >= out->tail)
        out->strayMaps.pop_back();
      if (out->tail != position) {
        const Read t = ReadHeader(file, out->tail, &header, &error);
        if (t != Read::Whole) return t == Read::Failed ? error : ErrorCode(NV3_ERR_GEN_BAD_ARGUMENT); // a damaged file
      }
      header.word3 = header.type == CF_TYPE_DELETED ? header.word3 : header.type;
      header.type = CF_TYPE_DELETED;
      header.length = uint32_t(size) - out->tail - CF_HEADER_SIZE;
      if (Listed(header)) seen.push_back({header, out->tail});
      out->end = uint64_t(size);
      break;
    }
    if (header.type == CF_TYPE_MAP) {
      if (position == file->mapPosition)
        out->sawMap = true;
      else if (header.id == CF_ANY)
        out->strayMaps.push_back(uint32_t(position));
    }
    if (Listed(header)) seen.push_back({header, uint32_t(position)});
    if (next >= uint64_t(size)) {
      out->end = next;
      if (next > uint64_t(size)) {
        // A last chunk whose data the file does not hold whole was cut short
        // before its write came back: no caller was told it is there.
        if (FarBeyond(next, size)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
        out->tail = uint32_t(position);
        if (Listed(header)) {
          CFChunkHeader &cut = seen.back().header;
          cut.word3 = cut.type == CF_TYPE_DELETED ? cut.word3 : cut.type;
          cut.type = CF_TYPE_DELETED;
          cut.length = uint32_t(size) - out->tail - CF_HEADER_SIZE;
        }
        out->end = uint64_t(size);
      }
      break;
    }
    position = next;
  }
  // A map that the run of headers does not reach lies where appends could
  // go: such a file is read, never changed.
  if (HasMap(file) && !out->sawMap) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
  return 0;
}

// How far reads trust the run of headers: not into what a power cut left of
// the appends since the last commit (invariant 3), which the first change
// retires. The file's end otherwise: a chunk cut short is still found, and
// a damaged file's headers are read as they are.
uint64_t RunLimit(CFChunkFile *file, int32_t size) {
  if (file->walked) return uint64_t(size);
  if (file->runEnd == 0) {
    Survey survey;
    const ErrorCode e = SurveyRun(file, size, &survey);
    file->runEnd = uint32_t(e == 0 && survey.cut ? survey.tail : uint32_t(size));
  }
  return file->runEnd;
}

// Invariant 3: walks the headers once before the first change of a session.
ErrorCode Walk(CFChunkFile *file) {
  if (file->walked) return 0;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  Survey survey;
  if (ErrorCode e = SurveyRun(file, size, &survey)) return e;
  std::vector<Seen> &seen = survey.seen;
  std::vector<uint32_t> &strayMaps = survey.strayMaps;
  const uint32_t tail = survey.tail;
  // A map chunk that the first header does not name is what a move of the
  // map left when it stopped at its last writes: the old map not yet
  // marked, or a new one the first header never came to name. Such room is
  // marked deleted, as the move would have done, so that no map chunk but
  // the named one stays.
  if (!HasMap(file)) strayMaps.clear();
  const std::vector<size_t> extra = ExtraCopies(seen, HasMap(file));
  const bool repair = !strayMaps.empty() || tail != 0 || !extra.empty();
  if (repair) {
    if (ErrorCode e = Repair(file, strayMaps, tail, size, seen, extra)) return e;
    for (size_t i : extra) {
      seen[i].header.word3 = seen[i].header.type;
      seen[i].header.type = CF_TYPE_DELETED;
    }
  }
  if (HasMap(file)) {
    // The map agrees when every entry names a header the walk saw and every
    // listed header has its entry.
    bool agrees = int32_t(seen.size()) == file->mapCount;
    const auto *map = static_cast<const uint8_t *>(BUFLock(&file->map, 0));
    if (map == nullptr && file->mapCount > 0) return NV3_ERR_GEN_NOT_MADE; // the map cannot be locked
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
    if (map != nullptr) BUFUnlock(&file->map);
    if (!agrees)
      if (ErrorCode e = Rebuild(file, seen)) return e;
  }
  file->logicalEnd = uint32_t(survey.end);
  file->walked = 1;
  // The repairs flushed what a crashed writer left: the map vouches for it
  // from now on (invariant 5).
  return repair && HasMap(file) ? CFWriteMap(file) : 0;
}

// An old copy to retire once its successor is written (invariant 4).
struct Retire {
  uint32_t position = 0;
  int32_t index = 0;
  CFChunkHeader expected = {};
  bool pending = false;
};

ErrorCode Append(CFChunkFile *file, const CFChunkHeader &header, bool listed, uint32_t *position) {
  const uint64_t end = uint64_t(file->logicalEnd) + CF_HEADER_SIZE + header.length;
  if (end > uint64_t(kMaxPosition)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
  *position = file->logicalEnd;
  file->unvouched = 1;
  if (listed && HasMap(file)) {
    const CFMapEntry entry = {header.type, header.id, *position, header.length};
    if (ErrorCode e = CFMapInsert(file, -1, &entry)) return e;
  }
  file->logicalEnd = uint32_t(end);
  return 0;
}

// How a chunk goes to the place Place chose.
enum class Way {
  Over,     // over its own copy of the same length
  Append,   // at the logical end, live at once
  Shadowed, // under a deleted header with its data, typed once both are on the disk
};

// Where the header goes (see CFAllocChunk) and how the chunk is written
// there. A caller that writes the header ahead of its data (`headerFirst`)
// is never given a shadowed place (invariant 4).
ErrorCode Place(CFChunkFile *file, const CFChunkHeader &header, bool headerFirst, Retire *retire, uint32_t *position,
                Way *way, bool *sameHeader) {
  if (ErrorCode e = Walk(file)) return e;
  *way = Way::Append;
  *sameHeader = false;
  CFChunkHeader there;
  if (!HasMap(file)) {
    // Without a map the headers say where the live chunk of this type and id
    // lies: the same length is written over in place, another length is
    // appended and the old copy retired. The walk keeps the last of two
    // live copies here, so the new one is shadowed until it is on the disk.
    uint64_t at = 0;
    ErrorCode e = 0;
    const Read r = Scan(file, 0, file->logicalEnd, header.type, header.id, true, false, &at, &there, &e);
    if (r == Read::Failed) return e;
    if (r == Read::Whole && there.length == header.length) {
      *position = uint32_t(at);
      *way = Way::Over;
      *sameHeader = there.word3 == header.word3;
      return 0;
    }
    if (r == Read::Whole) {
      *retire = {uint32_t(at), 0, {header.type, header.id, 0, 0}, true};
      if (!headerFirst) *way = Way::Shadowed;
    }
    return Append(file, header, false, position);
  }
  CFMapEntry entry;
  const int32_t index = FindFrom(file, 0, header.type, header.id, -1, &entry);
  if (index > 0 && entry.length == header.length && EntryHolds(file, entry, &there)) {
    *position = entry.position;
    *way = Way::Over;
    *sameHeader = there.word3 == header.word3;
    return 0;
  }
  if (index > 0 && entry.length == header.length) {
    // The walk made the map agree, so this is a header changed under us.
    entry.position = file->logicalEnd;
    if (ErrorCode e = Append(file, header, false, position)) return e;
    return CFMapSetEntry(file, index, &entry);
  }
  if (index > 0) {
    *retire = {entry.position, index, {header.type, header.id, 0, 0}, true};
  } else if (!headerFirst && int32_t(header.length) >= 0) {
    // A deleted chunk of exactly this length, read back first; room deleted
    // before the session rather than in it.
    for (const bool freshToo : {false, true})
      for (int32_t from = 0;;) {
        const int32_t slot = FindFrom(file, from, CF_TYPE_DELETED, CF_ANY, int32_t(header.length), &entry);
        if (slot == 0) break;
        from = slot;
        const bool fresh = RetiredState(file, entry.position) != 0;
        if ((fresh && !freshToo) || !EntryHolds(file, entry, &there)) continue;
        // Room whose mark is not on the disk yet is taken after a commit;
        // so is any room while the session has appends the map does not
        // vouch for, which the flush that shadows the chunk would make
        // last without the map (invariants 3 and 5).
        if (fresh || file->unvouched)
          if (ErrorCode e = Commit(file)) return e;
        const CFMapEntry taken = {header.type, header.id, entry.position, header.length};
        if (ErrorCode e = CFMapSetEntry(file, slot, &taken)) return e;
        *position = entry.position;
        *way = Way::Shadowed;
        return 0;
      }
  }
  return Append(file, header, true, position);
}

// Writes a chunk over its own copy of the same length: the header when its
// third word changes, then the data. The position is left behind the chunk.
ErrorCode WriteOver(CFChunkFile *file, const CFChunkHeader &header, const void *data, uint32_t position,
                    bool sameHeader) {
  if (!sameHeader)
    if (ErrorCode e = WriteHeader(file, header, FA_FROM_START, int32_t(position))) return e;
  if (header.length > 0)
    return WriteAt(file, data, int32_t(header.length), FA_FROM_START, int32_t(position + CF_HEADER_SIZE));
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(position + CF_HEADER_SIZE));
  return at < 0 ? at : 0;
}

// Writes a chunk under a deleted header that already has its id, third
// word and length, flushes, and only then writes its type: the chunk is
// live only once its data is on the disk (invariant 4). Over a deleted
// chunk's room the type is the only word that changes from deleted to
// live, so no mix of old and new sectors names another chunk's data. The
// position is left behind the chunk.
ErrorCode WriteShadowed(CFChunkFile *file, const CFChunkHeader &header, const void *data, uint32_t position) {
  uint8_t raw[CF_HEADER_SIZE];
  Encode(file, {CF_TYPE_DELETED, header.id, header.word3, header.length}, raw);
  if (ErrorCode e = WriteAt(file, raw, CF_HEADER_SIZE, FA_FROM_START, int32_t(position))) return e;
  if (header.length > 0)
    if (ErrorCode e = WriteAt(file, data, int32_t(header.length), FA_FROM_CURRENT, 0)) return e;
  if (ErrorCode e = Flush(file)) return e;
  Put32(file, raw, header.type);
  if (ErrorCode e = WriteAt(file, raw, 4, FA_FROM_START, int32_t(position))) return e;
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(position + CF_HEADER_SIZE + header.length));
  return at < 0 ? at : 0;
}

// Retires the old copy once its successor is written: the map and every
// read in the session see it deleted at once, the disk at the next commit.
ErrorCode FinishRetire(CFChunkFile *file, const Retire &retire) {
  if (!retire.pending) return 0;
  if (ErrorCode e = SetRetired(file, retire.position, retire.expected.type, retire.expected.id, kRetired)) return e;
  if (retire.index < 1) return 0;
  CFMapEntry entry;
  if (ErrorCode e = CFMapGetEntry(file, retire.index, &entry)) return e;
  entry.type = CF_TYPE_DELETED;
  return CFMapSetEntry(file, retire.index, &entry);
}

ErrorCode ReadInto(CFChunkFile *file, void *buffer, uint32_t length) {
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  const ErrorCode at = VFGetPosition(file->file);
  if (at < 0) return at;
  if (uint64_t(at) + length > uint64_t(size)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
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
  if (BUFInit(&file->map, int32_t(slot), BUF_DEFAULT_STEP) != 0) return NV3_ERR_GEN_NO_MEMORY;
  ErrorCode e = 0;
  if (slot > 0) {
    void *at = BUFLock(&file->map, 0);
    e = at == nullptr ? ErrorCode(NV3_ERR_GEN_NOT_MADE) // the map cannot be locked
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
  if (entries > CF_MAX_ENTRIES) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (options & CF_CREATE_REPLACE) VFDeleteFile(volume, spec);
  if (ErrorCode e = VFCreateFile(volume, spec, creator, fileType)) return e;
  CFChunkFile file;
  std::memset(&file, 0, sizeof file);
  file.file = VFOpenFile(volume, spec, 3);
  if (file.file == nullptr) {
    const ErrorCode e = VFGetError(nullptr, volume != nullptr && volume->container ? uint32_t(VF_ERROR_CONTAINER) : 0u);
    return e < 0 ? e : ErrorCode(NV3_ERR_GEN_BAD_ARGUMENT);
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
  if (file == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(file, 0, sizeof *file);
  file->file = VFOpenFile(volume, spec, mode & 0xFFFF);
  if (file->file == nullptr) {
    const ErrorCode e = VFGetError(nullptr, volume != nullptr && volume->container ? uint32_t(VF_ERROR_CONTAINER) : 0u);
    return e < 0 ? e : ErrorCode(NV3_ERR_GEN_BAD_ARGUMENT);
  }
  file->tag = CF_RECORD_TAG;
  file->mode = mode;
  uint8_t raw[CF_HEADER_SIZE];
  ErrorCode e = VFReadChecked(file->file, raw, CF_HEADER_SIZE, FA_FROM_START, 0);
  if (e == NV3_ERR_OS_END_OF_FILE) e = NV3_ERR_GEN_BAD_ARGUMENT;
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
    if (first.type != CF_TYPE_FIRST) e = NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (!Open(file)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // A close commits: what the session wrote is on the disk when it returns.
  const ErrorCode e = Commit(file);
  BUFDispose(&file->map);
  BUFDispose(&file->retired);
  const ErrorCode closed = VFCloseFile(file->file);
  std::memset(file, 0, sizeof *file);
  return e != 0 ? e : closed;
}

ErrorCode CFDispose(CFChunkFile *file) { return CFClose(file); }

// --- Finding and reading ---

ErrorCode CFFindChunk(CFChunkFile *file, CFChunkHeader *header, uint32_t flags) {
  if (!Open(file) || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  // A look-up meets the run of headers a walk keeps; a scan the caller
  // asked for reads them all.
  const uint64_t limit = (flags & CF_FIND_MAP) ? RunLimit(file, size) : uint64_t(size);
  uint64_t at = 0;
  CFChunkHeader there;
  ErrorCode error = 0;
  const Read r = Scan(file, uint64_t(position), limit, type, id, false, flags == CF_FIND_HERE, &at, &there, &error);
  if (r == Read::Failed) return error;
  if (r != Read::Whole) return NV3_ERR_GEN_NO_FIELD;
  if ((flags & CF_FIND_MAP) && !HasMap(file) && type != CF_ANY && id != CF_ANY) {
    // Without a map a walk keeps the last of several copies of one type and
    // id (invariant 3); a look-up meets that one before any walk too.
    for (;;) {
      uint64_t later = 0;
      CFChunkHeader more;
      const Read m = Scan(file, Following(at, there), limit, type, id, false, false, &later, &more, &error);
      if (m == Read::Failed) return error;
      if (m != Read::Whole) break;
      at = later;
      there = more;
    }
    const ErrorCode data = VFSetPosition(file->file, FA_FROM_START, int32_t(at + CF_HEADER_SIZE));
    if (data < 0) return data;
  }
  *header = there;
  return 0; // the read left the position on the data
}

ErrorCode CFReadData(CFChunkFile *file, void *buffer, int32_t n, int32_t *count) {
  if (count != nullptr) *count = 0;
  if (!Open(file) || n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t done = VFRead(file->file, buffer, n, FA_FROM_CURRENT, 0);
  if (done < 0) return done;
  if (count != nullptr) *count = done;
  return done == n ? 0 : VFGetError(file->file, 0);
}

ErrorCode CFReadToHandle(CFChunkFile *file, uint32_t length, MemHandle *handle) {
  if (handle == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  *handle = nullptr;
  if (!Open(file)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  const ErrorCode at = VFGetPosition(file->file);
  if (at < 0) return at;
  if (uint64_t(at) + length > uint64_t(size)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
  MemHandle h = MMNewHandle(int32_t(length));
  if (h == nullptr) return NV3_ERR_GEN_NO_MEMORY;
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
  if (buffer == nullptr || size < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  MemHandle h = nullptr;
  int32_t length = 0;
  if (ErrorCode e = CFGetChunk(file, type, id, &h, &length)) return e;
  std::memcpy(buffer, MMLockHandle(h), size_t(length < size ? length : size));
  MMDisposeHandle(h);
  return 0;
}

ErrorCode CFReadChunkToBuffer(CFChunkFile *file, CFChunkHeader *header, uint32_t flags, GrowBuffer *buffer,
                              int32_t append, int32_t *size) {
  if (buffer == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!append)
    if (ErrorCode e = BUFSetLength(buffer, 0); e < 0) return e;
  if (ErrorCode e = CFFindChunk(file, header, flags)) return e;
  if (size != nullptr) *size = int32_t(header->length);
  const ErrorCode fileSize = FileSize(file);
  if (fileSize < 0) return fileSize;
  const ErrorCode at = VFGetPosition(file->file);
  if (at < 0) return at;
  if (uint64_t(at) + header->length > uint64_t(fileSize)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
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
  if (!Open(file) || iterator == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  const uint64_t limit = RunLimit(file, size);
  while (iterator->position != CF_ANY) {
    const uint64_t next = uint64_t(iterator->position) + iterator->step;
    if (next > uint64_t(size)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file: the last length passed the end
    if (next >= limit) {
      iterator->position = CF_ANY; // the rest is what a walk retires
      return 1;
    }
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
  if (!Open(file) || query == nullptr || proc == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode size = FileSize(file);
  if (size < 0) return size;
  const uint64_t limit = RunLimit(file, size);
  uint64_t position = 0;
  for (;;) {
    if (position > uint64_t(size)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
    if (position >= limit) return 0; // the rest is what a walk retires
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
  if (!Open(file) || (data == nullptr && length > 0) || length > uint32_t(kMaxPosition))
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const CFChunkHeader header = {type, id, word3, length};
  Retire retire;
  uint32_t position = 0;
  Way way = Way::Append;
  bool same = false;
  if (ErrorCode e = Place(file, header, false, &retire, &position, &way, &same)) return e;
  if (way == Way::Over) {
    if (ErrorCode e = WriteOver(file, header, data, position, same)) return e;
  } else if (way == Way::Shadowed) {
    if (ErrorCode e = WriteShadowed(file, header, data, position)) return e;
  } else {
    if (ErrorCode e = WriteHeader(file, header, FA_FROM_START, int32_t(position))) return e;
    if (length > 0)
      if (ErrorCode e = WriteAt(file, data, int32_t(length), FA_FROM_CURRENT, 0)) return e;
  }
  return FinishRetire(file, retire);
}

ErrorCode CFWriteChunkHeader(CFChunkFile *file, const CFChunkHeader *header) {
  if (!Open(file) || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Retire retire;
  uint32_t position = 0;
  Way way = Way::Append;
  bool same = false;
  if (ErrorCode e = Place(file, *header, true, &retire, &position, &way, &same)) return e;
  if (ErrorCode e = WriteHeader(file, *header, FA_FROM_START, int32_t(position))) return e;
  return FinishRetire(file, retire); // the write left the position on the data
}

ErrorCode CFWriteChunkData(CFChunkFile *file, const void *data, int32_t n) {
  if (!Open(file) || n < 0 || (data == nullptr && n > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n == 0) return 0;
  return WriteAt(file, data, n, FA_FROM_CURRENT, 0);
}

ErrorCode CFWriteChunkBlock(CFChunkFile *file, CFChunkHeader *block, uint32_t flags) {
  if (!Open(file) || block == nullptr || block->length > uint32_t(kMaxPosition) - CF_HEADER_SIZE)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  const CFChunkHeader header = *block;
  Retire retire;
  uint32_t position = 0;
  Way way = Way::Append;
  bool same = false;
  if (ErrorCode e = Place(file, header, flags == 1, &retire, &position, &way, &same)) return e;
  ErrorCode e = 0;
  if (way == Way::Over && flags != 1) {
    e = WriteOver(file, header, block + 1, position, same);
  } else if (way == Way::Shadowed) {
    e = WriteShadowed(file, header, block + 1, position);
  } else {
    Encode(file, header, reinterpret_cast<uint8_t *>(block));
    const int32_t n = flags == 1 ? CF_HEADER_SIZE : int32_t(CF_HEADER_SIZE + header.length);
    e = WriteAt(file, block, n, FA_FROM_START, int32_t(position));
    *block = header;
  }
  if (e != 0) return e;
  return FinishRetire(file, retire);
}

ErrorCode CFPutChunk(CFChunkFile *file, uint32_t type, uint32_t id, const void *data, uint32_t length) {
  if (!Open(file) || length > uint32_t(kMaxPosition) - CF_HEADER_SIZE || (data == nullptr && length > 0))
    return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (!Open(file) || header == nullptr || data == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = CFFindChunk(file, header, CF_FIND_MAP)) return e;
  if (size < header->length) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (header->length > 0)
    if (ErrorCode e = WriteAt(file, data, int32_t(header->length), FA_FROM_CURRENT, 0)) return e;
  return Commit(file);
}

ErrorCode CFDeleteChunk(CFChunkFile *file, uint32_t type, uint32_t id) {
  if (!Open(file) || Reserved(type)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = Walk(file)) return e;
  if (!HasMap(file)) {
    uint64_t at = 0;
    CFChunkHeader there;
    ErrorCode error = 0;
    const Read r = Scan(file, 0, file->logicalEnd, type, id, true, false, &at, &there, &error);
    if (r == Read::Failed) return error;
    if (r != Read::Whole) return NV3_ERR_GEN_NO_FIELD;
    const CFChunkHeader expected = {there.type, there.id, 0, 0};
    return CFMarkDeleted(file, uint32_t(at), &expected, 0);
  }
  CFMapEntry entry;
  const int32_t index = FindFrom(file, 0, type, id, -1, &entry);
  if (index == 0) return NV3_ERR_GEN_NO_FIELD;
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
    if (header->length > uint32_t(kMaxPosition)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
    const ErrorCode size = FileSize(source);
    if (size < 0) return size;
    if (header->length > uint32_t(size))
      return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file: never allocate beyond the file
    if (MMSetHandleSize(state->buffer, int32_t(header->length)) != 0) return NV3_ERR_GEN_NO_MEMORY;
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
  if (state.buffer == nullptr) e = NV3_ERR_GEN_NO_MEMORY;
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
  if (file == nullptr || name == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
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
  if (!Open(file) || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Retire retire;
  uint32_t position = 0;
  Way way = Way::Append;
  bool same = false;
  if (ErrorCode e = Place(file, *header, true, &retire, &position, &way, &same)) return e;
  if (ErrorCode e = FinishRetire(file, retire)) return e;
  const ErrorCode at = VFSetPosition(file->file, FA_FROM_START, int32_t(position));
  return at < 0 ? at : 0;
}

ErrorCode CFMarkDeleted(CFChunkFile *file, uint32_t position, const CFChunkHeader *expected, int32_t mapIndex) {
  if (!Open(file)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return MarkAt(file, position, expected, mapIndex);
}

ErrorCode CFMapFind(CFChunkFile *file, CFMapEntry *entry, int32_t length) {
  if (!Open(file) || entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return FindFrom(file, 0, entry->type, entry->id, length, entry);
}

ErrorCode CFMapGetEntry(CFChunkFile *file, int32_t index, CFMapEntry *entry) {
  if (!Open(file) || entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!HasMap(file)) return NV3_ERR_GEN_NO_FIELD;
  if (index < 1 || index > file->mapCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  const auto *map = static_cast<const uint8_t *>(BUFLock(&file->map, 0));
  if (map == nullptr) return NV3_ERR_GEN_NOT_MADE; // the map cannot be locked
  *entry = EntryAt(file, map, index - 1);
  BUFUnlock(&file->map);
  return 0;
}

ErrorCode CFMapSetEntry(CFChunkFile *file, int32_t index, const CFMapEntry *entry) {
  if (!Open(file) || entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!HasMap(file)) return NV3_ERR_GEN_NO_FIELD;
  if (index < 1 || index > file->mapCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  auto *map = static_cast<uint8_t *>(BUFLock(&file->map, 0));
  if (map == nullptr) return NV3_ERR_GEN_NOT_MADE; // the map cannot be locked
  PutEntry(file, map + (index - 1) * 16, *entry);
  BUFUnlock(&file->map);
  file->mode |= CF_MODE_MAP_CHANGED;
  return 0;
}

ErrorCode CFMapInsert(CFChunkFile *file, int32_t index, const CFMapEntry *entry) {
  if (!Open(file) || entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!HasMap(file)) return NV3_ERR_GEN_NO_FIELD;
  if (index == -1) index = file->mapCount;
  if (index < 0 || index > file->mapCount) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t raw[16];
  PutEntry(file, raw, *entry);
  if (ErrorCode e = BUFInsert(&file->map, index * 16, raw, 16); e < 0) return e;
  ++file->mapCount;
  file->mode |= CF_MODE_MAP_CHANGED;
  return 0;
}

namespace {

// Writes the map chunk at position: its header and the whole capacity of the
// buffer, the unused tail as zeros, in one write.
ErrorCode WriteMapChunk(CFChunkFile *file, uint32_t position) {
  if (!HasMap(file) || position > uint32_t(kMaxPosition)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t capacity = BUFGetCapacity(&file->map);
  const int32_t used = BUFGetLength(&file->map);
  if (capacity < 0 || used < 0) return NV3_ERR_GEN_NOT_MADE; // the map cannot be locked
  std::vector<uint8_t> chunk(size_t(CF_HEADER_SIZE + capacity), 0);
  Encode(file, {CF_TYPE_MAP, CF_ANY, uint32_t(file->mapCount), uint32_t(capacity)}, chunk.data());
  if (used > 0) {
    const void *map = BUFLock(&file->map, 0);
    if (map == nullptr) return NV3_ERR_GEN_NOT_MADE; // the map cannot be locked
    std::memcpy(chunk.data() + CF_HEADER_SIZE, map, size_t(used));
    BUFUnlock(&file->map);
  }
  return WriteAt(file, chunk.data(), int32_t(chunk.size()), FA_FROM_START, int32_t(position));
}

} // namespace

ErrorCode CFWriteMapAt(CFChunkFile *file, uint32_t position, uint32_t flags) {
  ErrorCode e = WriteMapChunk(file, position);
  if (e == 0 && (flags & 1)) e = Flush(file);
  if (e == 0) e = CFWriteFirstHeader(file, position, 0);
  return e;
}

ErrorCode CFWriteMap(CFChunkFile *file) {
  if (!Open(file) || !HasMap(file)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t capacity = BUFGetCapacity(&file->map);
  if (capacity < 0) return capacity;
  if (capacity <= file->mapSlotSize) {
    // Invariant 5: what the map lists goes to the disk before the map.
    ErrorCode e = Settle(file);
    if (e == 0) e = CFWriteMapAt(file, file->mapPosition, 0);
    if (e == 0) e = Flush(file);
    if (e == 0) {
      file->mode &= ~CF_MODE_MAP_CHANGED;
      file->unvouched = 0;
    }
    return e;
  }
  // Invariant 5: new map, flush, first header and the retired copies'
  // marks, flush, then the old map goes.
  if (ErrorCode e = Walk(file)) return e;
  const uint32_t old = file->mapPosition;
  const uint64_t end = uint64_t(file->logicalEnd) + CF_HEADER_SIZE + uint32_t(capacity);
  if (end > uint64_t(kMaxPosition)) return NV3_ERR_GEN_BAD_ARGUMENT; // a damaged file
  const uint32_t position = file->logicalEnd;
  ErrorCode e = WriteMapChunk(file, position);
  if (e == 0) e = Flush(file);
  if (e == 0) e = Settle(file);
  if (e == 0) e = CFWriteFirstHeader(file, position, 0);
  if (e == 0) e = Flush(file);
  if (e != 0) return e;
  file->logicalEnd = uint32_t(end);
  file->mapPosition = position;
  file->mapSlotSize = capacity;
  e = MarkAt(file, old, nullptr, 0);
  if (e == 0) e = Flush(file);
  if (e == 0) {
    file->mode &= ~CF_MODE_MAP_CHANGED;
    file->unvouched = 0;
  }
  return e;
}

ErrorCode CFReadFirstHeader(CFChunkFile *file, uint32_t *mapPosition) {
  if (!Open(file) || mapPosition == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint8_t raw[CF_HEADER_SIZE];
  if (ErrorCode e = VFReadChecked(file->file, raw, CF_HEADER_SIZE, FA_FROM_START, 0)) return e;
  CFChunkHeader header;
  Decode(file, raw, &header);
  *mapPosition = header.type == CF_TYPE_FIRST ? header.word3 : CF_ANY;
  return 0;
}

ErrorCode CFWriteFirstHeader(CFChunkFile *file, uint32_t mapPosition, uint32_t word3) {
  if (file == nullptr || file->file == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return WriteHeader(file, {CF_TYPE_FIRST, CF_ANY, mapPosition, word3}, FA_FROM_START, 0);
}

ErrorCode CFReadHeaderAt(CFChunkFile *file, void *buffer, uint32_t position) {
  if (!Open(file) || buffer == nullptr || position > uint32_t(kMaxPosition)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return VFReadChecked(file->file, buffer, CF_HEADER_SIZE, FA_FROM_START, int32_t(position));
}

ErrorCode CFWriteHeaderAt(CFChunkFile *file, const CFChunkHeader *header, int32_t absolute, uint32_t position) {
  if (!Open(file) || header == nullptr || position > uint32_t(kMaxPosition)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return absolute ? WriteHeader(file, *header, FA_FROM_START, int32_t(position))
                  : WriteHeader(file, *header, FA_FROM_CURRENT, 0);
}
