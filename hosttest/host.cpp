// The stand-in host: loads the plug-in, serves its callbacks, keeps its handles and records every call.

#include "hosttest/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "platform/byte_io.h"

namespace {

// A handle's contents: the bytes the plug-in sees and a lock count. Lock hands out bytes.data(),
// so HandleService refuses to resize a locked block. Unlock never takes the count below zero.
struct Block {
  std::vector<uint8_t> bytes;
  int locks = 0;
};

struct Host {
  std::recursive_mutex lock;
  void *module = nullptr;
  HostEntryPoint entry = nullptr;
  std::map<uint32_t, Block> handles;
  // Ids start at 0x100, so 0 and every smaller id never name a block.
  uint32_t nextHandle = 0x100; // ids are never reused, so a stale one is caught
  // One HTCall per HTCallback, in arrival order, whatever answered the call.
  std::vector<HTCall> calls;
  // Per service, errors to give back in first-in, first-out order instead of serving the call.
  // They are consulted only when no queued answer applies.
  std::map<int32_t, std::deque<int16_t>> injected;
  struct Answer {
    HTFieldAnswer how;
    int64_t value;
  };
  // Queued answers take priority over injected errors.
  std::map<std::pair<int32_t, int16_t>, std::deque<Answer>> answers; // by service and code
};

} // namespace

// Allocated once and never deleted, so the host is never destroyed.
static Host &TheHost() {
  static Host *host = new Host;
  return *host;
}

// Null for an id never made or already erased. The pointer stays valid until that block is erased,
// and callers hold h.lock.
static Block *Find(Host &h, uint32_t id) {
  auto it = h.handles.find(id);
  return it == h.handles.end() ? nullptr : &it->second;
}

// Makes a zero-filled block of size bytes, then copies bytes into it when both are given. The id
// is taken before the insert and is never handed out again.
static uint32_t NewBlock(Host &h, const void *bytes, size_t size) {
  uint32_t id = h.nextHandle++;
  Block &b = h.handles[id];
  b.bytes.assign(size, 0);
  if (bytes != nullptr && size != 0) std::memcpy(b.bytes.data(), bytes, size);
  return id;
}

// Serves both directions for two forms. A host string is a length byte at hostData followed by its
// bytes, and a text lives in a handle. Out copies host to buffer; in copies buffer to host, and
// for text the copy goes into a new handle.
static int16_t ConvertText(Host &h, HostCallBlock *block) {
  bool out = block->code == HOST_CONVERT_TO_ANSI || block->code == HOST_COPY_OUT;
  bool in = block->code == HOST_CONVERT_FROM_ANSI || block->code == HOST_COPY_IN;
  if (!out && !in) return HOST_ERR_BAD_HANDLE;
  if (block->form == HOST_FORM_STRING) {
    auto *str = static_cast<uint8_t *>(block->hostData);
    if (str == nullptr) return HOST_ERR_BAD_HANDLE;
    if (out) {
      int32_t length = str[0];
      // The length is set before the capacity check, so a caller refused with HOST_ERR_TOO_LONG
      // still learns the size. A string needs one more byte, for its terminating zero.
      block->length = length;
      if (block->buffer == nullptr || length + 1 > block->capacity) return HOST_ERR_TOO_LONG;
      std::memcpy(block->buffer, str + 1, length);
      static_cast<uint8_t *>(block->buffer)[length] = 0;
      return 0;
    }
    // An over-long input is cut to HOST_STRING_MAX and a negative one becomes 0, instead of being
    // refused.
    int32_t length = std::clamp<int32_t>(block->length, 0, HOST_STRING_MAX);
    if (length > 0 && block->buffer == nullptr) return HOST_ERR_BAD_HANDLE;
    str[0] = uint8_t(length);
    if (length > 0) std::memcpy(str + 1, block->buffer, length);
    return 0;
  }
  if (block->form != HOST_FORM_TEXT) return HOST_ERR_BAD_HANDLE;
  if (out) {
    Block *b = Find(h, block->handle);
    if (b == nullptr) return HOST_ERR_BAD_HANDLE;
    int32_t length = int32_t(b->bytes.size());
    block->length = length;
    if (block->buffer == nullptr || length > block->capacity) return HOST_ERR_TOO_LONG;
    if (length > 0) std::memcpy(block->buffer, b->bytes.data(), length);
    // Text needs no room for a zero: the zero is written only when capacity exceeds the length, so
    // 5 bytes into capacity 5 end with no terminator.
    if (length < block->capacity) static_cast<uint8_t *>(block->buffer)[length] = 0;
    return 0;
  }
  // Lengths 0..0xFFFF are accepted. Each call makes a fresh handle, and whatever block->handle
  // held before is left alone.
  if (block->length < 0 || block->length > 0xFFFF || (block->length > 0 && block->buffer == nullptr))
    return HOST_ERR_BAD_HANDLE;
  block->handle = NewBlock(h, block->buffer, size_t(block->length));
  return 0;
}

// HOST_HANDLE_NEW needs no existing block. Every other code needs block->handle to name one, or it
// gets HOST_ERR_BAD_HANDLE.
static int16_t HandleService(Host &h, HostCallBlock *block) {
  if (block->code == HOST_HANDLE_NEW) {
    if (block->length < 0) return HOST_ERR_BAD_HANDLE;
    block->handle = NewBlock(h, nullptr, size_t(block->length));
    return 0;
  }
  Block *b = Find(h, block->handle);
  if (b == nullptr) return HOST_ERR_BAD_HANDLE;
  switch (block->code) {
  case HOST_HANDLE_DISPOSE: h.handles.erase(block->handle); return 0;
  case HOST_HANDLE_RESIZE:
    // A locked block may be in use at its address: it is not moved.
    if (block->length < 0 || b->locks > 0) return HOST_ERR_BAD_HANDLE;
    b->bytes.resize(size_t(block->length), 0);
    return 0;
  case HOST_HANDLE_SIZE: block->length = int32_t(b->bytes.size()); return 0;
  // Locks nest: two locks need two unlocks before a resize is allowed again. Lock hands back the
  // current address and size.
  case HOST_HANDLE_LOCK:
    ++b->locks;
    block->buffer = b->bytes.data();
    block->length = int32_t(b->bytes.size());
    return 0;
  case HOST_HANDLE_UNLOCK:
    if (b->locks > 0) --b->locks;
    return 0;
  default: return HOST_ERR_BAD_HANDLE;
  }
}

// Zeroed storage of size bytes tagged with its kind ('L', 'S', 'T' or 'A'). The returned reference
// stays valid only until the next push_back.
static HTParam &AddParam(HTCommand &cmd, int kind, size_t size) {
  HTParam param{kind, std::make_unique<uint8_t[]>(size)};
  std::memset(param.storage.get(), 0, size);
  cmd.params.push_back(std::move(param));
  return cmd.params.back();
}

// A host array of `type` whose elements 1..n are written by fill(element, i).
template <typename Fill>
static void AddArray(HTCommand &cmd, uint8_t type, size_t count, size_t elementSize, Fill fill) {
  // Element 0 is allocated but left zero, and elements start at index 1, so the block holds count
  // + 1 elements. Three longs take 16 bytes, with the values at 4, 8 and 12.
  HTParam &p = AddParam(cmd, 'A', HOST_VARIABLE_SIZE);
  Host &h = TheHost();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  uint32_t id = NewBlock(h, nullptr, (count + 1) * elementSize);
  Block *b = Find(h, id);
  for (size_t i = 1; i <= count; ++i)
    fill(b->bytes.data() + i * elementSize, i);
  // The parameter holds the array type at byte 0, with the count and the block's handle at their
  // offsets.
  p.storage[0] = type;
  BIOPutLE32(p.storage.get() + HOST_VAR_COUNT_OFFSET, uint32_t(count));
  BIOPutLE32(p.storage.get() + HOST_VAR_HANDLE_OFFSET, id);
}

// Writes the length byte first, then at most HOST_STRING_MAX bytes; longer text is cut.
static void WriteHostString(uint8_t *str, const std::string &text) {
  size_t n = std::min<size_t>(text.size(), HOST_STRING_MAX);
  str[0] = uint8_t(n);
  std::memcpy(str + 1, text.data(), n);
}

// Takes as many bytes as the length byte says.
static std::string ReadHostString(const uint8_t *str) {
  return std::string(reinterpret_cast<const char *>(str + 1), str[0]);
}

// i counts from 1. at() throws std::out_of_range for a number past the last parameter.
static const uint8_t *ParamStorage(const HTCommand &cmd, int i) { return cmd.params.at(size_t(i - 1)).storage.get(); }

// Elements 1..count of array parameter i, each read by read(element).
template <typename T, typename Read>
static std::vector<T> ReadArray(const HTCommand &cmd, int i, size_t elementSize, Read read) {
  // Stops at count or at the end of the block, whichever comes first, so a block resized smaller
  // yields fewer elements. An unknown handle yields an empty vector.
  const uint8_t *var = ParamStorage(cmd, i);
  uint32_t count = BIOGetLE32(var + HOST_VAR_COUNT_OFFSET);
  std::vector<T> out;
  Host &h = TheHost();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  Block *b = Find(h, BIOGetLE32(var + HOST_VAR_HANDLE_OFFSET));
  if (b == nullptr) return out;
  for (size_t k = 1; k <= count && (k + 1) * elementSize <= b->bytes.size(); ++k)
    out.push_back(read(b->bytes.data() + k * elementSize));
  return out;
}

// Returns 0 on success, or -1 with dlerror's text or a missing-entry message in *error. The module
// is closed again when it lacks FourDPack.
int HTLoadPlugin(const char *path, std::string *error) {
  Host &h = TheHost();
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    if (error != nullptr) *error = dlerror();
    return -1;
  }
  auto entry = reinterpret_cast<HostEntryPoint>(dlsym(module, "FourDPack"));
  if (entry == nullptr) {
    if (error != nullptr) *error = "the module has no FourDPack";
    dlclose(module);
    return -1;
  }
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  h.module = module;
  h.entry = entry;
  return 0;
}

// Clears the entry as well, so HTEntry reports null after unloading.
void HTUnloadPlugin() {
  Host &h = TheHost();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  if (h.module != nullptr) dlclose(h.module);
  h.module = nullptr;
  h.entry = nullptr;
}

// Sets the entry without a module, so a caller can drive an entry point linked into its own
// program.
void HTUseEntry(HostEntryPoint entry) { TheHost().entry = entry; }
HostEntryPoint HTEntry() { return TheHost().entry; }

// Passes HTCallback's address in word 3 and reads the version back from word 4; the other words
// start at zero.
int32_t HTInit(int32_t selector, uintptr_t *version) {
  uintptr_t words[8] = {};
  words[3] = reinterpret_cast<uintptr_t>(&HTCallback);
  int32_t value = TheHost().entry(selector, words, nullptr, nullptr);
  if (version != nullptr) *version = words[4];
  return value;
}

// The field a service answers through.
static void SetOutField(int32_t service, HostCallBlock *block, int64_t value) {
  const bool out = block->code == HOST_CONVERT_TO_ANSI || block->code == HOST_COPY_OUT;
  if (service == HOST_SVC_HANDLE && block->code == HOST_HANDLE_LOCK)
    block->buffer = reinterpret_cast<void *>(static_cast<intptr_t>(value));
  else if ((service == HOST_SVC_HANDLE && block->code == HOST_HANDLE_SIZE) || (service == HOST_SVC_CONVERT_TEXT && out))
    block->length = static_cast<int32_t>(value);
  else
    block->handle = static_cast<uint32_t>(value);
}

// Priority: a queued answer for this service and code, then a queued injected error, then the real
// service. Each queued item is used once.
void HTCallback(int32_t service, HostCallBlock *block) {
  Host &h = TheHost();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  auto pending = h.injected.find(service);
  auto answer = h.answers.find({service, block->code});
  if (answer != h.answers.end() && !answer->second.empty()) {
    const Host::Answer a = answer->second.front();
    answer->second.pop_front();
    block->error = 0;
    if (a.how == HT_FIELD_SET) SetOutField(service, block, a.value);
    // Runs the real service first and then overrides length, so a test can report a size that the
    // bytes do not have.
    if (a.how == HT_LENGTH_SET) {
      block->error = service == HOST_SVC_HANDLE ? HandleService(h, block) : ConvertText(h, block);
      block->length = static_cast<int32_t>(a.value);
    }
  } else if (pending != h.injected.end() && !pending->second.empty()) {
    block->error = pending->second.front();
    pending->second.pop_front();
  } else {
    // The host answers a block it cannot make with its own error; nothing
    // of the C++ runtime reaches the plug-in.
    try {
      if (service == HOST_SVC_CONVERT_TEXT) {
        block->error = ConvertText(h, block);
      } else if (service == HOST_SVC_HANDLE) {
        block->error = HandleService(h, block);
      } else {
        block->error = HOST_ERR_BAD_HANDLE;
      }
    } catch (const std::bad_alloc &) {
      block->error = HOST_ERR_NO_MEMORY;
    }
  }
  // Every path through the branches above is recorded, whichever one answered.
  try {
    h.calls.push_back(HTCall{service, block->code, block->form, block->error});
  } catch (const std::bad_alloc &) {
    // Only the record of the call is lost; the answer stands.
  }
}

std::vector<HTCall> HTCalls() {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  return TheHost().calls;
}

void HTClearCalls() {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  TheHost().calls.clear();
}

void HTInjectError(int32_t service, int16_t error) {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  TheHost().injected[service].push_back(error);
}

void HTInjectAnswer(int32_t service, int16_t code, HTFieldAnswer how, int64_t value) {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  TheHost().answers[{service, code}].push_back(Host::Answer{how, value});
}

uint32_t HTNewHandle(const void *bytes, size_t size) {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  return NewBlock(TheHost(), bytes, size);
}

bool HTHandleValid(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  return Find(TheHost(), id) != nullptr;
}

std::vector<uint8_t> HTHandleBytes(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  Block *b = Find(TheHost(), id);
  return b != nullptr ? b->bytes : std::vector<uint8_t>();
}

int HTHandleLocks(uint32_t id) {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  Block *b = Find(TheHost(), id);
  return b != nullptr ? b->locks : -1;
}

size_t HTLiveHandles() {
  std::lock_guard<std::recursive_mutex> guard(TheHost().lock);
  return TheHost().handles.size();
}

void HTAddLong(HTCommand &cmd, int32_t value) { std::memcpy(AddParam(cmd, 'L', 4).storage.get(), &value, 4); }

void HTAddString(HTCommand &cmd, const std::string &text) {
  WriteHostString(AddParam(cmd, 'S', HOST_STRING_SIZE).storage.get(), text);
}

void HTAddText(HTCommand &cmd, const std::string &bytes) {
  uint8_t *value = AddParam(cmd, 'T', HOST_TEXT_VALUE_SIZE).storage.get();
  size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
  BIOPutLE16(value, uint16_t(n));
  // An empty text gets handle 0, which never names a block.
  BIOPutLE32(value + 2, n == 0 ? 0 : HTNewHandle(bytes.data(), n));
}

void HTAddLongArray(HTCommand &cmd, const std::vector<int32_t> &elements) {
  AddArray(cmd, HOST_VAR_LONGINT_ARRAY, elements.size(), 4,
           [&](uint8_t *e, size_t i) { std::memcpy(e, &elements[i - 1], 4); });
}

void HTAddStringArray(HTCommand &cmd, const std::vector<std::string> &elements) {
  AddArray(cmd, HOST_VAR_STRING_ARRAY, elements.size(), HOST_STRING_SIZE,
           [&](uint8_t *e, size_t i) { WriteHostString(e, elements[i - 1]); });
}

void HTAddTextArray(HTCommand &cmd, const std::vector<std::string> &elements) {
  // fill runs inside AddArray's lock, so NewBlock needs no guard of its own here.
  AddArray(cmd, HOST_VAR_TEXT_ARRAY, elements.size(), 4, [&](uint8_t *e, size_t i) {
    const std::string &t = elements[i - 1];
    BIOPutLE32(e, NewBlock(TheHost(), t.data(), t.size()));
  });
}

void HTSetResult(HTCommand &cmd, int32_t value) { cmd.result = value; }

// Passes pointers to each parameter's storage along with the result slot. Returns the result the
// plug-in wrote and keeps the entry's own return value in entryValue.
int32_t HTRun(HTCommand &cmd, int32_t n) {
  std::vector<void *> block;
  for (HTParam &p : cmd.params)
    block.push_back(p.storage.get());
  block.push_back(nullptr); // never empty, and a stray read past the last parameter meets null
  cmd.entryValue = TheHost().entry(n, block.data(), nullptr, &cmd.result);
  return cmd.result;
}

int32_t HTLong(const HTCommand &cmd, int i) {
  int32_t value;
  std::memcpy(&value, ParamStorage(cmd, i), 4);
  return value;
}

std::string HTString(const HTCommand &cmd, int i) { return ReadHostString(ParamStorage(cmd, i)); }

// A text parameter holds a 16-bit length at 0 and its handle at 2.
uint32_t HTTextHandle(const HTCommand &cmd, int i) { return BIOGetLE32(ParamStorage(cmd, i) + 2); }

// The length is capped by the block's size, so a shrunk block gives a shorter text and an unknown
// handle gives an empty one.
std::string HTText(const HTCommand &cmd, int i) {
  const uint8_t *value = ParamStorage(cmd, i);
  size_t length = BIOGetLE16(value);
  std::vector<uint8_t> bytes = HTHandleBytes(BIOGetLE32(value + 2));
  return std::string(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
}

int32_t HTArrayCount(const HTCommand &cmd, int i) {
  return int32_t(BIOGetLE32(ParamStorage(cmd, i) + HOST_VAR_COUNT_OFFSET));
}

std::vector<int32_t> HTLongArray(const HTCommand &cmd, int i) {
  return ReadArray<int32_t>(cmd, i, 4, [](const uint8_t *e) {
    int32_t v;
    std::memcpy(&v, e, 4);
    return v;
  });
}

std::vector<std::string> HTStringArray(const HTCommand &cmd, int i) {
  return ReadArray<std::string>(cmd, i, HOST_STRING_SIZE, ReadHostString);
}

std::vector<std::string> HTTextArray(const HTCommand &cmd, int i) {
  return ReadArray<std::string>(cmd, i, 4, [](const uint8_t *e) {
    std::vector<uint8_t> bytes = HTHandleBytes(BIOGetLE32(e));
    return std::string(bytes.begin(), bytes.end());
  });
}

// Erases the handles the Add functions made: text handles and array blocks. For a text array, each
// element's handle is erased before the array's own block.
void HTReleaseParams(HTCommand &cmd) {
  Host &h = TheHost();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  for (HTParam &p : cmd.params) {
    if (p.kind == 'T') {
      h.handles.erase(BIOGetLE32(p.storage.get() + 2));
    } else if (p.kind == 'A') {
      uint32_t id = BIOGetLE32(p.storage.get() + HOST_VAR_HANDLE_OFFSET);
      if (p.storage[0] == HOST_VAR_TEXT_ARRAY) {
        // &p - data is the 0-based index and ReadArray wants it 1-based. The recursive mutex lets
        // ReadArray take the lock again.
        for (uint32_t text : ReadArray<uint32_t>(cmd, int(&p - cmd.params.data()) + 1, 4, BIOGetLE32))
          h.handles.erase(text);
      }
      h.handles.erase(id);
    }
  }
}
