// File Index B-tree indexes: comparators, entries, contexts, search, traversal, ranks, insertion, deletion.

#include "toolkit/storage/file_index_tree.h"

#include <cassert>
#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/storage/file_index_free.h"

// --- Comparators ---

static int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

static uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

static int32_t CompareLowered(const uint8_t *a, const uint8_t *b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int32_t FIKeyCompareBytes(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  return keyLength > 0 ? Sign(std::memcmp(a, b, size_t(keyLength))) : 0;
}

int32_t FIKeyCompareUnsigned(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  return FIKeyCompareBytes(a, b, keyLength);
}

int32_t FIKeyCompareSigned(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  if (keyLength <= 0) return 0;
  const bool topA = (a[0] & 0x80) != 0, topB = (b[0] & 0x80) != 0;
  if (topA != topB) return topA ? 1 : -1;
  return topA ? FIKeyCompareBytes(b, a, keyLength) : FIKeyCompareBytes(a, b, keyLength);
}

int32_t FIKeyCompareSigned2(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  return FIKeyCompareSigned(a, b, keyLength);
}

int32_t FIKeyCompareNoCase(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  return CompareLowered(a, b, keyLength);
}

static int32_t ComparePascal(const uint8_t *a, const uint8_t *b, bool lowered) {
  const int32_t la = a[0], lb = b[0];
  const int32_t n = la < lb ? la : lb;
  const int32_t c = lowered ? CompareLowered(a + 1, b + 1, n) : FIKeyCompareBytes(a + 1, b + 1, n);
  if (c != 0) return c;
  return Sign(la - lb);
}

int32_t FIKeyComparePascal(const uint8_t *a, const uint8_t *b, int32_t) { return ComparePascal(a, b, false); }

int32_t FIKeyComparePascalNoCase(const uint8_t *a, const uint8_t *b, int32_t) { return ComparePascal(a, b, true); }

// Type 7 keys are at most 18 characters: code 6, year 2, number 10.
static constexpr int32_t kCodeYearSpan = 18;

static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int32_t FIKeyCompareCodeYearNumber(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  // Bytes past the key's length read as 0, so a short key is never read
  // beyond its end.
  uint8_t x[kCodeYearSpan] = {}, y[kCodeYearSpan] = {};
  const int32_t n = keyLength < 0 ? 0 : (keyLength < kCodeYearSpan ? keyLength : kCodeYearSpan);
  std::memcpy(x, a, size_t(n));
  std::memcpy(y, b, size_t(n));
  if (int32_t c = CompareLowered(x, y, 6)) return c;
  auto year = [](const uint8_t *k) {
    const int32_t v = (int32_t(k[6]) - '0') * 10 + (int32_t(k[7]) - '0');
    return v < 32 ? v + 100 : v;
  };
  const int32_t ya = year(x), yb = year(y);
  if (ya != yb) return ya < yb ? -1 : 1;
  if (!IsDigit(x[8]) || !IsDigit(y[8])) return CompareLowered(x + 8, y + 8, 10);
  auto run = [](const uint8_t *k) {
    int32_t r = 0;
    while (r < 10 && IsDigit(k[8 + r]))
      ++r;
    return r;
  };
  const int32_t ra = run(x), rb = run(y);
  uint8_t va[8], vb[8];
  BNFromText(8, reinterpret_cast<const char *>(x + 8), ra, va, nullptr);
  BNFromText(8, reinterpret_cast<const char *>(y + 8), rb, vb, nullptr);
  if (int32_t c = BNCompare(8, va, vb, nullptr)) return c;
  const int32_t longer = ra > rb ? ra : rb;
  const int32_t rest = 10 - longer; // 10 - 1 - m, m = the longer run less one
  // After a run of 10 the rest starts at its last digit.
  const int32_t sa = 8 + (ra == 10 ? 9 : ra), sb = 8 + (rb == 10 ? 9 : rb);
  if (int32_t c = CompareLowered(x + sa, y + sb, rest)) return c;
  return Sign(ra - rb);
}

int32_t FIKeyCompareNatural(const uint8_t *a, const uint8_t *b, int32_t keyLength) {
  if (keyLength <= 0) return 0;
  if (!IsDigit(a[0]) || !IsDigit(b[0])) return FIKeyCompareBytes(a, b, keyLength);
  auto number = [keyLength](const uint8_t *k, int32_t *run) {
    uint32_t v = 0; // wraps as a 32-bit register would
    int32_t r = 0;
    while (r < keyLength && IsDigit(k[r])) {
      v = v * 10u + uint32_t(k[r] - '0');
      ++r;
    }
    *run = r;
    return int32_t(v);
  };
  int32_t ra = 0, rb = 0;
  const int32_t va = number(a, &ra), vb = number(b, &rb);
  if (va != vb) return va < vb ? -1 : 1;
  if (int32_t c = FIKeyCompareBytes(a, b, ra)) return c;
  return rb - ra > 0 ? 1 : 0;
}

FIKeyCompareProc FIKeyComparator(uint8_t keyType) {
  switch (keyType) {
  case 1: return FIKeyCompareSigned;
  case 2: return FIKeyCompareUnsigned;
  case 3: return FIKeyCompareNoCase;
  case 4: return FIKeyComparePascal;
  case 5: return FIKeyComparePascalNoCase;
  case 6: return FIKeyCompareSigned2;
  case 7: return FIKeyCompareCodeYearNumber;
  case 8: return FIKeyCompareNatural;
  default: return FIKeyCompareBytes;
  }
}

// --- Entry shapes ---

static bool IsText(uint8_t keyType) { return keyType == 4 || keyType == 5; }
static int32_t MaxChars(const FIIndexDescriptor *d) { return d->keyLength == 0 ? FI_TEXT_KEY_DEFAULT : d->keyLength; }
static int32_t DataBytes(const FIIndexDescriptor *d) { return d->dataLength == FI_NO_DATA ? 0 : d->dataLength; }

int32_t FIMaxEntryLength(const FIIndexDescriptor *d) {
  if (d == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t key = IsText(d->keyType) ? 1 + MaxChars(d) : d->keyLength;
  return FI_ENTRY_PREFIX + key + DataBytes(d);
}

// The descriptor can be used: no negative data length, no entry past 112 bytes.
static bool UsableDescriptor(const FIIndexDescriptor *d) {
  return (d->dataLength >= 0) && FIMaxEntryLength(d) <= FI_ENTRY_MAX;
}

ErrorCode FIEntryLength(const FIIndexDescriptor *d, const uint8_t *entry, int32_t room) {
  if (d == nullptr || entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t key = d->keyLength;
  if (IsText(d->keyType)) {
    if (room < FI_ENTRY_PREFIX + 1) return NV3_ERR_FI_ENTRY_LENGTH;
    if (entry[FI_ENTRY_PREFIX] > MaxChars(d)) return NV3_ERR_FI_ENTRY_LENGTH;
    key = 1 + entry[FI_ENTRY_PREFIX];
  }
  const int32_t length = FI_ENTRY_PREFIX + key + DataBytes(d);
  if (length > room || length > FI_ENTRY_MAX) return NV3_ERR_FI_ENTRY_LENGTH;
  return length;
}

// Every entry of an index whose keys are not length-prefixed has the same
// length, with or without a data part.
static int32_t FixedSize(const FIIndexDescriptor *d) {
  if (IsText(d->keyType)) return 0;
  return FI_ENTRY_PREFIX + d->keyLength + DataBytes(d);
}

ErrorCode FICheckNodeEntries(const FIIndexDescriptor *d, const uint8_t *node) {
  if (d == nullptr || node == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t used = BIOGetBE16(node + 16);
  if (used > FI_NODE_ROOM) return NV3_ERR_FI_ENTRY_LENGTH;
  const int32_t fixed = FixedSize(d);
  if (fixed > 0) return used % fixed == 0 ? ErrorCode(NV3_OK) : ErrorCode(NV3_ERR_FI_ENTRY_LENGTH);
  const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  for (int32_t at = 0; at < used;) {
    const ErrorCode length = FIEntryLength(d, entries + at, used - at);
    if (length < 0) return length;
    at += length;
  }
  return NV3_OK;
}

// --- Node access ---

namespace {

// A node read into the caller's own copy.
struct Node {
  uint32_t offset;
  uint8_t b[FI_BLOCK_SIZE];

  uint8_t *Entries() { return b + FI_BLOCK_HEADER_SIZE; }
  uint8_t *At(int32_t pos) { return Entries() + pos; }
  int32_t Used() const { return BIOGetBE16(b + 16); }
  void SetUsed(int32_t used) { BIOPutBE16(b + 16, uint16_t(used)); }
  uint32_t Link() const { return BIOGetBE32(b + 8); }
  void SetLink(uint32_t link) { BIOPutBE32(b + 8, link); }
  uint32_t CountWord() const { return BIOGetBE32(b + 12); }
  void SetCountWord(uint32_t count) { BIOPutBE32(b + 12, count); }
};

} // namespace

static uint32_t Right(const uint8_t *e) { return BIOGetBE32(e); }
static void SetRight(uint8_t *e, uint32_t v) { BIOPutBE32(e, v); }
static uint32_t Value(const uint8_t *e) { return BIOGetBE32(e + 4); }
static uint32_t Count(const uint8_t *e) { return BIOGetBE32(e + 8); }
static void SetCount(uint8_t *e, uint32_t v) { BIOPutBE32(e + 8, v); }

// The length of a node entry already judged by FICheckNodeEntries.
static int32_t Len(const FIIndexContext *c, const uint8_t *e) {
  if (c->entrySize > 0) return c->entrySize;
  const int32_t key = IsText(c->descriptor.keyType) ? 1 + e[FI_ENTRY_PREFIX] : c->descriptor.keyLength;
  return FI_ENTRY_PREFIX + key + DataBytes(&c->descriptor);
}

static bool Counted(const FIIndexContext *c) {
  return (c->descriptor.flags & FI_INDEX_COUNTED) != 0 && (c->volumeFlags & FI_VOLUME_COUNTS_OFF) == 0;
}

// The node at `offset` reached at `level` (the path above it being the way
// there), checked, in place in the cache: valid until the next cache call.
// A descent is bounded by the path's room, not by the depth the descriptor
// records, which may lag behind the tree (a container saved from a context
// whose copy was old): a whole tree must stay readable. A link back to a
// node already on the path is a cycle, refused at once.
static ErrorCode FINodeLoad(FIIndexContext *c, uint32_t offset, int32_t level, const uint8_t **out) {
  if (level < 0 || level >= FI_MAX_LEVELS) return NV3_ERR_FI_WRONG_TYPE;
  for (int32_t above = 0; above < level; ++above)
    if (c->path[above].node == offset) return NV3_ERR_FI_WRONG_TYPE;
  if (ErrorCode e = FICheckOffset(c->volume, offset)) return e;
  if (offset == FI_NO_BLOCK || offset < FI_FIRST_FREE) return NV3_ERR_FI_BAD_OFFSET;
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(c->volume, offset, &image, nullptr, 0)) return e;
  const uint32_t type = BIOGetBE32(image);
  if (type != (level == 0 ? FI_TYPE_ROOT : FI_TYPE_NODE)) return NV3_ERR_FI_WRONG_TYPE;
  if (BIOGetBE32(image + 4) != offset) return NV3_ERR_FI_WRONG_SELF;
  if (level == 0 && offset != c->descriptor.root) return NV3_ERR_FI_WRONG_TYPE;
  if (ErrorCode e = FICheckNodeEntries(&c->descriptor, image)) return e;
  *out = image;
  return NV3_OK;
}

static ErrorCode ReadNode(FIIndexContext *c, uint32_t offset, int32_t level, Node *n) {
  const uint8_t *image = nullptr;
  if (ErrorCode e = FINodeLoad(c, offset, level, &image)) return e;
  n->offset = offset;
  std::memcpy(n->b, image, FI_BLOCK_SIZE);
  return NV3_OK;
}

// A node as the tree stores it: a B-tree type, its own offset as its self
// offset, entries that tile its used length within the node's room
// (invariant 3). Every node stored was built here from nodes and entries
// already judged, so this holds whatever the container held.
[[maybe_unused]] static bool NodeFits(const FIIndexContext *c, const Node *n) {
  const uint32_t type = BIOGetBE32(n->b);
  return (type == FI_TYPE_ROOT || type == FI_TYPE_NODE) && BIOGetBE32(n->b + 4) == n->offset &&
         FICheckNodeEntries(&c->descriptor, n->b) == NV3_OK;
}

static ErrorCode StoreNode(FIIndexContext *c, const Node *n) {
  assert(NodeFits(c, n));
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(c->volume, n->offset, &image, nullptr, 0)) return e;
  std::memcpy(image, n->b, FI_BLOCK_SIZE);
  return FICacheMarkDirty(image, 0);
}

// An empty node: cleared, typed, its own offset, no leftmost child.
static void InitNodeImage(uint8_t *image, uint32_t type, uint32_t offset) {
  std::memset(image, 0, FI_BLOCK_SIZE);
  BIOPutBE32(image, type);
  BIOPutBE32(image + 4, offset);
  BIOPutBE32(image + 8, FI_NO_BLOCK);
}

// A new node block, cleared, typed and marked dirty at once so the cache
// never forgets it before it is stored.
static ErrorCode NewNode(FIIndexContext *c, uint32_t type, Node *n) {
  uint8_t *image = nullptr;
  uint32_t offset = 0;
  if (ErrorCode e = FICacheGetBlock(c->volume, FI_NO_BLOCK, &image, &offset, 0)) return e;
  InitNodeImage(image, type, offset);
  if (ErrorCode e = FICacheMarkDirty(image, 0)) return e;
  n->offset = offset;
  std::memcpy(n->b, image, FI_BLOCK_SIZE);
  return NV3_OK;
}

// Entry starts: the one after `pos` (0 for -1), the one before `pos` (-1
// when none; pos may be `used`), the last one (-1 when empty).
static int32_t NextStart(const FIIndexContext *c, Node *n, int32_t pos) {
  return pos < 0 ? 0 : pos + Len(c, n->At(pos));
}
static int32_t PrevStart(const FIIndexContext *c, const uint8_t *entries, int32_t pos) {
  if (c->entrySize > 0) return pos >= c->entrySize ? pos - c->entrySize : -1;
  int32_t prev = -1;
  for (int32_t at = 0; at < pos; at += Len(c, entries + at))
    prev = at;
  return prev;
}
static int32_t LastStart(const FIIndexContext *c, const uint8_t *entries, int32_t used) {
  return PrevStart(c, entries, used);
}
// The entry start at or after `pos`: a position left by a change elsewhere
// is moved onto an entry boundary, never inside an entry.
static int32_t Snap(const FIIndexContext *c, const uint8_t *entries, int32_t used, int32_t pos) {
  if (pos < 0) return -1;
  if (pos >= used) return used;
  int32_t at = 0;
  while (at < pos)
    at += Len(c, entries + at);
  return at > used ? used : at;
}

// Entries in the node's subtree: its count word plus its entries' counts.
static uint32_t NodeSize(const FIIndexContext *c, const uint8_t *node) {
  uint32_t size = BIOGetBE32(node + 12);
  const int32_t used = BIOGetBE16(node + 16);
  const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  for (int32_t at = 0; at < used; at += Len(c, entries + at))
    size += Count(entries + at);
  return size;
}

// The child a position leads into: the leftmost
// link for -1, else the entry's right child.
static uint32_t ChildAt(Node *n, int32_t pos) { return pos < 0 ? n->Link() : Right(n->At(pos)); }

// Sets the node's reference to a child at `pos` (count word for -1) to the
// child's subtree size.
static void SetRef(Node *n, int32_t pos, uint32_t size) {
  if (pos < 0)
    n->SetCountWord(size);
  else
    SetCount(n->At(pos), size + 1);
}

static void InsertBytes(Node *n, int32_t at, const uint8_t *e, int32_t len) {
  const int32_t used = n->Used();
  std::memmove(n->At(at + len), n->At(at), size_t(used - at));
  std::memcpy(n->At(at), e, size_t(len));
  n->SetUsed(used + len);
}

static void RemoveBytes(Node *n, int32_t at, int32_t len) {
  const int32_t used = n->Used();
  std::memmove(n->At(at), n->At(at + len), size_t(used - at - len));
  std::memset(n->At(used - len), 0, size_t(len));
  n->SetUsed(used - len);
}

// --- Comparing ---

static int32_t CompareKeys(const FIIndexContext *c, const uint8_t *a, const uint8_t *b) {
  if (c->plainCompare) return FIKeyCompareBytes(a, b, c->descriptor.keyLength);
  return c->compare(a, b, c->descriptor.keyLength);
}

enum : uint32_t { kTieValue = 2, kTieLess = 4, kTieMax = 8 };

// The caller's key (and value) against a node entry.
static int32_t CompareEntry(const FIIndexContext *c, const uint8_t *key, uint32_t value, uint32_t tie,
                            const uint8_t *e) {
  int32_t r = CompareKeys(c, key, e + FI_ENTRY_PREFIX);
  if (r == 0 && (tie & kTieValue) != 0) {
    const uint32_t mine = (tie & kTieMax) != 0 ? 0xFFFFFFFF : value;
    const uint32_t theirs = Value(e);
    r = mine < theirs ? -1 : (mine > theirs ? 1 : 0);
  }
  if (r == 0 && (tie & kTieLess) != 0) r = -1;
  return r;
}

// --- Copying entries out ---

static void HandOut(const FIIndexContext *c, const uint8_t *e, uint8_t *out) {
  if (out == nullptr) return;
  const int32_t len = Len(c, e);
  const uint32_t right = Right(e), value = Value(e);
  const uint32_t count = Counted(c) ? uint32_t(c->rank) + 1 : 0;
  std::memcpy(out, &right, 4);
  std::memcpy(out + 4, &value, 4);
  std::memcpy(out + 8, &count, 4);
  std::memcpy(out + FI_ENTRY_PREFIX, e + FI_ENTRY_PREFIX, size_t(len - FI_ENTRY_PREFIX));
}

// A caller's entry: its key's length byte within what the index allows.
static ErrorCode CallerEntryLength(const FIIndexContext *c, const uint8_t *entry) {
  if (entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode length = FIEntryLength(&c->descriptor, entry, FI_ENTRY_MAX);
  return length < 0 ? NV3_ERR_GEN_BAD_ARGUMENT : length;
}

static uint32_t NativeWord(const uint8_t *entry, int32_t at) {
  uint32_t v;
  std::memcpy(&v, entry + at, 4);
  return v;
}

// --- Descent ---

namespace {
// Where a node search stopped.
struct NodeHit {
  int32_t position; // the entry's start in the entry area; -1 before the first
  bool exact;       // the entry compared equal
  uint32_t rank;    // the entry's rank (counted indexes)
};
} // namespace

// Searches one checked node linearly from its first entry for the key (and
// value, by the tie-break bits): stops at the first entry that does not
// compare greater. The position is that entry's when it compared equal, else
// the last entry passed (-1 when none). `base` is the rank of the first
// entry of the node's subtree; each entry passed adds the entries left of
// it, so the rank of the entry found is exact. Ranks add up in unsigned
// words: counts read from a damaged node may pass 2^31, and then wrap
// instead of overflowing.
static NodeHit FINodeSearch(const FIIndexContext *c, const uint8_t *node, const uint8_t *key, uint32_t value,
                            uint32_t tie, uint32_t base) {
  const bool counted = Counted(c);
  const int32_t used = BIOGetBE16(node + 16);
  const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  uint32_t left = base + (counted ? BIOGetBE32(node + 12) : 0);
  NodeHit hit{-1, false, base - 1};
  for (int32_t at = 0; at < used;) {
    const uint8_t *e = entries + at;
    const int32_t r = CompareEntry(c, key, value, tie, e);
    if (r <= 0) {
      if (r == 0) hit = {at, true, left};
      break;
    }
    hit = {at, false, left};
    left += counted ? Count(e) : 0;
    at += Len(c, e);
  }
  return hit;
}

// From the root down: at each level the last entry comparing less than the
// key (-1 when none). Stops at an exact match when asked. 0 when some level
// matched exactly (the match copied into `found` when given), else File
// Index 1; another error from a node. The context's rank follows the path.
static ErrorCode FISearchPath(FIIndexContext *c, const uint8_t *key, uint32_t value, uint32_t tie, bool stopAtExact,
                              uint8_t *found) {
  const bool counted = Counted(c);
  uint32_t offset = c->descriptor.root;
  uint32_t base = 0; // rank of the first entry of the current subtree
  bool matched = false;
  for (int32_t level = 0;; ++level) {
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, offset, level, &node)) return e;
    c->level = level;
    const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
    const NodeHit hit = FINodeSearch(c, node, key, value, tie, base);
    const int32_t pos = hit.position;
    const uint32_t posRank = hit.rank;
    const bool exact = hit.exact;
    c->path[level] = {offset, pos};
    c->rank = counted ? int32_t(posRank) : 0;
    if (exact) {
      matched = true;
      if (found != nullptr) {
        c->rank = counted ? int32_t(posRank) : 0;
        HandOut(c, entries + pos, found);
      }
      if (stopAtExact) return NV3_OK;
    }
    const uint32_t child = pos < 0 ? BIOGetBE32(node + 8) : Right(entries + pos);
    if (child == FI_NO_BLOCK) break;
    offset = child;
    base = posRank + 1;
  }
  return matched ? ErrorCode(NV3_OK) : ErrorCode(NV3_ERR_FI_NOT_FOUND);
}

// --- Traversal ---

static void SetBeforeFirstRank(FIIndexContext *c) { c->rank = Counted(c) ? -1 : 0; }
static void SetAfterLastRank(FIIndexContext *c) { c->rank = Counted(c) ? int32_t(c->descriptor.entries) : 0; }

ErrorCode FIIndexFirst(FIIndexContext *c) {
  if (c == nullptr || c->volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t offset = c->descriptor.root;
  for (int32_t level = 0;; ++level) {
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, offset, level, &node)) return e;
    c->path[level] = {offset, -1};
    c->level = level;
    offset = BIOGetBE32(node + 8);
    if (offset == FI_NO_BLOCK) break;
  }
  SetBeforeFirstRank(c);
  return NV3_OK;
}

ErrorCode FIIndexLast(FIIndexContext *c) {
  if (c == nullptr || c->volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t offset = c->descriptor.root;
  for (int32_t level = 0;; ++level) {
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, offset, level, &node)) return e;
    const int32_t used = BIOGetBE16(node + 16);
    const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
    const int32_t last = LastStart(c, entries, used);
    const uint32_t child = last < 0 ? BIOGetBE32(node + 8) : Right(entries + last);
    c->level = level;
    if (child == FI_NO_BLOCK) {
      c->path[level] = {offset, used};
      break;
    }
    c->path[level] = {offset, last};
    offset = child;
  }
  SetAfterLastRank(c);
  return NV3_OK;
}

// Descends from the current level into `child` down the left edge.
static ErrorCode DescendLeft(FIIndexContext *c, uint32_t child) {
  while (child != FI_NO_BLOCK) {
    const int32_t level = c->level + 1;
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, child, level, &node)) return e;
    c->path[level] = {child, -1};
    c->level = level;
    child = BIOGetBE32(node + 8);
  }
  return NV3_OK;
}

// Descends from the current level into `child` down the right edge; the
// leaf's position is its last entry.
static ErrorCode DescendRight(FIIndexContext *c, uint32_t child) {
  while (child != FI_NO_BLOCK) {
    const int32_t level = c->level + 1;
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, child, level, &node)) return e;
    const int32_t last = LastStart(c, node + FI_BLOCK_HEADER_SIZE, BIOGetBE16(node + 16));
    c->path[level] = {child, last};
    c->level = level;
    child = last < 0 ? BIOGetBE32(node + 8) : Right(node + FI_BLOCK_HEADER_SIZE + last);
  }
  return NV3_OK;
}

// The entry at the current position, loaded; null with the error set when
// the path no longer leads to one.
static ErrorCode CurrentEntry(FIIndexContext *c, const uint8_t **entry) {
  const uint8_t *node = nullptr;
  FIPathLevel &at = c->path[c->level];
  if (ErrorCode e = FINodeLoad(c, at.node, c->level, &node)) return e;
  const int32_t used = BIOGetBE16(node + 16);
  if (at.position < 0 || at.position >= used) return NV3_ERR_FI_END;
  *entry = node + FI_BLOCK_HEADER_SIZE + at.position;
  return NV3_OK;
}

// Moves to the next entry; *landed (when given) receives it in place in the
// cache, valid until the next cache call.
static ErrorCode StepNext(FIIndexContext *c, const uint8_t **landed = nullptr) {
  if (c->level < 0 || c->level >= FI_MAX_LEVELS) return NV3_ERR_FI_WRONG_TYPE;
  const uint8_t *node = nullptr;
  FIPathLevel *at = &c->path[c->level];
  if (ErrorCode e = FINodeLoad(c, at->node, c->level, &node)) return e;
  int32_t used = BIOGetBE16(node + 16);
  const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  at->position = Snap(c, entries, used, at->position);
  uint32_t child = FI_NO_BLOCK;
  if (at->position < used) child = at->position < 0 ? BIOGetBE32(node + 8) : Right(entries + at->position);
  if (child != FI_NO_BLOCK) {
    if (ErrorCode e = DescendLeft(c, child)) return e;
    const uint8_t *leaf = nullptr;
    if (ErrorCode e = FINodeLoad(c, c->path[c->level].node, c->level, &leaf)) return e;
    if (BIOGetBE16(leaf + 16) > 0) {
      c->path[c->level].position = 0;
      if (landed != nullptr) *landed = leaf + FI_BLOCK_HEADER_SIZE;
      return NV3_OK;
    }
    // An empty leaf: the next entry lies above it.
  } else {
    const int32_t next =
        at->position < 0 ? 0 : at->position + (at->position < used ? Len(c, entries + at->position) : 0);
    if (next < used) {
      at->position = next;
      if (landed != nullptr) *landed = entries + next;
      return NV3_OK;
    }
    at->position = used;
  }
  // Climb until a level has an entry after its position.
  for (int32_t level = c->level - 1; level >= 0; --level) {
    if (ErrorCode e = FINodeLoad(c, c->path[level].node, level, &node)) return e;
    used = BIOGetBE16(node + 16);
    entries = node + FI_BLOCK_HEADER_SIZE;
    const int32_t pos = Snap(c, entries, used, c->path[level].position);
    const int32_t next = pos < 0 ? 0 : (pos < used ? pos + Len(c, entries + pos) : used);
    if (next < used) {
      c->path[level].position = next;
      c->level = level;
      if (landed != nullptr) *landed = entries + next;
      return NV3_OK;
    }
  }
  return NV3_ERR_FI_END;
}

static ErrorCode StepPrev(FIIndexContext *c) {
  if (c->level < 0 || c->level >= FI_MAX_LEVELS) return NV3_ERR_FI_WRONG_TYPE;
  // A position -1 stands just after the entry that leads into its subtree:
  // that entry is the current one.
  while (c->path[c->level].position < 0) {
    if (c->level == 0) return NV3_ERR_FI_END;
    --c->level;
  }
  const uint8_t *node = nullptr;
  FIPathLevel *at = &c->path[c->level];
  if (ErrorCode e = FINodeLoad(c, at->node, c->level, &node)) return e;
  const int32_t used = BIOGetBE16(node + 16);
  const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
  at->position = Snap(c, entries, used, at->position);
  const int32_t prev = PrevStart(c, entries, at->position);
  const uint32_t child = prev < 0 ? BIOGetBE32(node + 8) : Right(entries + prev);
  if (child != FI_NO_BLOCK) {
    at->position = prev;
    if (ErrorCode e = DescendRight(c, child)) return e;
    if (c->path[c->level].position >= 0) return NV3_OK;
  } else if (prev >= 0) {
    at->position = prev;
    return NV3_OK;
  } else {
    at->position = -1;
  }
  // Climb until a level stands on an entry: that entry comes before.
  for (int32_t level = c->level - 1; level >= 0; --level) {
    if (c->path[level].position >= 0) {
      c->level = level;
      return NV3_OK;
    }
  }
  return NV3_ERR_FI_END;
}

ErrorCode FIIndexNext(FIIndexContext *c, uint8_t *out) {
  if (c == nullptr || c->volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint8_t *entry = nullptr;
  const ErrorCode e = StepNext(c, &entry);
  if (e == NV3_ERR_FI_END) {
    if (ErrorCode last = FIIndexLast(c)) return last;
    return NV3_ERR_FI_END;
  }
  if (e != NV3_OK) return e;
  if (Counted(c)) c->rank = int32_t(uint32_t(c->rank) + 1);
  HandOut(c, entry, out);
  return NV3_OK;
}

ErrorCode FIIndexPrev(FIIndexContext *c, uint8_t *out) {
  if (c == nullptr || c->volume == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode e = StepPrev(c);
  if (e == NV3_ERR_FI_END) {
    if (ErrorCode first = FIIndexFirst(c)) return first;
    return NV3_ERR_FI_END;
  }
  if (e != NV3_OK) return e;
  if (Counted(c)) c->rank = int32_t(uint32_t(c->rank) - 1);
  const uint8_t *entry = nullptr;
  if (ErrorCode e2 = CurrentEntry(c, &entry)) return e2;
  HandOut(c, entry, out);
  return NV3_OK;
}

// --- Finds ---

static bool Duplicates(const FIIndexContext *c) { return (c->descriptor.flags & FI_INDEX_DUPLICATES) != 0; }

static ErrorCode CheckOpen(const FIIndexContext *c) {
  if (c == nullptr || c->volume == nullptr || c->header == nullptr || c->descriptor.root == 0)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  return NV3_OK;
}

// The key's first entry (duplicates), the entry with its value (open mode
// 2), or the key's one entry. On File Index 1 the context stands where the
// key would go, just before the next greater entry.
static ErrorCode Find(FIIndexContext *c, uint8_t *entry) {
  if (ErrorCode e = CheckOpen(c)) return e;
  const ErrorCode length = CallerEntryLength(c, entry);
  if (length < 0) return length;
  // The entry found is copied over the caller's while the descent goes on.
  uint8_t probe[FI_ENTRY_MAX];
  std::memcpy(probe, entry, size_t(length));
  const uint8_t *key = probe + FI_ENTRY_PREFIX;
  const uint32_t value = NativeWord(entry, 4);
  const bool stop = (c->openMode & FI_OPEN_STOP_AT_EXACT) != 0;
  if (!Duplicates(c)) return FISearchPath(c, key, value, 0, stop, entry);
  if ((c->openMode & FI_OPEN_FIND_BY_VALUE) != 0) return FISearchPath(c, key, value, kTieValue, stop, entry);
  // Before every equal key, then one step onto the first of them.
  const ErrorCode d = FISearchPath(c, key, value, kTieLess, false, nullptr);
  if (d != NV3_OK && d != NV3_ERR_FI_NOT_FOUND) return d;
  const ErrorCode s = StepNext(c);
  if (s == NV3_ERR_FI_END) {
    if (ErrorCode e = FIIndexLast(c)) return e;
    return NV3_ERR_FI_NOT_FOUND;
  }
  if (s != NV3_OK) return s;
  if (Counted(c)) c->rank = int32_t(uint32_t(c->rank) + 1);
  const uint8_t *found = nullptr;
  if (ErrorCode e = CurrentEntry(c, &found)) return e;
  if (CompareKeys(c, key, found + FI_ENTRY_PREFIX) != 0) {
    // Stand before the greater entry, as a failed descent does.
    if (ErrorCode e = StepPrev(c); e != NV3_OK && e != NV3_ERR_FI_END) return e;
    if (Counted(c)) c->rank = int32_t(uint32_t(c->rank) - 1);
    return NV3_ERR_FI_NOT_FOUND;
  }
  HandOut(c, found, entry);
  return NV3_OK;
}

ErrorCode FIIndexFind(FIIndexContext *c, uint8_t *entry) { return Find(c, entry); }

// Stops on the entry with the key and the value.
static ErrorCode FindExact(FIIndexContext *c, const uint8_t *entry, uint8_t *out) {
  if (ErrorCode e = CheckOpen(c)) return e;
  if (ErrorCode e = CallerEntryLength(c, entry); e < 0) return e;
  const uint8_t *key = entry + FI_ENTRY_PREFIX;
  const uint32_t value = NativeWord(entry, 4);
  if (ErrorCode e = FISearchPath(c, key, value, Duplicates(c) ? uint32_t(kTieValue) : 0u, true, nullptr)) return e;
  const uint8_t *found = nullptr;
  if (ErrorCode e = CurrentEntry(c, &found)) return e;
  if (Value(found) != value) return NV3_ERR_FI_NOT_FOUND;
  HandOut(c, found, out);
  return NV3_OK;
}

ErrorCode FIIndexFindExact(FIIndexContext *c, uint8_t *entry) { return FindExact(c, entry, entry); }

ErrorCode FIIndexFindNext(FIIndexContext *c, uint8_t *entry) {
  if (ErrorCode e = FindExact(c, entry, nullptr)) return e;
  return FIIndexNext(c, entry);
}

ErrorCode FIIndexSeek(FIIndexContext *c, uint8_t *entry) {
  const ErrorCode e = Find(c, entry);
  if (e != NV3_ERR_FI_NOT_FOUND) return e;
  return FIIndexNext(c, entry);
}

ErrorCode FIIndexReadEntries(FIIndexContext *c, const uint8_t *key, uint8_t *slots, int32_t n) {
  if (ErrorCode e = CheckOpen(c)) return e;
  if (slots == nullptr || n < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (key != nullptr) {
    if (ErrorCode e = FindExact(c, key, nullptr)) return e;
  } else if (ErrorCode e = FIIndexFirst(c)) {
    return e;
  }
  int32_t copied = 0;
  while (copied < n) {
    const ErrorCode e = FIIndexNext(c, slots + size_t(copied) * FI_ENTRY_MAX);
    if (e == NV3_ERR_FI_END) break;
    if (e != NV3_OK) return e;
    ++copied;
  }
  return copied;
}

ErrorCode FIIndexSkip(FIIndexContext *c, uint8_t *out, int32_t n) {
  if (ErrorCode e = CheckOpen(c)) return e;
  if (n < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  for (int32_t i = 0; i < n; ++i)
    if (ErrorCode e = FIIndexNext(c, i == n - 1 ? out : nullptr)) return e;
  return NV3_OK;
}

ErrorCode FIIndexGotoRank(FIIndexContext *c, int32_t rank, uint8_t *out) {
  if (ErrorCode e = CheckOpen(c)) return e;
  if (!Counted(c)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (rank < 1 || uint32_t(rank) > c->descriptor.entries) return NV3_ERR_FI_NOT_FOUND;
  const uint32_t wanted = uint32_t(rank - 1);
  uint32_t offset = c->descriptor.root;
  uint32_t base = 0;
  for (int32_t level = 0;; ++level) {
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, offset, level, &node)) return e;
    c->level = level;
    const int32_t used = BIOGetBE16(node + 16);
    const uint8_t *entries = node + FI_BLOCK_HEADER_SIZE;
    uint32_t child = FI_NO_BLOCK;
    int32_t pos = -1;
    const uint32_t leftmost = BIOGetBE32(node + 12);
    if (wanted < base + leftmost) {
      child = BIOGetBE32(node + 8);
    } else {
      base += leftmost;
      for (int32_t at = 0; at < used; at += Len(c, entries + at)) {
        const uint8_t *e = entries + at;
        if (wanted == base) {
          c->path[level] = {offset, at};
          c->rank = int32_t(wanted);
          HandOut(c, e, out);
          return NV3_OK;
        }
        const uint32_t below = Count(e) == 0 ? 0 : Count(e) - 1;
        if (wanted < base + 1 + below) {
          pos = at;
          child = Right(e);
          base += 1;
          break;
        }
        base += 1 + below;
      }
    }
    c->path[level] = {offset, pos};
    if (child == FI_NO_BLOCK) return NV3_ERR_FI_NOT_FOUND; // counts that do not add up
    offset = child;
  }
}

// --- Counts ---

// Makes every reference on the path from `from` up to the root equal the
// size of the subtree it leads to (counted indexes only).
static ErrorCode RefreshPathCounts(FIIndexContext *c, int32_t from) {
  if (!Counted(c)) return NV3_OK;
  for (int32_t level = from; level >= 1; --level) {
    const uint8_t *node = nullptr;
    if (ErrorCode e = FINodeLoad(c, c->path[level].node, level, &node)) return e;
    const uint32_t size = NodeSize(c, node);
    Node parent;
    if (ErrorCode e = ReadNode(c, c->path[level - 1].node, level - 1, &parent)) return e;
    const int32_t pos = c->path[level - 1].position;
    if (pos >= parent.Used()) return NV3_ERR_FI_ENTRY_LENGTH;
    const uint32_t now = pos < 0 ? parent.CountWord() : Count(parent.At(pos));
    const uint32_t want = pos < 0 ? size : size + 1;
    if (now == want) continue;
    SetRef(&parent, pos, size);
    if (ErrorCode e = StoreNode(c, &parent)) return e;
  }
  return NV3_OK;
}

// --- Insertion ---

static bool WriteSplitsAtOnce(const FIIndexContext *c) {
  return (c->volumeFlags & (FI_VOLUME_SAFE | FI_VOLUME_LAZY_SPLITS)) == 0;
}

// Writes the two nodes of a split at once, when the volume asks for it. A
// failed write does not stop the split: both nodes are changed in the cache
// already, and leaving the middle entry out of the parent would cut the
// new node, and every entry in it, off the tree. They stay dirty for the
// next flush, and the operation reports the failure when it ends (Finish).
static void WriteSplitNow(FIIndexContext *c, uint32_t first, uint32_t second) {
  if (!WriteSplitsAtOnce(c)) return;
  for (uint32_t offset : {first, second}) {
    uint8_t *image = nullptr;
    if (FICacheGetBlock(c->volume, offset, &image, nullptr, 0) != NV3_OK) continue;
    const ErrorCode e = FICacheWriteNow(image);
    if (c->deferred == NV3_OK) c->deferred = e;
  }
}

// Splits the node `n`, too full to take the entry `carried` (len bytes) at
// byte `at` of its entry area. With the entry in its place, the middle entry
// is the last one that starts before half the old used length plus 4 (the
// new entry itself when that is its place); the entries after it move to a
// new '*BTR' node (a new block, cleared header), whose leftmost link is the
// middle's old right child. The middle's right child becomes the new node,
// and in a counted index the new node's count word is the middle's old count
// - 1 and the middle's count the new node's size + 1. `n` keeps the entries
// before the middle. Out: the new node (not yet stored), the middle entry
// and its length, and the size of what `n` keeps (counted indexes; else 0).
static ErrorCode FISplitNode(FIIndexContext *c, Node *n, int32_t at, const uint8_t *carried, int32_t len, Node *right,
                             uint8_t *up, int32_t *upLength, uint32_t *leftSize) {
  const bool counted = Counted(c);
  const int32_t used = n->Used();
  uint8_t all[FI_NODE_ROOM + FI_ENTRY_MAX];
  std::memcpy(all, n->Entries(), size_t(at));
  std::memcpy(all + at, carried, size_t(len));
  std::memcpy(all + at + len, n->Entries() + at, size_t(used - at));
  const int32_t total = used + len;
  const int32_t threshold = used / 2 + 4;
  int32_t middle = 0;
  for (int32_t p = 0; p < total && p < threshold; p += Len(c, all + p))
    middle = p;
  const int32_t middleLen = Len(c, all + middle);
  // A node splits only when more than its room less one entry is used, so
  // both halves keep entries: neither is left empty.
  assert(middle > 0 && middle + middleLen < total);
  std::memcpy(up, all + middle, size_t(middleLen));

  if (ErrorCode e = NewNode(c, FI_TYPE_NODE, right)) return e;
  right->SetLink(Right(up));
  right->SetCountWord(counted ? Count(up) - 1 : 0);
  const int32_t rightUsed = total - middle - middleLen;
  std::memcpy(right->Entries(), all + middle + middleLen, size_t(rightUsed));
  right->SetUsed(rightUsed);
  SetRight(up, right->offset);
  if (counted) SetCount(up, NodeSize(c, right->b) + 1);

  std::memset(n->Entries(), 0, FI_NODE_ROOM);
  std::memcpy(n->Entries(), all, size_t(middle));
  n->SetUsed(middle);
  *upLength = middleLen;
  *leftSize = counted ? NodeSize(c, n->b) : 0;
  return NV3_OK;
}

// Puts the node entry `e` (len bytes, right child and count set) into the
// node at `level` after `after` (-1: at the front), splitting upwards as
// long as it does not fit. *split tells whether any node split.
static ErrorCode InsertAt(FIIndexContext *c, int32_t level, int32_t after, const uint8_t *entry, int32_t len,
                          bool *split) {
  const bool counted = Counted(c);
  uint8_t carried[FI_ENTRY_MAX];
  std::memcpy(carried, entry, size_t(len));
  // After a split below, the parent's reference to the left half is set to
  // that half's size before the middle goes in.
  bool fixRef = false;
  uint32_t leftSize = 0;
  for (;;) {
    Node n;
    if (ErrorCode e = ReadNode(c, c->path[level].node, level, &n)) return e;
    const int32_t used = n.Used();
    if (after >= used) return NV3_ERR_FI_ENTRY_LENGTH;
    if (fixRef) SetRef(&n, after, leftSize);
    const int32_t at = NextStart(c, &n, after);
    if (used + len <= FI_NODE_ROOM) {
      InsertBytes(&n, at, carried, len);
      c->path[level].position = at;
      return StoreNode(c, &n);
    }
    *split = true;
    Node right;
    uint8_t up[FI_ENTRY_MAX];
    int32_t middleLen = 0;
    uint32_t leftCount = 0;
    if (ErrorCode e = FISplitNode(c, &n, at, carried, len, &right, up, &middleLen, &leftCount)) return e;

    if (level == 0) {
      // The root grows: its left half moves to a new block and the root
      // holds only the middle entry.
      if (c->descriptor.depth >= FI_MAX_LEVELS) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
      Node left;
      if (ErrorCode e = NewNode(c, FI_TYPE_NODE, &left)) return e;
      const uint32_t leftOffset = left.offset;
      std::memcpy(left.b, n.b, FI_BLOCK_SIZE);
      BIOPutBE32(left.b, FI_TYPE_NODE);
      BIOPutBE32(left.b + 4, leftOffset);
      std::memset(n.Entries(), 0, FI_NODE_ROOM);
      n.SetLink(leftOffset);
      n.SetCountWord(leftCount);
      std::memcpy(n.Entries(), up, size_t(middleLen));
      n.SetUsed(middleLen);
      if (ErrorCode e = StoreNode(c, &left)) return e;
      if (ErrorCode e = StoreNode(c, &right)) return e;
      if (ErrorCode e = StoreNode(c, &n)) return e;
      // The tree has its new level from here on, whatever the writes below
      // give: the depth goes with it.
      c->descriptor.depth = uint16_t(c->descriptor.depth + 1);
      c->state |= FI_CONTEXT_DESCRIPTOR_CHANGED;
      WriteSplitNow(c, leftOffset, right.offset);
      return NV3_OK;
    }
    if (ErrorCode e = StoreNode(c, &n)) return e;
    if (ErrorCode e = StoreNode(c, &right)) return e;
    WriteSplitNow(c, n.offset, right.offset);
    std::memcpy(carried, up, size_t(middleLen));
    len = middleLen;
    --level;
    after = c->path[level].position;
    fixRef = counted;
    leftSize = leftCount;
  }
}

// The nodes of the path stay in the cache while an operation changes them:
// a sibling or a new node read meanwhile must not push out a node that is
// about to be written, which would then be read again. Pins are undone by
// offset, so a node freed meanwhile (its slot dropped) is left alone.
namespace {
struct PathPins {
  uint32_t offsets[FI_MAX_LEVELS];
  int32_t count = 0;
};
} // namespace

static void PinPath(FIIndexContext *c, PathPins *pins) {
  for (int32_t level = 0; level <= c->level && pins->count < FI_MAX_LEVELS; ++level) {
    FICacheSlot *slot = FICacheFind(c->volume, c->path[level].node);
    if (slot == nullptr || (slot->flags & FI_SLOT_PINNED) != 0) continue;
    FICachePin(slot->image);
    pins->offsets[pins->count++] = c->path[level].node;
  }
}

static void UnpinPath(FIIndexContext *c, PathPins *pins) {
  for (int32_t i = 0; i < pins->count; ++i)
    if (FICacheSlot *slot = FICacheFind(c->volume, pins->offsets[i])) FICacheUnpin(slot->image);
  pins->count = 0;
}

// Copies a changed descriptor into the header and writes it; flushes the
// operation's stamp when the context asks for it. `first` is the first
// error of the operation so far, which wins; a write of split nodes that
// failed meanwhile comes next.
static ErrorCode Finish(FIIndexContext *c, ErrorCode first) {
  if (first == NV3_OK) first = c->deferred;
  c->deferred = NV3_OK;
  const ErrorCode saved = FISaveIndexContext(c);
  if (first == NV3_OK) first = saved;
  if ((c->mode & FI_CONTEXT_FLUSH_EACH) != 0) {
    const ErrorCode flushed = FICacheFlushStamps(c->volume, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    if (first == NV3_OK) first = flushed;
  }
  return first;
}

// A node entry built from a caller's entry: right child -1, count 1.
static int32_t NodeEntryFrom(const FIIndexContext *c, const uint8_t *entry, uint8_t *out) {
  const int32_t len = FIEntryLength(&c->descriptor, entry, FI_ENTRY_MAX);
  SetRight(out, FI_NO_BLOCK);
  BIOPutBE32(out + 4, NativeWord(entry, 4));
  SetCount(out, 1);
  std::memcpy(out + FI_ENTRY_PREFIX, entry + FI_ENTRY_PREFIX, size_t(len - FI_ENTRY_PREFIX));
  return len;
}

// After an insertion that split no node: the new entry stands where the
// search put it, equal to the key and value searched, after the entry the
// search passed and before the one it stopped at. It is compared as the
// search compared it, so this holds for any key type and any container;
// whole nodes are not judged for order here, since damaged bytes or a key
// type without a total order may leave them out of order.
[[maybe_unused]] static bool InsertedInPlace(FIIndexContext *c, const uint8_t *key, uint32_t value, uint32_t tie) {
  const FIPathLevel &at = c->path[c->level];
  const FICacheSlot *slot = FICacheFind(c->volume, at.node);
  if (slot == nullptr) return true; // gone from the cache: nothing is read for a check
  const uint8_t *entries = slot->image + FI_BLOCK_HEADER_SIZE;
  const int32_t used = BIOGetBE16(slot->image + 16);
  if (at.position < 0 || at.position >= used) return false;
  if (CompareEntry(c, key, value, tie, entries + at.position) != 0) return false;
  const int32_t before = PrevStart(c, entries, at.position);
  const int32_t after = at.position + Len(c, entries + at.position);
  return (before < 0 || CompareEntry(c, key, value, tie, entries + before) > 0) &&
         (after >= used || CompareEntry(c, key, value, tie, entries + after) < 0);
}

ErrorCode FIIndexInsert(FIIndexContext *c, const uint8_t *entry) {
  if (ErrorCode e = CheckOpen(c)) return e;
  if (ErrorCode e = CallerEntryLength(c, entry); e < 0) return e;
  if ((c->mode & FI_CONTEXT_FLUSH_EACH) != 0) FICacheNextStamp();
  const uint8_t *key = entry + FI_ENTRY_PREFIX;
  const uint32_t value = NativeWord(entry, 4);
  const uint32_t tie = Duplicates(c) ? uint32_t(kTieValue) : 0u;
  const ErrorCode found = FISearchPath(c, key, value, tie, true, nullptr);
  if (found == NV3_OK) return Duplicates(c) ? ErrorCode(NV3_OK) : ErrorCode(NV3_ERR_FI_DUPLICATE);
  if (found != NV3_ERR_FI_NOT_FOUND) return found;

  uint8_t e[FI_ENTRY_MAX];
  const int32_t len = NodeEntryFrom(c, entry, e);
  bool split = false;
  PathPins pins;
  PinPath(c, &pins);
  ErrorCode first = InsertAt(c, c->level, c->path[c->level].position, e, len, &split);
  UnpinPath(c, &pins);
  assert(first != NV3_OK || split || InsertedInPlace(c, key, value, tie));
  if (first == NV3_OK) {
    ++c->descriptor.entries;
    c->state |= FI_CONTEXT_DESCRIPTOR_CHANGED;
    if (split || Counted(c)) {
      // Stand on the new entry and bring the counts above it up to date.
      first = FISearchPath(c, key, value, tie, true, nullptr);
      if (first == NV3_OK) first = RefreshPathCounts(c, c->level);
    }
  }
  return Finish(c, first);
}

// --- Deletion ---

// Replaces the entry at `pos` of the node at `level` by `e` (len bytes).
// In place when it fits; otherwise the old entry leaves and `e` goes in
// through the insertion path, which may split nodes up to the root (*moved
// tells, and the path above `level` is then no longer valid).
static ErrorCode ReplaceEntry(FIIndexContext *c, int32_t level, int32_t pos, const uint8_t *e, int32_t len,
                              bool *moved) {
  Node n;
  if (ErrorCode err = ReadNode(c, c->path[level].node, level, &n)) return err;
  if (pos < 0 || pos >= n.Used()) return NV3_ERR_FI_ENTRY_LENGTH;
  const int32_t old = Len(c, n.At(pos));
  RemoveBytes(&n, pos, old);
  if (n.Used() + len <= FI_NODE_ROOM) {
    InsertBytes(&n, pos, e, len);
    return StoreNode(c, &n);
  }
  if (ErrorCode err = StoreNode(c, &n)) return err;
  *moved = true;
  bool split = false;
  return InsertAt(c, level, PrevStart(c, n.Entries(), pos), e, len, &split);
}

// Copies the root's only child into the root block and frees the child.
static ErrorCode CollapseRoot(FIIndexContext *c, Node *root) {
  Node child;
  if (ErrorCode e = ReadNode(c, root->Link(), 1, &child)) return e;
  const uint32_t childOffset = child.offset;
  std::memcpy(root->b, child.b, FI_BLOCK_SIZE);
  BIOPutBE32(root->b, FI_TYPE_ROOT);
  BIOPutBE32(root->b + 4, root->offset);
  if (ErrorCode e = StoreNode(c, root)) return e;
  c->descriptor.depth = uint16_t(c->descriptor.depth - 1);
  c->state |= FI_CONTEXT_DESCRIPTOR_CHANGED;
  return FIPushFreeBlock(c->volume, childOffset, child.b);
}

// Rebalances the underfull nodes from `level` up (the path valid down to it).
static ErrorCode FIRebalance(FIIndexContext *c, int32_t level) {
  const bool counted = Counted(c);
  for (;;) {
    Node node;
    if (ErrorCode e = ReadNode(c, c->path[level].node, level, &node)) return e;
    if (level == 0) {
      if (node.Used() == 0 && node.Link() != FI_NO_BLOCK) return CollapseRoot(c, &node);
      return NV3_OK;
    }
    if (node.Used() >= FI_NODE_HALF) return NV3_OK;
    Node parent;
    if (ErrorCode e = ReadNode(c, c->path[level - 1].node, level - 1, &parent)) return e;
    if (parent.Used() == 0) return NV3_OK; // no sibling to work with
    const int32_t ppos = c->path[level - 1].position;
    const int32_t last = LastStart(c, parent.Entries(), parent.Used());
    const bool leftCase = ppos == last; // the node is its parent's rightmost child
    const int32_t sepPos = leftCase ? ppos : NextStart(c, &parent, ppos);
    const int32_t refPos = PrevStart(c, parent.Entries(), sepPos); // the left child's reference
    uint8_t sep[FI_ENTRY_MAX];
    const int32_t sepLen = Len(c, parent.At(sepPos));
    std::memcpy(sep, parent.At(sepPos), size_t(sepLen));
    Node sibling;
    if (ErrorCode e = ReadNode(c, leftCase ? ChildAt(&parent, refPos) : Right(sep), level, &sibling)) return e;
    Node &left = leftCase ? sibling : node;
    Node &right = leftCase ? node : sibling;
    if (sepLen + node.Used() >= FI_NODE_ROOM) return NV3_OK;
    if (sibling.Used() + node.Used() + sepLen >= FI_NODE_ROOM && sibling.Used() <= node.Used() + sepLen) return NV3_OK;
    // The separator comes down over the right node's leftmost subtree.
    SetRight(sep, right.Link());
    if (counted) SetCount(sep, right.CountWord() + 1);
    if (node.Used() + sepLen + sibling.Used() >= FI_NODE_ROOM) {
      // Borrow one entry through the parent.
      uint8_t moved[FI_ENTRY_MAX];
      int32_t movedLen = 0;
      if (leftCase) {
        const int32_t from = LastStart(c, left.Entries(), left.Used());
        movedLen = Len(c, left.At(from));
        std::memcpy(moved, left.At(from), size_t(movedLen));
        RemoveBytes(&left, from, movedLen);
        InsertBytes(&right, 0, sep, sepLen);
      } else {
        movedLen = Len(c, right.At(0));
        std::memcpy(moved, right.At(0), size_t(movedLen));
        RemoveBytes(&right, 0, movedLen);
        InsertBytes(&left, left.Used(), sep, sepLen);
      }
      right.SetLink(Right(moved));
      if (counted) right.SetCountWord(Count(moved) - 1);
      SetRight(moved, right.offset);
      if (counted) {
        SetCount(moved, NodeSize(c, right.b) + 1);
        SetRef(&parent, refPos, NodeSize(c, left.b));
      }
      if (ErrorCode e = StoreNode(c, &left)) return e;
      if (ErrorCode e = StoreNode(c, &right)) return e;
      if (ErrorCode e = StoreNode(c, &parent)) return e;
      bool movedUp = false;
      return ReplaceEntry(c, level - 1, sepPos, moved, movedLen, &movedUp);
    }
    // Merge: the right node's entries join the left one behind the separator.
    InsertBytes(&left, left.Used(), sep, sepLen);
    std::memcpy(left.At(left.Used()), right.Entries(), size_t(right.Used()));
    left.SetUsed(left.Used() + right.Used());
    if (counted) SetRef(&parent, refPos, NodeSize(c, left.b));
    RemoveBytes(&parent, sepPos, sepLen);
    if (ErrorCode e = StoreNode(c, &left)) return e;
    if (ErrorCode e = StoreNode(c, &parent)) return e;
    if (ErrorCode e = FIPushFreeBlock(c->volume, right.offset, right.b)) return e;
    c->path[level - 1].position = refPos;
    --level;
  }
}

static ErrorCode DeleteFound(FIIndexContext *c, const uint8_t *key, uint32_t value, uint32_t tie, PathPins *pins);

ErrorCode FIIndexDelete(FIIndexContext *c, const uint8_t *entry) {
  if (ErrorCode e = CheckOpen(c)) return e;
  if (ErrorCode e = CallerEntryLength(c, entry); e < 0) return e;
  if ((c->mode & FI_CONTEXT_FLUSH_EACH) != 0) FICacheNextStamp();
  const uint8_t *key = entry + FI_ENTRY_PREFIX;
  const uint32_t value = NativeWord(entry, 4);
  const uint32_t tie = Duplicates(c) ? uint32_t(kTieValue) : 0u;
  if (ErrorCode e = FindExact(c, entry, nullptr)) return e;
  PathPins pins;
  PinPath(c, &pins);
  const ErrorCode done = DeleteFound(c, key, value, tie, &pins);
  UnpinPath(c, &pins);
  return Finish(c, done);
}

// Deletes the entry the path stands on.
static ErrorCode DeleteFound(FIIndexContext *c, const uint8_t *key, uint32_t value, uint32_t tie, PathPins *pins) {
  const int32_t level = c->level;
  const int32_t pos = c->path[level].position;
  Node n;
  if (ErrorCode e = ReadNode(c, c->path[level].node, level, &n)) return e;
  const uint32_t right = Right(n.At(pos));
  ErrorCode first = NV3_OK;
  int32_t leafLevel = level;
  if (right == FI_NO_BLOCK) {
    RemoveBytes(&n, pos, Len(c, n.At(pos)));
    first = StoreNode(c, &n);
    if (first == NV3_OK) first = RefreshPathCounts(c, level);
  } else {
    // The in-order successor, the first entry of the leftmost leaf below,
    // takes the deleted entry's place.
    first = DescendLeft(c, right);
    PinPath(c, pins);
    Node leaf;
    if (first == NV3_OK) first = ReadNode(c, c->path[c->level].node, c->level, &leaf);
    if (first == NV3_OK && leaf.Used() == 0) first = NV3_ERR_FI_ENTRY_LENGTH;
    uint8_t successor[FI_ENTRY_MAX];
    int32_t successorLen = 0;
    if (first == NV3_OK) {
      leafLevel = c->level;
      successorLen = Len(c, leaf.At(0));
      std::memcpy(successor, leaf.At(0), size_t(successorLen));
      RemoveBytes(&leaf, 0, successorLen);
      first = StoreNode(c, &leaf);
    }
    if (first == NV3_OK) first = RefreshPathCounts(c, leafLevel);
    bool moved = false;
    if (first == NV3_OK) {
      Node at;
      first = ReadNode(c, c->path[level].node, level, &at);
      if (first == NV3_OK) {
        SetRight(successor, Right(at.At(pos)));
        SetCount(successor, Count(at.At(pos)));
        first = ReplaceEntry(c, level, pos, successor, successorLen, &moved);
      }
    }
    if (first == NV3_OK && moved) {
      // The path above changed: find the successor again and go down to the
      // leaf it came from, the leftmost one of its right subtree.
      first = FISearchPath(c, successor + FI_ENTRY_PREFIX, Value(successor), tie, true, nullptr);
      const uint8_t *node = nullptr;
      if (first == NV3_OK) first = FINodeLoad(c, c->path[c->level].node, c->level, &node);
      if (first == NV3_OK) first = DescendLeft(c, Right(node + FI_BLOCK_HEADER_SIZE + c->path[c->level].position));
      if (first == NV3_OK) leafLevel = c->level;
    }
  }
  // A leaf that keeps half its room (or a root that needs no collapse) is
  // left as it is: the path then still stands where a new search would put
  // it, just before the place of the deleted entry.
  bool settled = false;
  if (first == NV3_OK && right == FI_NO_BLOCK) {
    settled = level == 0 ? !(n.Used() == 0 && n.Link() != FI_NO_BLOCK) : n.Used() >= FI_NODE_HALF;
  }
  if (first == NV3_OK && !settled) first = FIRebalance(c, leafLevel);
  if (first == NV3_OK) {
    --c->descriptor.entries;
    c->state |= FI_CONTEXT_DESCRIPTOR_CHANGED;
    if (settled) {
      c->path[level].position = PrevStart(c, n.Entries(), pos);
      if (Counted(c)) c->rank = int32_t(uint32_t(c->rank) - 1);
    } else {
      const ErrorCode d = FISearchPath(c, key, value, tie, false, nullptr);
      if (d != NV3_ERR_FI_NOT_FOUND && d != NV3_OK) first = d;
    }
  }
  return first;
}

// --- Contexts ---

// The contexts open in the process, under the engine lock.
static FIIndexContext *gOpen = nullptr;

static void Unlist(FIIndexContext *c) {
  for (FIIndexContext **at = &gOpen; *at != nullptr; at = &(*at)->next)
    if (*at == c) {
      *at = c->next;
      break;
    }
  c->next = nullptr;
}

int32_t FIIndexIsOpen(const FIEngineVolume *volume, uint32_t headerOffset, int32_t n) {
  for (const FIIndexContext *c = gOpen; c != nullptr; c = c->next)
    if (c->volume == volume && c->header != nullptr && c->header->offset == headerOffset && int32_t(c->index) == n)
      return 1;
  return 0;
}

FIIndexContext *FIFirstOpenContext() { return gOpen; }

int32_t FICountOpenIndexes(const FIEngineVolume *volume) {
  int32_t count = 0;
  for (const FIIndexContext *c = gOpen; c != nullptr; c = c->next)
    if (c->volume == volume) ++count;
  return count;
}

ErrorCode FISelectIndex(FIIndexContext *c, FIEngineVolume *volume, FIIndexHeader *header, int32_t n, uint32_t openMode,
                        const FIIndexVolumeSettings *settings) {
  if (c == nullptr || volume == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < 0 || n >= FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_INDEX;
  const FIIndexDescriptor &d = header->image.descriptors[n];
  if (d.root == 0) return NV3_ERR_FI_UNDEFINED;
  if (!UsableDescriptor(&d) || d.depth < 1 || d.depth > FI_MAX_LEVELS) return NV3_ERR_GEN_BAD_ARGUMENT;
  c->descriptor = d;
  c->descriptor.workFlags = uint8_t(d.flags | (openMode & FI_OPEN_MODE_16));
  c->index = uint32_t(n);
  c->openMode = openMode;
  c->compare = FIKeyComparator(d.keyType);
  c->plainCompare = (d.keyType == 0 || d.keyType == 2 || d.keyType >= 9) ? 1 : 0;
  c->entrySize = FixedSize(&d);
  c->volume = volume;
  c->header = header;
  c->volumeFlags = settings != nullptr ? settings->openFlags : 0;
  c->mode = 0;
  if (settings != nullptr &&
      (settings->writeMode == 3 || (settings->writeMode == 2 && (openMode & FI_OPEN_MODE_16) != 0)))
    c->mode |= FI_CONTEXT_FLUSH_EACH;
  c->state = 0;
  c->level = 0;
  c->rank = 0;
  return NV3_OK;
}

ErrorCode FIOpenIndex(FIEngineVolume *volume, FIIndexHeader *header, FIIndexContext *c, int32_t n, uint32_t openMode,
                      const FIIndexVolumeSettings *settings) {
  if (c == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (c->isOpen) return NV3_ERR_GEN_BUSY;
  std::memset(c, 0, sizeof *c);
  if (ErrorCode e = FISelectIndex(c, volume, header, n, openMode, settings)) return e;
  if (ErrorCode e = FIIndexFirst(c)) return e;
  c->isOpen = 1;
  c->next = gOpen;
  gOpen = c;
  return NV3_OK;
}

ErrorCode FISaveDescriptor(FIIndexContext *c) {
  if (c == nullptr || c->header == nullptr || c->index >= uint32_t(FI_MAX_INDEXES)) return NV3_ERR_GEN_BAD_ARGUMENT;
  c->header->image.descriptors[c->index] = c->descriptor;
  c->header->flags |= FI_HEADER_CHANGED;
  // The other contexts open on the index take the tree's new depth and
  // entry count: a copy left behind would bound rank access by an old count
  // and, saved in its turn, put that count and depth back into the header.
  for (FIIndexContext *other = gOpen; other != nullptr; other = other->next)
    if (other != c && other->header == c->header && other->index == c->index) {
      other->descriptor.depth = c->descriptor.depth;
      other->descriptor.entries = c->descriptor.entries;
    }
  return NV3_OK;
}

// Writes only descriptor n into the cached header block when nothing else
// of the header changed since it was written: the same bytes a whole write
// gives, without encoding the other 23. False when the whole header must go.
static bool PatchDescriptor(FIIndexContext *c) {
  FIIndexHeader *h = c->header;
  uint8_t *image = nullptr;
  if (FICacheGetBlock(c->volume, h->offset, &image, nullptr, FI_CACHE_ONLY_CACHED) != NV3_OK) return false;
  if (BIOGetBE32(image) != FI_TYPE_INDEX_HEADER || BIOGetBE16(image + 148) != h->image.count) return false;
  // Descriptors at or past the count are kept least significant byte first.
  FIPutIndexDescriptor(&c->descriptor, int32_t(c->index), h->image.count, image + 150 + 16 * c->index);
  return FICacheMarkDirty(image, 0) == NV3_OK;
}

ErrorCode FISaveIndexContext(FIIndexContext *c) {
  if (c == nullptr || c->header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if ((c->state & FI_CONTEXT_DESCRIPTOR_CHANGED) == 0) return NV3_OK;
  const bool othersChanged = (c->header->flags & FI_HEADER_CHANGED) != 0;
  if (ErrorCode e = FISaveDescriptor(c)) return e;
  if (!othersChanged && PatchDescriptor(c)) {
    c->header->flags &= ~uint32_t(FI_HEADER_CHANGED);
  } else if (ErrorCode e = FIWriteIndexHeader(c->volume, c->header, 0)) {
    return e;
  }
  c->state &= ~uint32_t(FI_CONTEXT_DESCRIPTOR_CHANGED);
  return NV3_OK;
}

ErrorCode FISetDescriptor(FIIndexContext *c, const FIIndexDescriptor *descriptor) {
  if (c == nullptr || descriptor == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  c->descriptor = *descriptor;
  c->state |= FI_CONTEXT_DESCRIPTOR_CHANGED;
  return NV3_OK;
}

ErrorCode FICloseIndex(FIIndexContext *c) {
  if (c == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (!c->isOpen) return NV3_OK;
  const ErrorCode e = FISaveIndexContext(c);
  Unlist(c);
  c->isOpen = 0;
  return e;
}

ErrorCode FIGetIndexDescriptor(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, FIIndexDescriptor *out) {
  if (volume == nullptr || header == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < 0 || n >= FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_INDEX;
  for (const FIIndexContext *c = gOpen; c != nullptr; c = c->next)
    if (c->volume == volume && c->header == header && int32_t(c->index) == n) {
      *out = c->descriptor;
      return NV3_OK;
    }
  if (header->image.descriptors[n].root == 0) return NV3_ERR_FI_UNDEFINED;
  *out = header->image.descriptors[n];
  return NV3_OK;
}

ErrorCode FIGetEntryCount(const FIIndexContext *c) {
  if (c == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return int32_t(c->descriptor.entries & 0x7FFFFFFF);
}

ErrorCode FIGetIndexCount(const FIIndexHeader *header) {
  if (header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return header->image.count;
}

// Takes a new block through the cache and makes it an empty root: cleared,
// '*BRO', its own offset, link -1, count 0, used 0; marked dirty at once so
// the cache never forgets it. Its offset in *root.
static ErrorCode FICreateIndexRoot(FIEngineVolume *volume, uint32_t *root) {
  uint8_t *image = nullptr;
  if (ErrorCode e = FICacheGetBlock(volume, FI_NO_BLOCK, &image, root, 0)) return e;
  InitNodeImage(image, FI_TYPE_ROOT, *root);
  return FICacheMarkDirty(image, 0);
}

ErrorCode FICreateIndex(FIEngineVolume *volume, FIIndexHeader *header, int32_t n, uint8_t flags, uint8_t keyType,
                        uint8_t keyLength, int16_t dataLength, const FIIndexVolumeSettings *settings) {
  if (volume == nullptr || header == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < 0 || n >= FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_INDEX;
  FIIndexDescriptor &d = header->image.descriptors[n];
  if (d.root != 0) return NV3_ERR_FI_DEFINED;
  FIIndexDescriptor made{};
  made.keyLength = keyLength;
  made.keyType = keyType;
  made.flags = flags;
  made.workFlags = flags;
  made.dataLength = dataLength;
  made.depth = 1;
  if (!UsableDescriptor(&made)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (header->image.count >= FI_MAX_INDEXES) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t root = 0;
  if (ErrorCode e = FICreateIndexRoot(volume, &root)) return e;
  made.root = root;
  d = made;
  ++header->image.count;
  header->flags |= FI_HEADER_CHANGED;
  if (ErrorCode e = FIWriteIndexHeader(volume, header, 0)) return e;
  const bool safe = settings != nullptr && (settings->openFlags & FI_VOLUME_SAFE) != 0;
  if (!safe) return FIWriteVolumeHeader(volume, 0);
  return NV3_OK;
}

// --- Entries ---

ErrorCode FIMakeKey(const FIIndexContext *c, uint8_t *entry, const void *key, uint32_t value) {
  if (c == nullptr || entry == nullptr || key == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const uint32_t right = FI_NO_BLOCK, count = 0;
  std::memcpy(entry, &right, 4);
  std::memcpy(entry + 4, &value, 4);
  std::memcpy(entry + 8, &count, 4);
  if (IsText(c->descriptor.keyType)) {
    const auto *text = static_cast<const char *>(key);
    const int32_t max = MaxChars(&c->descriptor);
    int32_t length = int32_t(strnlen(text, size_t(max)));
    while (length > 0 && text[length - 1] == ' ')
      --length;
    entry[FI_ENTRY_PREFIX] = uint8_t(length);
    std::memcpy(entry + FI_ENTRY_PREFIX + 1, text, size_t(length));
    return FI_ENTRY_PREFIX + 1 + length;
  }
  std::memcpy(entry + FI_ENTRY_PREFIX, key, c->descriptor.keyLength);
  return FI_ENTRY_PREFIX + c->descriptor.keyLength;
}

ErrorCode FIMakeEntry(const FIIndexContext *c, uint8_t *entry, const void *key, uint32_t value, const void *data) {
  const ErrorCode length = FIMakeKey(c, entry, key, value);
  if (length < 0) return length;
  const int32_t bytes = DataBytes(&c->descriptor);
  if (bytes > 0) {
    if (data == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
    std::memcpy(entry + length, data, size_t(bytes));
  }
  return length + bytes;
}

ErrorCode FIGetEntryKey(const FIIndexContext *c, const uint8_t *entry, void *out, int32_t max) {
  if (c == nullptr || entry == nullptr || out == nullptr || max < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode length = FIEntryLength(&c->descriptor, entry, FI_ENTRY_MAX);
  if (length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const bool text = IsText(c->descriptor.keyType);
  const int32_t keyBytes = text ? entry[FI_ENTRY_PREFIX] : c->descriptor.keyLength;
  const int32_t n = keyBytes < max ? keyBytes : max;
  std::memcpy(out, entry + FI_ENTRY_PREFIX + (text ? 1 : 0), size_t(n));
  return n;
}

ErrorCode FIGetEntryData(const FIIndexContext *c, const uint8_t *entry, void *out) {
  if (c == nullptr || entry == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const ErrorCode length = FIEntryLength(&c->descriptor, entry, FI_ENTRY_MAX);
  if (length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t bytes = DataBytes(&c->descriptor);
  std::memcpy(out, entry + length - bytes, size_t(bytes));
  return bytes;
}

uint32_t FIEntryValue(const uint8_t *entry) { return entry == nullptr ? 0 : NativeWord(entry, 4); }
uint32_t FIEntryRank(const uint8_t *entry) { return entry == nullptr ? 0 : NativeWord(entry, 8); }
