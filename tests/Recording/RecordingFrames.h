// Frames for the recording tests: every structure of the catalogue encoded
// as the link sends it, and a recording made of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"
#include "Hooks/Memory.h"
#include "Network/MessageHeader.h"
#include "Protocol/Catalogue.h"
#include "Recording/FrameRecorder.h"

namespace RecordingTesting {

struct TestFrame {
    Recording::Direction direction;
    std::uint64_t type;
    std::vector<std::uint8_t> payload;
};

template <class Msg>
std::vector<std::uint8_t> Encode(Msg message) {
    if constexpr (Protocol::EncodingOf<Msg>() == Protocol::Encoding::Raw) {
        std::vector<std::uint8_t> bytes(sizeof(Msg));
        std::memcpy(bytes.data(), &message, sizeof(Msg));
        return bytes;
    } else {
        ByteBuffer buffer(0, true);
        SerializeMessage(buffer, message);
        return std::vector<std::uint8_t>(buffer.Data(), buffer.Data() + buffer.Size());
    }
}

/// A request and, where the catalogue has one, an answer of every exchange, in order.
inline std::vector<TestFrame> CatalogueFrames() {
    std::vector<TestFrame> frames;
    Protocol::ForEachExchange([&](auto exchange) {
        using Exchange = decltype(exchange);
        frames.push_back({Recording::Direction::Sent, Exchange::requestId, Encode(typename Exchange::Request{})});
        if constexpr (Exchange::answered)
            frames.push_back({Recording::Direction::Received, Exchange::answerId, Encode(typename Exchange::Answer{})});
    });
    return frames;
}

/// Appends `frame` as the link would.
inline bool Append(Recording::FrameRecorder& recorder, const TestFrame& frame) {
    Network::MessageHeader header;
    header.size = static_cast<std::uint32_t>(frame.payload.size());
    header.type = frame.type;
    return recorder.Append(frame.direction, &header, frame.payload.data(), header.size);
}

}  // namespace RecordingTesting
