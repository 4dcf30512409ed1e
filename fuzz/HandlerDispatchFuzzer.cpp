// Feeds the input, as a client would send it, to a service-side connection
// that runs ReceiveWithHandlers with a handler for every request of the
// catalogue, the serialized ones decoded by their deserializers. The loop is
// called again after each return until the peer's bytes are used up, as a
// server that keeps serving would. The handlers' calls, the loop's results
// and the release of every block are checked against a model of the frame
// format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "FuzzSupport.h"
#include "LoopbackLink.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Protocol/Catalogue.h"
#include "Protocol/MessageIds.h"

namespace {

using FuzzSupport::Bytes;
using FuzzSupport::Check;
using FuzzSupport::PeerStream;

constexpr std::uint32_t DefaultReceiveBufferSize = 0x2000000;

struct Call {
    std::uint64_t type;
    Bytes content;  // the request's bytes (raw) or its encoding (serialized)
    bool operator==(const Call& other) const { return type == other.type && content == other.content; }
};

struct Log {
    std::vector<Call> calls;
    const Network::Connection* connection = nullptr;
};

/// A handler's context: the log and the type it was registered for.
struct Slot {
    Log* log;
    std::uint64_t type;
};

enum class Decoded { Call, NoCall, ShortPayload };

/// One request type: how it is registered and what its handler should see.
struct Request {
    std::uint64_t type;
    void (*registerOn)(Network::Connection&, Slot&);
    Decoded (*predict)(const unsigned char*, std::uint32_t, Bytes&);
};

template <class Msg>
void Handle(Network::Connection* from, Msg& message, void* context) {
    const auto& slot = *static_cast<const Slot*>(context);
    Check(from == slot.log->connection, "a handler was called with another connection");
    slot.log->calls.push_back({slot.type, FuzzSupport::ContentOf(message)});
}

template <class Msg>
void RegisterOn(Network::Connection& connection, Slot& slot) {
    bool registered = connection.RegisterHandler<Msg>(slot.type, &Handle<Msg>, &slot);
    if constexpr (!std::is_trivially_copyable_v<Msg>)
        registered &= connection.RegisterDeserializer<Msg>(slot.type, &SerializeMessage);
    Check(registered, "registering a request handler failed");
}

template <class Msg>
Decoded Predict(const unsigned char* payload, std::uint32_t size, Bytes& content) {
    Msg message{};
    if constexpr (std::is_trivially_copyable_v<Msg>) {
        if (size < sizeof(Msg)) return Decoded::NoCall;
        std::memcpy(&message, payload, sizeof(Msg));
    } else {
        try {
            FuzzSupport::Decode(payload, size, message);
        } catch (const ByteBufferException&) {
            return Decoded::ShortPayload;
        }
    }
    content = FuzzSupport::ContentOf(message);
    return Decoded::Call;
}

template <class Msg>
constexpr Request RequestOf(std::uint64_t type) {
    return {type, &RegisterOn<Msg>, &Predict<Msg>};
}

// Every request of the protocol's catalogue.
#define OSTRILAN_FUZZ_REQUEST(name, requestId, RequestType, answerId, AnswerType) RequestOf<RequestType>(requestId),
const Request requests[] = {OSTRILAN_PROTOCOL_EXCHANGES(OSTRILAN_FUZZ_REQUEST)};
#undef OSTRILAN_FUZZ_REQUEST

const Request* Find(std::uint64_t type) {
    for (const Request& request : requests)
        if (request.type == type) return &request;
    return nullptr;
}

/// The calls and the ending that one ReceiveWithHandlers(-1) call should give.
bool Predict(PeerStream& stream, std::vector<Call>& calls) {
    for (;;) {
        Network::MessageHeader header;
        if (!stream.TakeHeader(header)) return false;
        const Request* request = Find(header.type);
        if (request == nullptr) return false;  // the payload stays unread
        if (header.size > DefaultReceiveBufferSize && header.size > FuzzSupport::AllocationLimit) {
            stream.Skip(header.size);
            return false;
        }
        if (header.size == 0) return false;
        const unsigned char* payload = stream.Take(header.size);
        if (payload == nullptr) return false;
        Call call{header.type, {}};
        const Decoded decoded = request->predict(payload, header.size, call.content);
        if (decoded == Decoded::ShortPayload) return true;  // thrown out of the loop
        if (decoded == Decoded::Call) calls.push_back(std::move(call));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::InstallHooks();
    FuzzSupport::LoopbackLink link(data, size);
    Log log;
    log.connection = &link.Local();
    constexpr std::size_t requestCount = sizeof requests / sizeof requests[0];
    Slot slots[requestCount];
    for (std::size_t index = 0; index < requestCount; ++index) {
        slots[index] = {&log, requests[index].type};
        requests[index].registerOn(link.Local(), slots[index]);
    }
    const std::size_t held = FuzzSupport::LiveAllocations();
    PeerStream stream(data, size);
    // Every call consumes at least one byte of the model, so this ends.
    do {
        std::vector<Call> expected;
        const bool expectThrow = Predict(stream, expected);
        log.calls.clear();
        bool thrown = false;
        try {
            Check(!link.Local().ReceiveWithHandlers(-1), "ReceiveWithHandlers without a deadline returned true");
        } catch (const ByteBufferException&) {
            thrown = true;
        }
        Check(thrown == expectThrow, "a short request payload was not thrown out of the loop, or another was");
        Check(log.calls == expected, "the handlers were called otherwise than the frames say");
        Check(FuzzSupport::LiveAllocations() == held, "a receive block outlived its ReceiveWithHandlers call");
    } while (stream.Remaining() > 0);
    return 0;
}
