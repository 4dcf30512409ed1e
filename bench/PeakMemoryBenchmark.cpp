// What a GetMeasure holds at its peak, as a multiple of the answer's payload:
// the first call of a new link into an empty result, and the worst of three
// later calls into the same result, which still holds the answer before
// meanwhile. Also what the process holds after them (the result and what
// the link keeps for the next answer).
//
// Every heap byte of this program is counted: the global operator new and
// delete are replaced here (they serve the standard containers, the records
// handed to the application among them), and the library's own memory goes
// through the same counting functions, installed with SetMemoryFunctions
// (received payloads, the answer while it is decoded). Counted are the bytes
// asked for, current and peak, across both; not the allocator's own
// overhead, nor the kernel's socket buffers. The peer's pre-encoded frame is
// made before the count starts and is left out.
#include <benchmark/benchmark.h>

#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "BenchPeer.h"
#include "ByteBuffer/ByteBuffer.h"
#include "Messages/SerializedMessages.h"
#include "Protocol/MessageIds.h"

namespace {

std::atomic<std::int64_t> currentBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Every block carries its size and the address malloc gave in the 16 bytes
// before the address handed out, so one release serves every kind of block.
constexpr std::size_t Prefix = 16;

void* Take(std::size_t size, std::size_t alignment) {
    if (alignment < Prefix) alignment = Prefix;
    auto* raw = static_cast<unsigned char*>(std::malloc(size + alignment + Prefix));
    if (raw == nullptr) return nullptr;
    auto at = reinterpret_cast<std::uintptr_t>(raw) + Prefix;
    at = (at + alignment - 1) / alignment * alignment;
    auto* user = reinterpret_cast<unsigned char*>(at);
    reinterpret_cast<void**>(user)[-2] = raw;
    reinterpret_cast<std::size_t*>(user)[-1] = size;
    const std::int64_t now = currentBytes += static_cast<std::int64_t>(size);
    std::int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return user;
}

void Give(void* address) {
    if (address == nullptr) return;
    auto* user = static_cast<unsigned char*>(address);
    currentBytes -= static_cast<std::int64_t>(reinterpret_cast<std::size_t*>(user)[-1]);
    std::free(reinterpret_cast<void**>(user)[-2]);
}

void* LibraryAllocate(std::uint64_t size) { return Take(static_cast<std::size_t>(size), Prefix); }
void LibraryRelease(void* address) { Give(address); }

void* TakeOrThrow(std::size_t size, std::size_t alignment) {
    void* address = Take(size, alignment);
    if (address == nullptr) throw std::bad_alloc();
    return address;
}

MsgAnswerGetMeasure MakeAnswer(std::size_t imageBytes) {
    MsgAnswerGetMeasure answer;
    for (int angle : {15, 25, 45, 75, 110}) {
        answer.measurements.measurementsByAngle[static_cast<SpectrumAngle>(angle)] = OstrilanMeasurements{};
        OstrilanImage& image = answer.measurements.imagesByAngle[static_cast<SpectrumAngle>(angle)];
        image.bytes1.assign(imageBytes / 10, static_cast<unsigned char>(angle));
        image.bytes2.assign(imageBytes / 10, 1);
    }
    return answer;
}

Bench::Bytes MeasureFrame(std::size_t imageBytes) {
    MsgAnswerGetMeasure answer = MakeAnswer(imageBytes);
    ByteBuffer buffer(128, true);
    SerializeMessage(buffer, answer);
    const auto* data = static_cast<const unsigned char*>(buffer.Data());
    return Bench::FrameBytes(MessageId::GetMeasure, Bench::Bytes(data, data + buffer.Size()));
}

// Peak bytes above `base` while `call` runs.
template <class Call>
std::int64_t PeakDuring(std::int64_t base, Call call) {
    peakBytes = currentBytes.load();
    call();
    return peakBytes.load() - base;
}

void BM_GetMeasurePeakMemory(benchmark::State& state) {
    Network::SetMemoryFunctions(&LibraryAllocate, &LibraryRelease);
    const Bench::Bytes answer = MeasureFrame(static_cast<std::size_t>(state.range(0)) << 20);
    const double payload = static_cast<double>(answer.size() - 16);
    double first = 0, later = 0, held = 0;
    for (auto _ : state) {
        // Every iteration is a link of its own, so that the first call finds
        // nothing the link kept from an earlier answer.
        Bench::FramePeer peer(DriverServicePort, answer);
        if (!peer.Listening()) {
            state.SkipWithError("port 8889 is taken");
            return;
        }
        OstrilanRemoteDriver driver;
        OstrilanMeasurementsFull result;
        // The base is what the process holds with the link made and the
        // result still empty, so a later call's peak includes the earlier
        // answer it replaces, and whatever the link keeps between calls.
        if (!driver.Connect()) state.SkipWithError("no link");
        const std::int64_t base = currentBytes.load();
        first += static_cast<double>(PeakDuring(base, [&] { driver.GetMeasure("J1", result); })) / payload;
        // The second call decodes beside the first answer; from the third on
        // the link's spares from the answer before are there too.
        double worstLater = 0;
        for (int call = 0; call < 3; ++call) {
            const double peak = static_cast<double>(PeakDuring(base, [&] { driver.GetMeasure("J1", result); }));
            if (peak / payload > worstLater) worstLater = peak / payload;
        }
        later += worstLater;
        held += static_cast<double>(currentBytes.load() - base) / payload;
        if (result.imagesByAngle.size() != 5) state.SkipWithError("the answer was not taken");
    }
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state.counters["first_per_payload"] = benchmark::Counter(first, perIteration);
    state.counters["later_per_payload"] = benchmark::Counter(later, perIteration);
    state.counters["held_per_payload"] = benchmark::Counter(held, perIteration);
}
BENCHMARK(BM_GetMeasurePeakMemory)
    ->ArgName("MiB")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The program's global allocation functions: every heap byte is counted.
void* operator new(std::size_t size) { return TakeOrThrow(size, Prefix); }
void* operator new[](std::size_t size) { return TakeOrThrow(size, Prefix); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return TakeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return TakeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size, Prefix); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size, Prefix); }
void operator delete(void* address) noexcept { Give(address); }
void operator delete[](void* address) noexcept { Give(address); }
void operator delete(void* address, std::size_t) noexcept { Give(address); }
void operator delete[](void* address, std::size_t) noexcept { Give(address); }
void operator delete(void* address, std::align_val_t) noexcept { Give(address); }
void operator delete[](void* address, std::align_val_t) noexcept { Give(address); }
void operator delete(void* address, std::size_t, std::align_val_t) noexcept { Give(address); }
void operator delete[](void* address, std::size_t, std::align_val_t) noexcept { Give(address); }
void operator delete(void* address, const std::nothrow_t&) noexcept { Give(address); }
void operator delete[](void* address, const std::nothrow_t&) noexcept { Give(address); }

BENCHMARK_MAIN();
