// The bounded register copies that the camera and frame-grabber ports share:
// string registers read and written within the caller's size and the
// register's field, and integer writes of fewer than four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest text a string register holds, with its terminator: the line
// buffer of the string register file. Port writes read no further into the
// caller's buffer and refuse longer texts.
constexpr size_t kStringRegisterField = 127;

// The text and its terminator, no more than nSize bytes of them; the rest of
// the buffer stays as it was.
void CopyStringRegister(const std::string &strText, void *pBuffer, size_t nSize);
// The text up to the first zero byte within nSize bytes, reading at most
// kStringRegisterField bytes; false for a text that does not fit the field.
bool TakeStringRegister(const void *pBuffer, size_t nSize, std::string *pText);
// A 1- to 4-byte write into a 32-bit register whose bytes lie in the given
// order (true: big-endian). pWord holds the caller's bytes reversed, as the
// entry layer passes them (caller byte i at pWord[3 - i]); only the first
// nSize bytes of the register change. Answers the new value.
uint32_t MergeRegisterBytes(uint32_t nOld, const void *pWord, size_t nSize, bool bBigEndian);
