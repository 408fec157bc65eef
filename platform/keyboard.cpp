// Stand-in keyboard state: which keys are held down now, as tests press and release them.

#include "platform/keyboard.h"

#include <atomic>

static constexpr int32_t kKeys = 256;
static constexpr int16_t kDown = INT16_MIN;

static std::atomic<bool> gDown[kKeys];

static bool IsDown(int32_t key) { return gDown[key].load(std::memory_order_relaxed); }

// The sided keys of a generic modifier, or -1 for any other key.
static int32_t LeftOf(int32_t key) {
  switch (key) {
  case PL_VK_SHIFT: return PL_VK_LSHIFT;
  case PL_VK_CONTROL: return PL_VK_LCONTROL;
  case PL_VK_MENU: return PL_VK_LMENU;
  default: return -1;
  }
}

int16_t PLGetAsyncKeyState(int32_t key) {
  if (key < 0 || key >= kKeys) return 0;
  bool down = IsDown(key);
  const int32_t left = LeftOf(key);
  // Each side's key follows its left one: LSHIFT, RSHIFT; LCONTROL, RCONTROL; ...
  if (left >= 0) down = down || IsDown(left) || IsDown(left + 1);
  return down ? kDown : 0;
}

void PLKeySetDown(int32_t key, bool down) {
  if (key < 0 || key >= kKeys) return;
  gDown[key].store(down, std::memory_order_relaxed);
}

void PLKeyReleaseAll() {
  for (auto &key : gDown)
    key.store(false, std::memory_order_relaxed);
}
