/*
 * Replaces the library's allocator with one that updates file-wide atomic counters and consults
 * two limits before calling malloc. The counters and limits are shared by all CountingMemory
 * objects, so lifetimes must not overlap: a second constructor would reset the first one's counts,
 * and the first destructor would end counting for both.
 */
#include "MemoryHooks.h"

#include <atomic>
#include <cstdlib>

#include <OstrilanDriverAPI/Hooks.h>

namespace TestSupport {
namespace {

// Atomic: a test's peer thread allocates and releases through the same
// functions while the test reads the counts.
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> releases{0};
std::atomic<std::uint64_t> largestRequest{0};
std::atomic<std::int64_t> successesLeft{-1};
std::atomic<std::uint64_t> failFrom{~std::uint64_t{0}};

void* CountingAllocate(std::uint64_t size) {
    std::uint64_t largest = largestRequest.load();
    // A failed exchange reloads the current maximum, so the loop ends once this size is stored or
    // another thread has stored a larger one.
    while (size > largest && !largestRequest.compare_exchange_weak(largest, size)) {
    }
    // Tested first, so a request refused for its size uses up no success, though it still shows in
    // largestRequest.
    if (size >= failFrom.load()) return nullptr;
    // Takes one success, unless none are left (0) or there is no limit (-1).
    std::int64_t left = successesLeft.load();
    // After FailAfter(2), two requests take the value from 2 to 1 to 0, and the next one is
    // refused.
    while (left > 0 && !successesLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return nullptr;
    ++allocations;
    return std::malloc(static_cast<std::size_t>(size));
}

void CountingRelease(void* address) {
    ++releases;
    std::free(address);
}

void* PlainAllocate(std::uint64_t size) { return std::malloc(static_cast<std::size_t>(size)); }
void PlainRelease(void* address) { std::free(address); }

}  // namespace

CountingMemory::CountingMemory() {
    allocations = 0;
    releases = 0;
    largestRequest = 0;
    successesLeft = -1;
    failFrom = ~std::uint64_t{0};
    Network::SetMemoryFunctions(&CountingAllocate, &CountingRelease);
}

CountingMemory::~CountingMemory() { Network::SetMemoryFunctions(&PlainAllocate, &PlainRelease); }

void CountingMemory::FailAfter(std::int64_t successes) { successesLeft = successes; }
void CountingMemory::FailFrom(std::uint64_t bytes) { failFrom = bytes; }
MemoryCounters CountingMemory::Counters() const {
    MemoryCounters counters;
    counters.allocations = allocations.load();
    counters.releases = releases.load();
    counters.largestRequest = largestRequest.load();
    return counters;
}

}  // namespace TestSupport
