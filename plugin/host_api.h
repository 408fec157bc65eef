// The host's plug-in interface: what the host publishes for plug-ins to build
// against, so it lives with the plug-in. The plug-in's glue is its only user
// in production code; the stand-in host in hosttest/ implements it.
//
// Entry point
//   int32_t FourDPack(int32_t selector, void *block, void *data, void *result)
//   Init selectors (-1, -200): `block` is an array of at least 5 pointer-sized
//   words; word 3 holds the host callback, word 4 receives the plug-in
//   interface version. Commands (1..24): `block` is the array of parameter
//   pointers (parameter i at element i-1), `result` points to the command's
//   32-bit result.
//
// Parameter storage, as the pointers in the block reach it
//   long      int32_t, native order.
//   string    HostString: 256 bytes, byte 0 the length (0..255), then the
//             characters. Never terminated.
//   text      HostTextValue: 6 bytes packed, u16 length at 0 and u32 text
//             handle at 2, little-endian. The handle's block holds exactly the
//             text's bytes (0 for an empty text without a block).
//   variable  HostVariable: 260 bytes; byte 0 the type; an array keeps its u32
//             element count at byte 2 and its u32 element handle at byte 6,
//             little-endian. The element handle's block holds elements 0 to
//             count back to back: a longint array 4-byte int32_t values, a
//             string array 256-byte HostStrings, a text array u32 text handles.
//
// Handles are 32-bit ids of the host's handle table, never addresses; 0 is no
// handle. A block's address is had, with its size, by locking it (service
// -434, kind 5) and is valid until the matching unlock.
//
// Callback
//   void callback(int32_t service, HostCallBlock *block)
//   The host fills block->error with 0 or a negative 16-bit error.
#pragma once

#include <cstdint>

constexpr uint32_t HOST_INTERFACE_VERSION = 0x660;

enum : int32_t {
  HOST_SEL_INIT = -1,
  HOST_SEL_INIT_EXTENDED = -200,
  HOST_SVC_CONVERT_TEXT = -424, // string and text conversion
  HOST_SVC_HANDLE = -434,       // handle services
};

// Service -424, field `code`: which way and whether the character set changes.
enum : int16_t {
  HOST_CONVERT_TO_ANSI = 2,   // host characters to ANSI, host form to the plug-in's buffer
  HOST_CONVERT_FROM_ANSI = 3, // ANSI to host characters, the plug-in's bytes to host form
  HOST_COPY_OUT = 4,          // as 2, no character change
  HOST_COPY_IN = 5,           // as 3, no character change
};

// Service -424, field `form`: what the host side of the conversion is.
enum : int32_t {
  HOST_FORM_STRING = 0, // a HostString at `hostData`
  HOST_FORM_TEXT = 1,   // a text handle in `handle`
};

// Service -434, field `code`.
enum : int16_t {
  HOST_HANDLE_NEW = 1,     // length: size; handle out
  HOST_HANDLE_DISPOSE = 2, // handle
  HOST_HANDLE_RESIZE = 3,  // handle, length: new size (growth zero-filled)
  HOST_HANDLE_SIZE = 4,    // handle; length out
  HOST_HANDLE_LOCK = 5,    // handle; buffer out: the block's address, length out: its size
  HOST_HANDLE_UNLOCK = 6,  // handle
};

// Errors the host reports in `error`.
enum : int16_t {
  HOST_ERR_BAD_HANDLE = -1,  // no such handle, or a bad request
  HOST_ERR_TOO_LONG = -2,    // the value does not fit the capacity given
  HOST_ERR_NO_MEMORY = -108, // the host has no memory for the block
};

enum : uint8_t {
  HOST_VAR_LONGINT_ARRAY = 16,
  HOST_VAR_TEXT_ARRAY = 18,
  HOST_VAR_STRING_ARRAY = 21,
};

constexpr int HOST_STRING_SIZE = 256;
constexpr int HOST_STRING_MAX = 255;
constexpr int HOST_TEXT_VALUE_SIZE = 6;
constexpr int HOST_VARIABLE_SIZE = 260;
constexpr int HOST_VAR_COUNT_OFFSET = 2;
constexpr int HOST_VAR_HANDLE_OFFSET = 6;
constexpr int HOST_TEXT_MAX = 32000; // longest text a plug-in hands to the host

// Service -424:
//   out (codes 2, 4): the host value (string at hostData, or text handle) is
//     copied into buffer, with a NUL after it when there is room. A string
//     needs length + 1 bytes of capacity, a text its length. A longer value is
//     refused with HOST_ERR_TOO_LONG and nothing is copied. length out: the
//     value's length (also when refused).
//   in (codes 3, 5): `length` bytes at buffer become the host value: a string
//     at hostData (cut to 255), or a new text handle returned in `handle`.
// Service -434: as the codes above say.
struct HostCallBlock {
  int16_t error;
  int16_t code;
  int32_t form;
  void *hostData;
  uint32_t handle;
  int32_t length;
  int32_t capacity;
  void *buffer;
};

typedef void (*HostCallback)(int32_t service, HostCallBlock *block);
typedef int32_t (*HostEntryPoint)(int32_t selector, void *block, void *data, void *result);
