// Replaces the program's global operator new and delete (include it in one
// source file of a program of its own): every allocation asks
// ShouldFailAllocation, which that file defines, and fails when it answers
// true (nothrow forms answer null, the others throw std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

bool ShouldFailAllocation(size_t nSize);

namespace zt_replaced_allocation {
inline void *Allocate(size_t nSize) {
  if (ShouldFailAllocation(nSize)) return nullptr;
  return std::malloc(nSize == 0 ? 1 : nSize);
}
}  // namespace zt_replaced_allocation

void *operator new(size_t nSize) {
  void *p = zt_replaced_allocation::Allocate(nSize);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](size_t nSize) { return operator new(nSize); }
void *operator new(size_t nSize, const std::nothrow_t &) noexcept { return zt_replaced_allocation::Allocate(nSize); }
void *operator new[](size_t nSize, const std::nothrow_t &) noexcept { return zt_replaced_allocation::Allocate(nSize); }
// The replacements pair malloc with free; the compiler, seeing them inlined
// into code that uses new, can take them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
