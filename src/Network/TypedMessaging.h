// Typed send and receive of whole frames, and the wrappers that the
// registries hold. Included by Connection.h; not meant to be included alone.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>

#include "ByteBuffer/ByteBuffer.h"
#include "Network/MessageHeader.h"

namespace Network {

/// The serializer of Msg, type-erased for the registries.
template <class Fn, class Msg>
struct Connection::SerializerFuncWrapper : ISerializerFuncWrapper {
    explicit SerializerFuncWrapper(Fn function) : func(function) {}

    void Deserialize(const void* data, std::uint64_t length, void* message) override {
        // The payload outlives this call, so it is read in place, not copied.
        ByteBuffer buffer(ByteBuffer::InPlace{}, data, static_cast<std::size_t>(length));
        func(buffer, *static_cast<Msg*>(message));
    }

    void DeserializeFrom(ByteBuffer& buffer, void* message) override { func(buffer, *static_cast<Msg*>(message)); }

    void Serialize(void* message, ByteBuffer& buffer) override { func(buffer, *static_cast<Msg*>(message)); }

    Fn func;
};

/// A handler on message structures: decodes the payload as the connection
/// would for ReceiveMessage, then calls the handler.
template <class Msg>
struct Connection::MessageHandlerWrapper : IFuncWrapper {
    using Handler = void (*)(Connection* from, Msg& message, void* context);

    MessageHandlerWrapper(std::uint64_t messageType, Handler function, void* handlerContext)
        : type(messageType), handler(function), context(handlerContext) {}

    void Invoke(const void* data, std::uint32_t length) override {
        if constexpr (std::is_trivially_copyable_v<Msg>) {
            Msg message{};
            if (length < sizeof(Msg)) return;
            std::memcpy(&message, data, sizeof(Msg));
            handler(nullptr, message, context);
        } else {
            (void)data;
            (void)length;
            assert(!"a serialized message can only be decoded with its connection's deserializer");
        }
    }

    void InvokeFrom(Connection& connection, const void* data, std::uint32_t length) override {
        Msg message{};
        if (!connection.DecodePayload(type, data, length, message)) return;
        handler(&connection, message, context);
    }

    std::uint64_t type;
    Handler handler;
    void* context;
};

template <class Msg>
bool Connection::DecodePayload(std::uint64_t type, const void* data, std::uint32_t length, Msg& message) {
    const auto wrapper = deserializers.find(type);
    if (wrapper != deserializers.end()) {
        wrapper->second->Deserialize(data, length, &message);
        return true;
    }
    if constexpr (std::is_trivially_copyable_v<Msg>) {
        // A shorter payload would leave part of the message unset: refused.
        // A longer one fills the message; the rest is dropped.
        if (length < sizeof(Msg)) return false;
        std::memcpy(&message, data, sizeof(Msg));
        return true;
    } else {
        // Raw bytes of a structure holding texts or containers would be heap
        // addresses: such a message only travels through a serializer.
        return false;
    }
}

template <class Msg>
bool Connection::SendMessage(std::uint64_t type, Msg& message, std::uint64_t deadline) {
    MessageHeader header;
    header.size = static_cast<std::uint32_t>(sizeof(Msg));
    header.type = type;
    const auto wrapper = serializers.find(type);
    if (wrapper != serializers.end()) {
        ByteBuffer buffer(memory_.TakeSendStorage());
        wrapper->second->Serialize(&message, buffer);
        header.size = static_cast<std::uint32_t>(buffer.Size());
        const bool sent = SendFrame(header, buffer.Data(), buffer.Size(), deadline);
        memory_.KeepSendStorage(buffer.ReleaseStorage());
        return sent;
    }
    if constexpr (std::is_trivially_copyable_v<Msg>) {
        return SendFrame(header, &message, sizeof(Msg), deadline);
    } else {
        assert(!"a message holding texts or containers needs a registered serializer");
        return false;
    }
}

template <class Msg>
bool Connection::ReceiveMessage(std::uint64_t type, Msg& message, std::uint32_t timeoutMs) {
    return AwaitMessage(type, message, timeoutMs) == ReceiveResult::Received;
}

template <class Msg>
ReceiveResult Connection::AwaitMessage(std::uint64_t type, Msg& message, std::uint32_t timeoutMs) {
    return AwaitFrame(type, message, DeadlineAfter(timeoutMs), NoDeadline);
}

template <class Msg>
ReceiveResult Connection::AwaitMessageBefore(std::uint64_t type, Msg& message, std::uint64_t deadline) {
    return AwaitFrame(type, message, deadline, deadline);
}

/// The target of the typed receive: the awaited frame is decoded while it
/// arrives when a deserializer serves it, else taken whole and decoded; any
/// other frame is handed to its handler or reported.
template <class Msg>
struct Connection::AwaitedFrame final : FrameTarget {
    AwaitedFrame(Connection& link, std::uint64_t awaited, Msg& into) : connection(link), type(awaited), message(into) {}

    Choice Choose(const MessageHeader& header) override {
        if (header.type != type || header.size == 0) return Choice::Whole;
        decoder = connection.DeserializerOf(type);
        return decoder != nullptr ? Choice::Decode : Choice::Whole;
    }

    void Take(const MessageHeader& header, const unsigned char* payload) override {
        if (header.type == type) {
            // An awaited frame without payload is no answer at all.
            const bool decoded = header.size != 0 && connection.DecodePayload(type, payload, header.size, message);
            result = decoded ? ReceiveResult::Received : ReceiveResult::Undecodable;
            return;
        }
        // Another type's frame, empty or not, is dropped whole: the stream
        // stays in step for the frame that is awaited.
        connection.DispatchUnexpected(header.type, payload, header.size);
    }

    ISerializerFuncWrapper* Decoder() override { return decoder; }
    void* Message() override { return &message; }

    Connection& connection;
    std::uint64_t type;
    Msg& message;
    ISerializerFuncWrapper* decoder = nullptr;
    ReceiveResult result = ReceiveResult::Received;
};

template <class Msg>
ReceiveResult Connection::AwaitFrame(std::uint64_t type, Msg& message, std::uint64_t afterOtherFrame,
                                     std::uint64_t deadline) {
    // The payload room stays for the next answer (at most KeptPayloadRoom
    // of it): a small answer then costs no allocation.
    AwaitedFrame<Msg> target(*this, type, message);
    for (;;) {
        const FrameStep step = ReadFrame(target, FrameWaits{deadline, NoTimeLimit});
        switch (step.end) {
            case FrameEnd::Taken:
                if (step.header.type == type) return target.result;
                break;
            case FrameEnd::NoMemory: return ReceiveResult::NoMemory;
            default:
                // What a frame cut short left in the message is no answer.
                if (target.decoder != nullptr) message = Msg();
                return step.end == FrameEnd::Idle || step.end == FrameEnd::Stalled ? ReceiveResult::DeadlinePassed
                                                                                   : ReceiveResult::LinkFailed;
        }
        if (Platform::MonotonicMilliseconds() > afterOtherFrame) return ReceiveResult::DeadlinePassed;
    }
}

template <class Msg>
bool Connection::RegisterSerializer(std::uint64_t type, void (*func)(ByteBuffer&, Msg&)) {
    using Wrapper = SerializerFuncWrapper<void (*)(ByteBuffer&, Msg&), Msg>;
    return Register<decltype(serializers), ISerializerFuncWrapper>(serializers, type, New<Wrapper>(func));
}

template <class Msg>
bool Connection::RegisterDeserializer(std::uint64_t type, void (*func)(ByteBuffer&, Msg&)) {
    using Wrapper = SerializerFuncWrapper<void (*)(ByteBuffer&, Msg&), Msg>;
    return Register<decltype(deserializers), ISerializerFuncWrapper>(deserializers, type, New<Wrapper>(func));
}

template <class Msg>
bool Connection::RegisterHandler(std::uint64_t type, void (*handler)(Connection*, Msg&, void*), void* context) {
    return Register<decltype(handlers), IFuncWrapper>(handlers, type,
                                                      New<MessageHandlerWrapper<Msg>>(type, handler, context));
}

}  // namespace Network
