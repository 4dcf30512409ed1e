// Reads a run of typed values, chosen by the input, from an in-place
// ByteBuffer over the rest of the input. A short read must throw
// ByteBufferException with consistent counts and leave a single value as it
// was; whatever was read must write back to bytes that read again to the
// same bytes, and to the very bytes consumed when the encoding is canonical.
//
// Input: one byte N, then N operation bytes, then the payload.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"
#include "FuzzSupport.h"

namespace {

using FuzzSupport::Bytes;
using FuzzSupport::Check;

using Value =
    std::variant<unsigned char, bool, int, unsigned int, float, double, std::int64_t, std::uint64_t, std::string,
                 std::u32string, std::vector<unsigned char>, std::vector<std::uint64_t>, std::vector<std::string>,
                 std::map<int, std::string>, std::map<std::uint64_t, std::vector<unsigned char>>>;

constexpr std::size_t ScalarAlternatives = 8;

Value MakeValue(unsigned char operation) {
    switch (operation % std::variant_size_v<Value>) {
        case 0: return static_cast<unsigned char>(0xA5);
        case 1: return false;
        case 2: return -7;
        case 3: return 7u;
        case 4: return 1.5f;
        case 5: return -2.25;
        case 6: return std::int64_t{-9};
        case 7: return std::uint64_t{9};
        case 8: return std::string("stale");
        case 9: return std::u32string(U"stale");
        case 10: return std::vector<unsigned char>{1, 2};
        case 11: return std::vector<std::uint64_t>{3};
        case 12: return std::vector<std::string>{"x"};
        case 13: return std::map<int, std::string>{};
        default: return std::map<std::uint64_t, std::vector<unsigned char>>{};
    }
}

// A bool reads any non-zero byte as true, and a map keeps the first of equal
// keys and writes in key order: bytes holding either may write back otherwise.
bool IsCanonical(const Value& value) {
    return !std::holds_alternative<bool>(value) && !std::holds_alternative<std::map<int, std::string>>(value) &&
           !std::holds_alternative<std::map<std::uint64_t, std::vector<unsigned char>>>(value);
}

void TransferAll(ByteBuffer& buffer, std::vector<Value>& values) {
    for (Value& value : values) std::visit([&buffer](auto& held) { (void)(buffer & held); }, value);
}

Bytes WriteAll(std::vector<Value>& values) {
    ByteBuffer buffer(0, true);
    TransferAll(buffer, values);
    const unsigned char* data = buffer.Data();
    Check(buffer.Size() == 0 || data != nullptr, "a written buffer without data");
    return data == nullptr ? Bytes() : Bytes(data, data + buffer.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t operationCount = data[0] < size - 1 ? data[0] : size - 1;
    const std::uint8_t* operations = data + 1;
    const std::uint8_t* payload = operations + operationCount;
    const std::size_t payloadSize = size - 1 - operationCount;

    ByteBuffer reader(ByteBuffer::InPlace{}, payload, payloadSize);
    Check(!reader.IsWriting() && reader.Size() == payloadSize, "an in-place buffer of the wrong mode or size");
    std::vector<Value> values;
    bool canonical = true;
    std::size_t consumed = 0;  // by the values read whole; a failed container read may have taken its count
    for (std::size_t index = 0; index < operationCount; ++index) {
        Value value = MakeValue(operations[index]);
        const Value before = value;
        const std::size_t position = reader.ReadPosition();
        try {
            std::visit([&reader](auto& held) { (void)(reader & held); }, value);
        } catch (const ByteBufferException& error) {
            FuzzSupport::CheckShortRead(error, payloadSize);
            if (value.index() < ScalarAlternatives) {
                Check(reader.ReadPosition() == position, "a short read of a number moved the read position");
                Check(value == before, "a short read of a number changed the value");
            }
            break;
        }
        Check(reader.ReadPosition() > position, "a typed read consumed nothing");
        Check(reader.ReadPosition() <= payloadSize, "the read position passed the end");
        consumed = reader.ReadPosition();
        canonical = canonical && IsCanonical(value);
        values.push_back(std::move(value));
    }

    const Bytes written = WriteAll(values);
    if (canonical) {
        Check(written == Bytes(payload, payload + consumed),
              "values read write back to other bytes than were consumed");
    }
    // Whatever was read must survive a round trip unchanged.
    ByteBuffer again(written.data(), written.size(), false);
    TransferAll(again, values);
    Check(again.ReadPosition() == written.size(), "reading written values back left bytes over");
    Check(WriteAll(values) == written, "a round trip changed the values");
    return 0;
}
