// The one wrapper over non-throwing allocation: where a failed allocation
// must be answered with a code (-1020) instead of an exception, the caller
// gets an owned object, or null when memory ran out.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

template <class T, class... Args>
std::unique_ptr<T> MakeUniqueNoThrow(Args &&...args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// nCount default-initialised elements.
template <class T>
std::unique_ptr<T[]> MakeUniqueArrayNoThrow(size_t nCount) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[nCount]);
}
