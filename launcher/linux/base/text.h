// Texts the stub makes: UTF-16 (as the package stores names and settings)
// to UTF-8 (as Linux takes paths, arguments and variables), and numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes units (count of them; little-endian bytes when bytes is set, else
// host uint16_t) as UTF-8 plus a 0 byte into out (capacity bytes with the
// 0). A lone surrogate is written as its own 3-byte sequence, so that no
// name is lost or merged with another. Returns the length, or -1 when it
// does not fit.
long utf16_to_utf8(const void* units, size_t count, bool bytes, char* out, size_t capacity);

// The value in decimal and a 0 byte (out holds at least 21 bytes); returns
// the length.
size_t put_decimal(char* out, uint64_t value);
