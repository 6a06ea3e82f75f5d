// The bounded register copies that the camera and frame-grabber ports share:
// string registers read and written within the caller's size and the
// register's field.
#pragma once

#include <cstddef>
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
