#pragma once

#include <algorithm>
#include <vector>

namespace vimbrel::bench {

// The median of a series of timings; -1 for none.
inline double medianOf(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace vimbrel::bench
