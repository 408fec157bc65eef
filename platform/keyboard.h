// Stand-in for the platform's keyboard state: which keys are held down now.
// Tests (and later the window model's key messages) press and release keys;
// the queries read the state at once, without any message queue.
#pragma once

#include <cstdint>

// Virtual key numbers of the platform. The three modifiers have a generic
// number and one per side.
enum : int32_t {
  PL_VK_LBUTTON = 0x01, // the left mouse button
  PL_VK_SHIFT = 0x10,
  PL_VK_CONTROL = 0x11,
  PL_VK_MENU = 0x12, // Alt
  PL_VK_LSHIFT = 0xA0,
  PL_VK_RSHIFT = 0xA1,
  PL_VK_LCONTROL = 0xA2,
  PL_VK_RCONTROL = 0xA3,
  PL_VK_LMENU = 0xA4,
  PL_VK_RMENU = 0xA5,
};

// The state of key 0..255 now: negative (the top bit set) while it is held
// down, else 0. A generic modifier is down while either side is, or while it
// was pressed itself. Any other key number answers 0.
int16_t PLGetAsyncKeyState(int32_t key);

// Presses (down) or releases a key; key numbers outside 0..255 are ignored.
void PLKeySetDown(int32_t key, bool down);
// Releases every key.
void PLKeyReleaseAll();
