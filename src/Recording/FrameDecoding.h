// A recorded frame decoded by the catalogue: the request or answer structure
// its type and direction name, filled as the service or the library would
// fill it, and what is wrong with it.
#pragma once

#include <OstrilanDriverAPI/ByteBufferException.h>

#include <cstring>
#include <string>

#include "ByteBuffer/ByteBuffer.h"
#include "Protocol/Catalogue.h"
#include "Recording/RecordingReader.h"

namespace Recording {

struct FrameDecoding {
    /// The catalogue's exchange the frame belongs to; null for a type that no
    /// request (sent) or no answer (received) has.
    const Protocol::ExchangeDescription* exchange = nullptr;
    bool decoded = false;  ///< the structure was filled (perhaps with bytes left over)
    std::string problem;   ///< empty for a well-formed frame
};

namespace detail {

template <class Msg, class Visit>
void DecodeAs(const RecordedFrame& frame, FrameDecoding& result, Visit& visit) {
    const std::size_t size = frame.payload.size();
    Msg message{};
    if (size == 0) {
        result.problem = "an empty payload, which is never valid";
        return;
    }
    if constexpr (Protocol::EncodingOf<Msg>() == Protocol::Encoding::Raw) {
        if (size != sizeof(Msg))
            result.problem = "a raw payload of " + std::to_string(size) + " bytes, where its structure has " +
                             std::to_string(sizeof(Msg));
        if (size < sizeof(Msg)) return;
        std::memcpy(&message, frame.payload.data(), sizeof(Msg));
    } else {
        ByteBuffer buffer(ByteBuffer::InPlace{}, frame.payload.data(), size);
        try {
            SerializeMessage(buffer, message);
        } catch (const ByteBufferException& error) {
            result.problem = std::string("does not decode: ") + error.what();
            return;
        }
        if (buffer.ReadPosition() != size)
            result.problem = std::to_string(size - buffer.ReadPosition()) + " bytes after the last field";
    }
    result.decoded = true;
    visit(message);
}

}  // namespace detail

/// Decodes `frame` and calls `visit(message)` with the structure when it
/// could be filled.
template <class Visit>
FrameDecoding DecodeFrame(const RecordedFrame& frame, Visit&& visit) {
    FrameDecoding result;
    const bool sent = frame.direction == Direction::Sent;
    bool found = false;
    Protocol::ForEachExchange([&](auto exchange) {
        using Exchange = decltype(exchange);
        if (found) return;
        if (sent && Exchange::requestId == frame.type) {
            found = true;
            result.exchange = &Exchange::description;
            detail::DecodeAs<typename Exchange::Request>(frame, result, visit);
        } else if constexpr (Exchange::answered) {
            if (!sent && Exchange::answerId == frame.type) {
                found = true;
                result.exchange = &Exchange::description;
                detail::DecodeAs<typename Exchange::Answer>(frame, result, visit);
            }
        }
    });
    if (!found)
        result.problem =
            "type " + std::to_string(frame.type) + " is no " + (sent ? "request" : "answer") + " of the protocol";
    return result;
}

}  // namespace Recording
