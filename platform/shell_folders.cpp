// Stand-in shell special folders: the application-data and Documents folders, as paths on the file stand-in.

#include "platform/shell_folders.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/local_file.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/module_end.h"

static const int32_t kFolders[] = {PL_CSIDL_APPDATA, PL_CSIDL_COMMON_APPDATA, PL_CSIDL_PERSONAL};

namespace {

struct Folders {
  std::mutex lock;
  std::map<int32_t, std::string> set; // paths set by tests
};

} // namespace

static Folders &F() {
  static Folders *folders = PLModuleRecord(new Folders); // outlives every static destructor
  return *folders;
}

static std::string UserName() {
  char name[256] = {};
  uint32_t size = sizeof name;
  return PLGetUserName(name, &size) == 0 ? name : "user";
}

static bool Known(int32_t folder) {
  for (int32_t f : kFolders)
    if (f == folder) return true;
  return false;
}

// The folder's path; *given tells whether a test set it.
static std::string PathOf(int32_t folder, bool *given = nullptr) {
  {
    Folders &f = F();
    std::lock_guard<std::mutex> hold(f.lock);
    const auto found = f.set.find(folder);
    if (given != nullptr) *given = found != f.set.end();
    if (found != f.set.end()) return found->second;
  }
  switch (folder) {
  case PL_CSIDL_APPDATA: return "C:\\Users\\" + UserName() + "\\AppData\\Roaming";
  case PL_CSIDL_COMMON_APPDATA: return "C:\\ProgramData";
  default: return "C:\\Users\\" + UserName() + "\\Documents";
  }
}

// Makes the folder and each folder above it that is missing.
static int32_t MakeFolders(const std::string &path) {
  for (size_t at = path.find('\\', 3);; at = path.find('\\', at + 1)) {
    const std::string level = path.substr(0, at);
    if (!level.empty() && level.back() != ':') {
      const int32_t e = PLFileCreateFolder(level.c_str());
      if (e != 0 && e != PL_ERROR_ALREADY_EXISTS) return e;
    }
    if (at == std::string::npos) return 0;
  }
}

int32_t PLGetSpecialFolderPath(int32_t folder, char *buffer, int32_t size) {
  if (buffer == nullptr || !Known(folder)) return PL_ERROR_INVALID_PARAMETER;
  bool given = false;
  const std::string path = PathOf(folder, &given);
  if (path.empty()) return PL_ERROR_FILE_NOT_FOUND;
  if (size < 1 || path.size() + 1 > static_cast<size_t>(size)) return PL_ERROR_INSUFFICIENT_BUFFER;
  // On the drive's default folder the system's folders are not there yet;
  // an installed system has them, and the toolkit makes only the last level
  // of its own folders below them. A folder that cannot be made shows where
  // it is used.
  if (!given && PLFileDriveIsDefault(path[0]) == 1) MakeFolders(path);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

void PLSetSpecialFolder(int32_t folder, const char *path) {
  Folders &f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  if (path == nullptr)
    f.set.erase(folder);
  else
    f.set[folder] = path;
}

int32_t PLMakeSpecialFolders() {
  std::vector<std::string> paths;
  for (int32_t folder : kFolders)
    paths.push_back(PathOf(folder));
  char commonFiles[PL_MAX_PATH] = {};
  uint32_t size = sizeof commonFiles - 1;
  if (PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr, commonFiles, &size) == 0)
    paths.push_back(commonFiles);
  for (const std::string &path : paths)
    if (!path.empty())
      if (int32_t e = MakeFolders(path)) return e;
  return 0;
}

void PLSpecialFoldersReset() {
  Folders &f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  f.set.clear();
}
