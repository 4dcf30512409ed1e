#include "MemoryHooks.h"

#include <cstdlib>

#include <OstrilanDriverAPI/Hooks.h>

namespace TestSupport {
namespace {

MemoryCounters counters;
std::int64_t successesLeft = -1;
std::uint64_t failFrom = ~std::uint64_t{0};

void* CountingAllocate(std::uint64_t size) {
    if (size > counters.largestRequest) counters.largestRequest = size;
    if (size >= failFrom) return nullptr;
    if (successesLeft == 0) return nullptr;
    if (successesLeft > 0) --successesLeft;
    ++counters.allocations;
    return std::malloc(static_cast<std::size_t>(size));
}

void CountingRelease(void* address) {
    ++counters.releases;
    std::free(address);
}

void* PlainAllocate(std::uint64_t size) { return std::malloc(static_cast<std::size_t>(size)); }
void PlainRelease(void* address) { std::free(address); }

}  // namespace

CountingMemory::CountingMemory() {
    counters = {};
    successesLeft = -1;
    failFrom = ~std::uint64_t{0};
    Network::SetMemoryFunctions(&CountingAllocate, &CountingRelease);
}

CountingMemory::~CountingMemory() { Network::SetMemoryFunctions(&PlainAllocate, &PlainRelease); }

void CountingMemory::FailAfter(std::int64_t successes) { successesLeft = successes; }
void CountingMemory::FailFrom(std::uint64_t bytes) { failFrom = bytes; }
const MemoryCounters& CountingMemory::Counters() const { return counters; }

}  // namespace TestSupport
