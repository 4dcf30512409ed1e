// The handler-dispatching receive loop.
#include "Network/Connection.h"
#include "Network/Diagnostics.h"
#include "Network/PayloadBuffer.h"

namespace Network {
namespace {

constexpr std::uint32_t DefaultReceiveBufferSize = 0x2000000;  // 32 MiB, reused for every frame that fits

}  // namespace

bool Connection::ReceiveWithHandlers(std::int32_t timeoutMs) {
    const std::uint64_t start = Platform::MonotonicMilliseconds();
    std::uint64_t deadline = ~std::uint64_t{0};
    if (timeoutMs >= 0) {
        deadline = start + static_cast<std::uint64_t>(timeoutMs);
    } else if (timeoutMs != -1) {
        // Any other negative limit is a deadline that has already passed.
        const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(timeoutMs));
        deadline = start > back ? start - back : 0;
    }
    PayloadBuffer defaultBuffer(DefaultReceiveBufferSize);
    if (!defaultBuffer) {
        ReportError(this, ReceiveBufferAllocationFailed,
                    "ReceiveWithHandlers can't run - memory allocation failed for default receive buffer (size %u)!",
                    DefaultReceiveBufferSize);
        return false;
    }
    bool timedOut = false;
    while (!timedOut) {
        MessageHeader header;
        if (Receive(&header, sizeof header, NoTimeLimit) != sizeof header) return false;
        const auto handlerIter = handlers.find(header.type);
        if (handlerIter == handlers.end()) return false;  // the frame's payload stays unread
        if (header.size > DefaultReceiveBufferSize) {
            PayloadBuffer largeBuffer(header.size);
            if (!largeBuffer) {
                SkipUnacceptedPayload(header.type, header.size);
                return false;
            }
            if (Receive(largeBuffer.Data(), header.size, NoTimeLimit) != header.size) return false;
            handlerIter->second->InvokeFrom(*this, largeBuffer.Data(), header.size);
        } else {
            if (header.size == 0 || Receive(defaultBuffer.Data(), header.size, NoTimeLimit) != header.size)
                return false;
            handlerIter->second->InvokeFrom(*this, defaultBuffer.Data(), header.size);
        }
        timedOut = Platform::MonotonicMilliseconds() > deadline;
    }
    return true;
}

}  // namespace Network
