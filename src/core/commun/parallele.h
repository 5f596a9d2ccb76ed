// Work spread over the machine's cores for batches of independent items.
#pragma once
#include <cstddef>
#include <functional>

namespace solvenar {

// Calls f(0) .. f(n-1) on min(cores, ceil(n / par_fil)) threads, between 1 and 8, the caller's
// among them; each index once, in no set order. After a failure no further index is started; the
// first exception is raised again once every thread is done.
void en_parallele(std::size_t n, std::size_t par_fil, const std::function<void(std::size_t)>& f);

}  // namespace solvenar
