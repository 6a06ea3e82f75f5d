// Byte reversal of register values.
#pragma once

#include <cstddef>
#include <cstdint>

// Reverses the four bytes of the word when the size is 1 to 4.
void SwapDword(uint32_t *pnWord, size_t nSize);
// Reverses the four bytes of the buffer's first 32-bit word when the size is
// 1 to 4; the buffer must hold four bytes.
void SwapPortBuffer(void *pBuffer, size_t nSize);
