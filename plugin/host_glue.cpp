// The plug-in's side of the host interface: parameters, results, strings, texts and arrays, read with a capacity.

#include "plugin/host_glue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/byte_io.h"

static HostCallback gCallback = nullptr;
static int16_t gLastError = 0;
static bool gMacCharSet = false;

// One call of the host; its error becomes the last error and is returned.
static int32_t CallHost(int32_t service, HostCallBlock *block) {
  block->error = 0;
  if (gCallback == nullptr) {
    block->error = HOST_ERR_BAD_HANDLE; // no host to ask
  } else {
    gCallback(service, block);
  }
  gLastError = block->error;
  return block->error;
}

static int32_t HandleCall(int16_t kind, uint32_t handle, int32_t length, HostCallBlock *block) {
  *block = HostCallBlock{};
  block->code = kind;
  block->handle = handle;
  block->length = length;
  return CallHost(HOST_SVC_HANDLE, block);
}

// Out of the host into buffer; the length, or a negative error.
static int32_t ConvertOut(int16_t code, int32_t form, void *hostData, uint32_t handle, void *buffer, int32_t capacity) {
  HostCallBlock block{};
  block.code = code;
  block.form = form;
  block.hostData = hostData;
  block.handle = handle;
  block.buffer = buffer;
  block.capacity = capacity;
  int32_t err = CallHost(HOST_SVC_CONVERT_TEXT, &block);
  if (err < 0) return err;
  if (block.length < 0 || block.length > capacity) {
    gLastError = HOST_ERR_TOO_LONG; // a host answer beyond the room given is refused too
    return HOST_ERR_TOO_LONG;
  }
  return block.length;
}

// Parameter i's storage as the host handed it over, or null (with the last
// error set) when the host gave no storage there.
static uint8_t *ParamBytes(const HostParams *p, int i) {
  uint8_t *bytes = p != nullptr && p->params != nullptr && i >= 1 ? static_cast<uint8_t *>(p->params[i - 1]) : nullptr;
  if (bytes == nullptr) gLastError = HOST_ERR_BAD_HANDLE;
  return bytes;
}

static int32_t ElementSize(uint8_t type) {
  switch (type) {
  case HOST_VAR_LONGINT_ARRAY: return 4;
  case HOST_VAR_TEXT_ARRAY: return 4;
  case HOST_VAR_STRING_ARRAY: return HOST_STRING_SIZE;
  default: return 0;
  }
}

static uint32_t ElementHandle(const HostVariable *var) { return BIOGetLE32(var->bytes + HOST_VAR_HANDLE_OFFSET); }

// Locks the element block of `var`: *bytes and *length receive its address
// and its size as the lock reports them (in one answer, so no other answer
// can widen the block). 0 (the caller unlocks); a negative error with
// nothing left locked, also for a lock that names no address (null, or the
// field left as the glue cleared it) or a negative size, which the host may
// still have counted.
static int32_t LockBlock(const HostVariable *var, uint8_t **bytes, int32_t *length) {
  uint32_t handle = ElementHandle(var);
  if (handle == 0) {
    gLastError = HOST_ERR_BAD_HANDLE;
    return HOST_ERR_BAD_HANDLE;
  }
  HostCallBlock block;
  int32_t err = HandleCall(HOST_HANDLE_LOCK, handle, 0, &block);
  if (err < 0) return err;
  if (block.buffer == nullptr || block.length < 0) {
    HandleCall(HOST_HANDLE_UNLOCK, handle, 0, &block);
    gLastError = HOST_ERR_BAD_HANDLE;
    return HOST_ERR_BAD_HANDLE;
  }
  *bytes = static_cast<uint8_t *>(block.buffer);
  *length = block.length;
  return 0;
}

static void UnlockElements(const HostVariable *var);

// Locks the element block of `var` for element i and gives the element's
// address in *element; checks the index against the count and the element
// against the locked block. 0 (the caller unlocks), or a negative error
// (nothing left locked).
static int32_t LockElement(const HostVariable *var, int32_t i, uint8_t **element) {
  int32_t size = ElementSize(HostVariableType(var));
  if (size == 0 || i < 0 || i > HostArrayCount(var)) {
    gLastError = HOST_ERR_BAD_HANDLE;
    return HOST_ERR_BAD_HANDLE;
  }
  uint8_t *bytes;
  int32_t length;
  int32_t err = LockBlock(var, &bytes, &length);
  if (err < 0) return err;
  if ((int64_t(i) + 1) * size > length) {
    UnlockElements(var);
    gLastError = HOST_ERR_BAD_HANDLE;
    return HOST_ERR_BAD_HANDLE;
  }
  *element = bytes + int64_t(i) * size;
  return 0;
}

static void UnlockElements(const HostVariable *var) {
  HostCallBlock block;
  int16_t kept = gLastError;
  HandleCall(HOST_HANDLE_UNLOCK, ElementHandle(var), 0, &block);
  gLastError = kept;
}

void HostSetCallback(HostCallback callback) { gCallback = callback; }
HostCallback HostGetCallback() { return gCallback; }

int32_t HostGetLongParam(const HostParams *p, int i) {
  int32_t value = 0;
  const uint8_t *bytes = ParamBytes(p, i);
  if (bytes != nullptr) std::memcpy(&value, bytes, sizeof value);
  return value;
}

void HostSetLongParam(const HostParams *p, int i, int32_t value) {
  uint8_t *bytes = ParamBytes(p, i);
  if (bytes != nullptr) std::memcpy(bytes, &value, sizeof value);
}

void HostReturnLong(const HostParams *p, int32_t value) {
  if (p != nullptr && p->result != nullptr) std::memcpy(p->result, &value, sizeof value);
}

int32_t HostGetStringParam(const HostParams *p, int i, char *text) {
  int16_t code = gMacCharSet ? HOST_COPY_OUT : HOST_CONVERT_TO_ANSI;
  uint8_t *storage = ParamBytes(p, i);
  if (storage == nullptr) {
    text[0] = '\0';
    return HOST_ERR_BAD_HANDLE;
  }
  int32_t length = ConvertOut(code, HOST_FORM_STRING, storage, 0, text, HOST_STRING_SIZE);
  if (length < 0 || length > HOST_STRING_MAX) {
    text[0] = '\0';
    if (length >= 0) gLastError = HOST_ERR_TOO_LONG;
    return length < 0 ? length : HOST_ERR_TOO_LONG;
  }
  text[length] = '\0';
  return length;
}

void HostSetStringParam(const HostParams *p, int i, const char *text) {
  uint8_t *storage = ParamBytes(p, i);
  if (storage == nullptr) return;
  HostCallBlock block{};
  block.code = gMacCharSet ? HOST_COPY_IN : HOST_CONVERT_FROM_ANSI;
  block.form = HOST_FORM_STRING;
  block.hostData = storage;
  block.buffer = const_cast<char *>(text);
  block.length = static_cast<int32_t>(strnlen(text, HOST_STRING_MAX));
  CallHost(HOST_SVC_CONVERT_TEXT, &block);
}

int32_t HostGetTextParam(const HostParams *p, int i, void *buffer, int32_t capacity) {
  const uint8_t *value = ParamBytes(p, i);
  if (value == nullptr) return HOST_ERR_BAD_HANDLE;
  int32_t length = BIOGetLE16(value);
  uint32_t handle = BIOGetLE32(value + 2);
  if (length > capacity) {
    gLastError = HOST_ERR_TOO_LONG;
    return HOST_ERR_TOO_LONG;
  }
  if (handle == 0 || length == 0) {
    gLastError = 0;
    return 0;
  }
  return ConvertOut(HOST_COPY_OUT, HOST_FORM_TEXT, nullptr, handle, buffer, capacity);
}

void HostSetTextParam(const HostParams *p, int i, const void *bytes, int32_t length) {
  uint8_t *value = ParamBytes(p, i);
  if (value == nullptr) return;
  uint32_t old = BIOGetLE32(value + 2);
  HostCallBlock block;
  if (old != 0) HandleCall(HOST_HANDLE_DISPOSE, old, 0, &block);
  if (length < 0) length = 0;
  if (length > HOST_TEXT_MAX) length = HOST_TEXT_MAX;
  block = HostCallBlock{};
  block.code = HOST_COPY_IN;
  block.form = HOST_FORM_TEXT;
  block.buffer = const_cast<void *>(bytes);
  block.length = length;
  uint32_t made = CallHost(HOST_SVC_CONVERT_TEXT, &block) < 0 ? 0 : block.handle;
  // A text the host says it made but gave no handle for is no text.
  if (made == 0 && gLastError == 0) gLastError = HOST_ERR_BAD_HANDLE;
  if (made == 0) length = 0;
  BIOPutLE16(value, uint16_t(length));
  BIOPutLE32(value + 2, made);
}

void HostGetVariableParam(const HostParams *p, int i, HostVariable *var) {
  const uint8_t *storage = ParamBytes(p, i);
  // No storage reads as a variable of no type, which every array
  // operation refuses.
  if (storage == nullptr)
    std::memset(var->bytes, 0, HOST_VARIABLE_SIZE);
  else
    std::memcpy(var->bytes, storage, HOST_VARIABLE_SIZE);
}

void HostSetVariableParam(const HostParams *p, int i, const HostVariable *var) {
  uint8_t *storage = ParamBytes(p, i);
  if (storage != nullptr) std::memcpy(storage, var->bytes, HOST_VARIABLE_SIZE);
}

uint8_t HostVariableType(const HostVariable *var) { return var->bytes[0]; }

int32_t HostArrayCount(const HostVariable *var) {
  return static_cast<int32_t>(BIOGetLE32(var->bytes + HOST_VAR_COUNT_OFFSET));
}

int32_t HostResizeArray(HostVariable *var, int32_t n) {
  int32_t size = ElementSize(HostVariableType(var));
  if (size == 0 || n < 0 || (int64_t(n) + 1) * size > INT32_MAX) {
    gLastError = HOST_ERR_BAD_HANDLE;
    return HOST_ERR_BAD_HANDLE;
  }
  uint32_t handle = ElementHandle(var);
  int32_t count = HostArrayCount(var);
  // The text handles of the elements that go are given back to the host, but
  // only once the resize has succeeded: a refused resize loses no text.
  std::vector<uint32_t> dropped;
  if (HostVariableType(var) == HOST_VAR_TEXT_ARRAY && handle != 0) {
    // A count beyond the block is only the host's word: the walk starts at
    // the last element the locked block really holds.
    uint8_t *bytes;
    int32_t length;
    int32_t err = LockBlock(var, &bytes, &length);
    if (err < 0) return err;
    const int32_t last = std::min(count, length / 4 - 1);
    try {
      for (int32_t i = last; i > n; --i) {
        uint32_t text = BIOGetLE32(bytes + int64_t(i) * 4);
        if (text != 0) dropped.push_back(text);
      }
    } catch (const std::bad_alloc &) {
      UnlockElements(var);
      gLastError = HOST_ERR_NO_MEMORY;
      return HOST_ERR_NO_MEMORY;
    }
    UnlockElements(var);
  }
  HostCallBlock block;
  int32_t err = handle == 0 ? HandleCall(HOST_HANDLE_NEW, 0, (n + 1) * size, &block)
                            : HandleCall(HOST_HANDLE_RESIZE, handle, (n + 1) * size, &block);
  if (err < 0) return err;
  // A new block the host gave no handle for: the array stays as it was.
  if (handle == 0 && block.handle == 0) {
    gLastError = HOST_ERR_BAD_HANDLE;
    return HOST_ERR_BAD_HANDLE;
  }
  if (handle == 0) BIOPutLE32(var->bytes + HOST_VAR_HANDLE_OFFSET, block.handle);
  BIOPutLE32(var->bytes + HOST_VAR_COUNT_OFFSET, static_cast<uint32_t>(n));
  for (uint32_t text : dropped)
    HandleCall(HOST_HANDLE_DISPOSE, text, 0, &block);
  gLastError = 0;
  return 0;
}

int32_t HostSetLongArrayElement(HostVariable *var, int32_t i, int32_t value) {
  if (HostVariableType(var) != HOST_VAR_LONGINT_ARRAY) return gLastError = HOST_ERR_BAD_HANDLE;
  uint8_t *element;
  int32_t err = LockElement(var, i, &element);
  if (err < 0) return err;
  std::memcpy(element, &value, sizeof value);
  UnlockElements(var);
  return 0;
}

int32_t HostSetStringArrayElement(HostVariable *var, int32_t i, const char *text) {
  if (HostVariableType(var) != HOST_VAR_STRING_ARRAY) return gLastError = HOST_ERR_BAD_HANDLE;
  uint8_t *element;
  int32_t err = LockElement(var, i, &element);
  if (err < 0) return err;
  HostCallBlock block{};
  block.code = gMacCharSet ? HOST_COPY_IN : HOST_CONVERT_FROM_ANSI;
  block.form = HOST_FORM_STRING;
  block.hostData = element;
  block.buffer = const_cast<char *>(text);
  block.length = static_cast<int32_t>(strnlen(text, HOST_STRING_MAX));
  err = CallHost(HOST_SVC_CONVERT_TEXT, &block);
  UnlockElements(var);
  return err;
}

int32_t HostGetTextArrayElement(const HostVariable *var, int32_t i, void *buffer, int32_t capacity) {
  if (HostVariableType(var) != HOST_VAR_TEXT_ARRAY) return gLastError = HOST_ERR_BAD_HANDLE;
  uint8_t *element;
  int32_t err = LockElement(var, i, &element);
  if (err < 0) return err;
  uint32_t text = BIOGetLE32(element);
  UnlockElements(var);
  if (text == 0) return 0;
  return ConvertOut(HOST_COPY_OUT, HOST_FORM_TEXT, nullptr, text, buffer, capacity);
}

int32_t HostGetLastError() { return gLastError; }

void HostUseMacCharSet() { gMacCharSet = true; }
