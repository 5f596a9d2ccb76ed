// Memory given back to the system after a large piece of work.
#pragma once
#include <malloc.h>

namespace solvenar {

// Declared first in a function that reads thousands of records: when the
// function returns, after every other local is gone, what the allocator keeps
// of their memory goes back to the system instead of staying with the process.
struct RendreMemoireEnSortant {
  RendreMemoireEnSortant() = default;
  RendreMemoireEnSortant(const RendreMemoireEnSortant&) = delete;
  RendreMemoireEnSortant& operator=(const RendreMemoireEnSortant&) = delete;
  ~RendreMemoireEnSortant() { malloc_trim(0); }
};

}  // namespace solvenar
