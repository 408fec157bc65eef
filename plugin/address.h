// IPv4 addresses between a 32-bit number (first byte highest) and text.
#pragma once

#include <cstdint>

constexpr int EXT_IP_TEXT_SIZE = 16; // "255.255.255.255" and its NUL

// "%d.%d.%d.%d" of the four bytes, highest first, into text (16 bytes).
void ExtIPToText(int32_t number, char *text);
// An empty text gives 0. Otherwise the first 79 characters are read as
// "a.b.c.d:port", each part preset to -1, and the number is
// a << 24 | b << 16 | c << 8 | d of the parts as read (so a text of three
// parts gives -1). *port (when not null) receives the port part.
void ExtTextToIP(const char *text, int32_t *number, int32_t *port);
// a << 24 | b << 16 | c << 8 | d, each part taken as it is given.
void ExtMakeIP(int32_t a, int32_t b, int32_t c, int32_t d, int32_t *number);
