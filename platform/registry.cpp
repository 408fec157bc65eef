// Stand-in registry: a process-wide table of the values the toolkit reads, which tests set and remove.

#include "platform/registry.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/module_end.h"

namespace {

struct Value {
  uint32_t type;
  std::string bytes;
};

// The key path and value name are stored in lower case so that any spelling finds the same value;
// the root is compared as given.
typedef std::tuple<int32_t, std::string, std::string> Where; // root, key, name in lower case

struct Registry {
  std::mutex lock;
  std::map<Where, Value> values;
};

} // namespace

// Lowers byte by byte through unsigned char, so bytes outside ASCII pass unchanged in the default
// C locale.
static std::string Lower(const char *text) {
  std::string s(text);
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

static void Install(Registry &r) {
  r.values.clear();
  const char commonFiles[] = "C:\\Program Files\\Common Files";
  // sizeof counts the array's NUL, so this text is stored with its terminator, as PLRegSetText
  // stores one.
  r.values[Where{PL_HKEY_LOCAL_MACHINE, Lower(PL_REG_WINDOWS_KEY), "commonfilesdir"}] =
      Value{PL_REG_SZ, std::string(commonFiles, sizeof commonFiles)};
}

static Registry &R() {
  // Made and filled once, on the first call from any thread; later calls reuse it.
  static Registry *registry = [] {
    Registry *r = PLModuleRecord(new Registry); // outlives every static destructor
    Install(*r);
    return r;
  }();
  return *registry;
}

int32_t PLRegQueryValue(PLRegRoot root, const char *key, const char *name, uint32_t *type, void *data, uint32_t *size) {
  if (key == nullptr || name == nullptr || size == nullptr) return PL_ERROR_INVALID_PARAMETER;
  Registry &r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto found = r.values.find(Where{root, Lower(key), Lower(name)});
  if (found == r.values.end()) return PL_ERROR_FILE_NOT_FOUND;
  const std::string &bytes = found->second.bytes;
  if (type != nullptr) *type = found->second.type;
  // Decided before *size is overwritten: with *size 20 and 31 bytes stored, *size becomes 31 and
  // the call answers PL_ERROR_MORE_DATA.
  const bool fits = bytes.size() <= *size;
  *size = static_cast<uint32_t>(bytes.size());
  // A null buffer asks only the size, so it succeeds even when the value would not fit.
  if (data == nullptr) return 0;
  if (!fits) return PL_ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return 0;
}

void PLRegSetValue(PLRegRoot root, const char *key, const char *name, uint32_t type, const void *data, uint32_t size) {
  if (key == nullptr || name == nullptr) return;
  Registry &r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  const Where where{root, Lower(key), Lower(name)};
  // Removal ignores type and size; removing a value that is not there does nothing.
  if (data == nullptr) {
    r.values.erase(where);
    return;
  }
  r.values[where] = Value{type, std::string(static_cast<const char *>(data), size)};
}

void PLRegSetText(PLRegRoot root, const char *key, const char *name, const char *text) {
  // The length counts the terminator, so a stored text reads back NUL-terminated.
  PLRegSetValue(root, key, name, PL_REG_SZ, text, text != nullptr ? static_cast<uint32_t>(std::strlen(text) + 1) : 0);
}

void PLRegistryReset() {
  Registry &r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  // Drops every value tests set, then puts back only the installed system's values.
  Install(r);
}
