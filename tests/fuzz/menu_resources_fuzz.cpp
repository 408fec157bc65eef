// Menu resources as a module carries them: the bytes read as a menu
// template by the window model, and as an 'ILIS' item list; then, from the
// same bytes as a module resource, a whole menu added to a bar and its items
// appended. Nothing may read outside the bytes, and every menu made is
// destroyed again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/window_menus.h"
#include "platform/window_system.h"
#include "toolkit/windows/menus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  // An exact copy, so that a read one past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  PLMenu menu = PLMenuFromTemplate(bytes.data(), uint32_t(bytes.size()));
  if (menu != nullptr) PLDestroyMenu(menu);

  uint32_t key = 0;
  MNUItemPair pairs[8];
  const ErrorCode count = MNUReadItemList(bytes.data(), uint32_t(bytes.size()), &key, pairs, 8);
  for (int32_t i = 0; i < count && i < 8; ++i)
    if (pairs[i].text < bytes.data() || pairs[i].text + 1 + pairs[i].text[0] > bytes.data() + bytes.size())
      std::abort();

  PLWindowSystemReset();
  PLAddModuleResource("#4", "M7", bytes.data(), uint32_t(bytes.size()));
  PLAddModuleResource("ILIS", "#7", bytes.data(), uint32_t(bytes.size()));
  MemHandle bar = MNUNewMenuBar(1000, PLProgramInstance());
  MNUAddMenu(bar, nullptr, nullptr, 7, 0);
  MNUAddMenu(bar, "Fuzz", nullptr, key, 0);
  MNUAddItemsFromResource(bar, 0, 7);
  MNUDisposeMenuBar(bar);
  if (PLLiveMenus() != 0) std::abort();
  return 0;
}
