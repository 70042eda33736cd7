#pragma once

#include <cstddef>
#include <functional>

namespace flashweld {

// Runs task(i) for i below count, on up to jobs threads; the first exception raised stops the
// handing out of further work and is raised again here once every thread has ended.
void ForEachInParallel(std::size_t count, unsigned jobs,
                       const std::function<void(std::size_t)>& task);

}  // namespace flashweld
