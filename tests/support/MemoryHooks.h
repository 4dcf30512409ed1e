// Memory functions for the library's hooks that count what passes through
// them and can be told to refuse allocations.
#pragma once

#include <cstdint>

namespace TestSupport {

struct MemoryCounters {
    std::uint64_t allocations = 0;
    std::uint64_t releases = 0;
    std::uint64_t largestRequest = 0;
};

/// Installs the counting functions for the scope; restores malloc/free after.
class CountingMemory {
public:
    CountingMemory();
    ~CountingMemory();
    CountingMemory(const CountingMemory&) = delete;
    CountingMemory& operator=(const CountingMemory&) = delete;

    /// The next allocations after `successes` more succeed fail (until reset with -1).
    void FailAfter(std::int64_t successes);
    /// Every request of at least `bytes` fails.
    void FailFrom(std::uint64_t bytes);
    /// The counts so far.
    MemoryCounters Counters() const;
};

}  // namespace TestSupport
