/*
 * Parses a pcap file of raw IPv4/TCP packets back into the protocol's frames. Read walks the pcap
 * records, Take checks the IP and TCP headers and picks the direction, TakeSegment puts the bytes
 * in sequence order, and CutFrames hands on the frames that have become whole. A malformed packet
 * ends the walk with an error, while a file that merely stops too early is reported as cut; either
 * way the caller already has the frames completed before.
 */
#include "Recording/RecordingReader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Recording/PcapLayout.h"

namespace Recording {
namespace {

using namespace detail;

std::uint32_t Big16(const std::uint8_t* at) { return (std::uint32_t{at[0]} << 8) | at[1]; }
std::uint32_t Big32(const std::uint8_t* at) { return (Big16(at) << 16) | Big16(at + 2); }
std::uint32_t Little32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

// One direction's stream: bytes in sequence order, cut into frames.
struct Stream {
    // Set by the first packet of the direction, whose sequence number decides where the stream
    // begins.
    bool started = false;
    std::uint32_t next = 0;  ///< the sequence number of the next byte
    std::vector<std::uint8_t> bytes;
    // Bytes at the front already cut into frames; back to 0 whenever CutFrames returns.
    std::size_t consumed = 0;
};

class Reader {
public:
    // Both arguments are held by reference and must outlive the reader; `end` is filled in while
    // reading goes on.
    Reader(RecordingEnd& end, const std::function<void(RecordedFrame&&)>& take) : end_(end), take_(take) {}

    void Read(std::FILE* file);

private:
    // Returns false so that a check can record its error and stop the walk in one return
    // statement.
    bool Fail(const std::string& text) {
        end_.error = text;
        return false;
    }
    std::string Packet() const { return "packet " + std::to_string(packet_) + ": "; }
    bool Take(const std::uint8_t* data, std::uint32_t length, std::uint64_t timeUs);
    bool TakeSegment(Direction direction, std::uint32_t sequence, std::uint8_t flags, const std::uint8_t* data,
                     std::uint32_t length, std::uint64_t timeUs);
    void CutFrames(Direction direction, std::uint64_t timeUs);

    RecordingEnd& end_;
    const std::function<void(RecordedFrame&&)>& take_;
    std::size_t packet_ = 0;
    std::uint32_t linkType_ = 0;
    Stream streams_[2];
};

void Reader::Read(std::FILE* file) {
    std::uint8_t header[24];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) {
        Fail("not a recording: shorter than a pcap file header");
        return;
    }
    // Read as little-endian, so a file in the other byte order shows a swapped magic number and is
    // refused. The magic number also settles the unit of the time stamps' fractions.
    const std::uint32_t magic = Little32(header);
    if (magic != PcapMagicMicroseconds && magic != PcapMagicNanoseconds) {
        Fail("not a recording: no little-endian pcap file (magic number " + std::to_string(magic) + ")");
        return;
    }
    const bool nanoseconds = magic == PcapMagicNanoseconds;
    // The top four bits of this field can describe a frame check sequence and are no part of the
    // link type.
    linkType_ = Little32(header + 20) & 0x0fffffffu;
    if (linkType_ != LinkTypeRaw && linkType_ != LinkTypeIpv4) {
        Fail("not a recording: link type " + std::to_string(linkType_) +
             ", where a recording has 101 or 228 (IPv4 "
             "without a link-layer header)");
        return;
    }
    std::vector<std::uint8_t> data;
    for (;;) {
        std::uint8_t record[16];
        const std::size_t got = std::fread(record, 1, sizeof record, file);
        // Nothing at all where a record would start is the regular end of the file; 1 to 15 bytes
        // are a header cut short.
        if (got == 0) break;
        ++packet_;
        if (got != sizeof record) {
            end_.cut = true;
            end_.cutReason = "the file ends inside the header of packet " + std::to_string(packet_);
            return;
        }
        const std::uint32_t included = Little32(record + 8);
        // Checked before the resize below, so that a damaged length cannot ask for gigabytes of
        // memory.
        if (included > LargestRecord) {
            Fail(Packet() + "claims " + std::to_string(included) + " bytes, more than a recording's packet holds");
            return;
        }
        if (Little32(record + 12) != included) {
            Fail(Packet() + "the capture kept " + std::to_string(included) + " of its " +
                 std::to_string(Little32(record + 12)) + " bytes (a snap length cut it)");
            return;
        }
        data.resize(included);
        if (std::fread(data.data(), 1, included, file) != included) {
            end_.cut = true;
            end_.cutReason = "the file ends inside packet " + std::to_string(packet_);
            return;
        }
        const std::uint64_t fraction = Little32(record + 4);
        // Seconds and fraction become microseconds: 1 s and 2500 ns give 1000002.
        const std::uint64_t timeUs =
            std::uint64_t{Little32(record)} * 1000000 + (nanoseconds ? fraction / 1000 : fraction);
        if (!Take(data.data(), included, timeUs)) return;
    }
    // Reached only when the packets ended regularly. Bytes still held then belong to a frame whose
    // rest never came; if both directions have some, the reason kept is that of the received one.
    for (int d = 0; d < 2; ++d) {
        const Stream& stream = streams_[d];
        const std::size_t left = stream.bytes.size() - stream.consumed;
        if (left == 0) continue;
        end_.cut = true;
        end_.cutReason = std::string("the last frame ") + (d == 0 ? "to" : "from") + " the service is incomplete (" +
                         std::to_string(left) + " of its bytes are in the file)";
    }
}

bool Reader::Take(const std::uint8_t* data, std::uint32_t length, std::uint64_t timeUs) {
    if (length < IpHeaderSize || (data[0] >> 4) != 4) return Fail(Packet() + "not an IPv4 packet");
    // The low nibble counts 32-bit words, so 5 stands for the smallest header of 20 bytes.
    const std::uint32_t ipHeader = (data[0] & 0x0f) * 4u;
    const std::uint32_t total = Big16(data + 2);
    // A total below `length` is accepted, and the bytes behind it are ignored.
    if (ipHeader < IpHeaderSize || total < ipHeader || total > length)
        return Fail(Packet() + "its IPv4 header's lengths do not fit the packet");
    if (data[9] != 6) return Fail(Packet() + "not a TCP packet");
    // The mask covers the more-fragments flag and the fragment offset, but not the don't-fragment
    // flag, which may be set.
    if ((Big16(data + 6) & 0x3fff) != 0) return Fail(Packet() + "an IPv4 fragment, which a recording never holds");
    const std::uint8_t* tcp = data + ipHeader;
    const std::uint32_t tcpLength = total - ipHeader;
    if (tcpLength < TcpHeaderSize) return Fail(Packet() + "its TCP header is cut short");
    const std::uint32_t tcpHeader = (tcp[12] >> 4) * 4u;
    if (tcpHeader < TcpHeaderSize || tcpHeader > tcpLength) return Fail(Packet() + "its TCP header's length is wrong");
    const std::uint32_t source = Big16(tcp);
    const std::uint32_t destination = Big16(tcp + 2);
    Direction direction;
    if (destination == ServicePort)
        direction = Direction::Sent;
    else if (source == ServicePort)
        direction = Direction::Received;
    else
        return Fail(Packet() + "not of the link to port 8889 (ports " + std::to_string(source) + " and " +
                    std::to_string(destination) + ")");
    return TakeSegment(direction, Big32(tcp + 4), tcp[13], tcp + tcpHeader, tcpLength - tcpHeader, timeUs);
}

bool Reader::TakeSegment(Direction direction, std::uint32_t sequence, std::uint8_t flags, const std::uint8_t* data,
                         std::uint32_t length, std::uint64_t timeUs) {
    Stream& stream = streams_[direction == Direction::Sent ? 0 : 1];
    if (!stream.started) {
        stream.started = true;
        // A SYN takes up one sequence number itself: with a SYN at 0x10000000 the first byte is
        // 0x10000001. Without a SYN the stream starts at the first packet seen.
        stream.next = sequence + ((flags & TcpSyn) != 0 ? 1 : 0);
    }
    if (length > 0) {
        // Signed distance from the byte awaited: below 0 is a retransmission, whose
        // bytes already held are dropped; above 0 a gap.
        const auto ahead = static_cast<std::int32_t>(sequence - stream.next);
        if (ahead > 0)
            return Fail(Packet() + std::to_string(ahead) + " bytes of the stream " +
                        (direction == Direction::Sent ? "to" : "from") + " the service are missing before it");
        // Here `ahead` is 0 or negative, and widening it first keeps the negation of the smallest
        // 32-bit value from overflowing. With byte 100 awaited, a segment of 15 bytes at 90 gives
        // -10, so 10 bytes are known, the last 5 are appended and `next` becomes 105.
        const std::uint32_t known = static_cast<std::uint32_t>(-static_cast<std::int64_t>(ahead));
        if (known < length) {
            stream.bytes.insert(stream.bytes.end(), data + known, data + length);
            stream.next += length - known;
            CutFrames(direction, timeUs);
        }
    }
    // A FIN takes up one sequence number as well, after the data of its segment.
    if ((flags & TcpFin) != 0) stream.next += 1;
    return true;
}

// Hands on frames from the front of the stream until the rest is less than a whole one. Frames
// completed by the same segment share its time stamp and packet number.
void Reader::CutFrames(Direction direction, std::uint64_t timeUs) {
    Stream& stream = streams_[direction == Direction::Sent ? 0 : 1];
    for (;;) {
        const std::size_t left = stream.bytes.size() - stream.consumed;
        if (left < 16) break;
        const std::uint8_t* at = stream.bytes.data() + stream.consumed;
        const std::uint32_t size = Little32(at);
        // Subtracting from `left`, known to be at least 16, avoids a sum that could overflow a
        // 32-bit size_t. With 40 bytes left and a size of 30, 24 is too few, and the frame waits
        // for the next segment.
        if (left - 16 < size) break;
        RecordedFrame frame;
        frame.direction = direction;
        frame.timeUs = timeUs;
        frame.size = size;
        frame.unused = Little32(at + 4);
        frame.type = std::uint64_t{Little32(at + 8)} | (std::uint64_t{Little32(at + 12)} << 32);
        // Copied, because the stream's own bytes are erased below.
        frame.payload.assign(at + 16, at + 16 + size);
        frame.packet = packet_;
        stream.consumed += 16 + std::size_t{size};
        // Appending is done before cutting, so this is true exactly when no byte received so far
        // follows the frame.
        frame.endsWithSegment = stream.consumed == stream.bytes.size();
        ++end_.frames;
        take_(std::move(frame));
    }
    // The bytes of whole frames are given up, so that the stream holds at most
    // the frame being reassembled. What is left started in the latest segment
    // (or nothing was cut), so moving it costs no more than reading it did.
    if (stream.consumed > 0) {
        stream.bytes.erase(stream.bytes.begin(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(stream.consumed));
        stream.consumed = 0;
    }
}

}  // namespace

std::vector<std::uint8_t> RecordedFrame::Bytes() const {
    std::vector<std::uint8_t> bytes(16 + payload.size());
    const std::uint32_t words[4] = {size, unused, static_cast<std::uint32_t>(type),
                                    static_cast<std::uint32_t>(type >> 32)};
    // Low byte first whatever the host's byte order: a size of 0x0102 is written as 02 01 00 00.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    // An empty vector may return a null pointer, which memcpy must not be given even for 0 bytes.
    if (!payload.empty()) std::memcpy(bytes.data() + 16, payload.data(), payload.size());
    return bytes;
}

RecordingEnd ReadRecording(const std::string& path, const std::function<void(RecordedFrame&&)>& take) {
    RecordingEnd end;
    // A directory opens as a file on some systems and then reads as empty.
    std::error_code failure;
    // This overload reports through `failure` instead of throwing. When the status cannot be had,
    // the checks below are passed over and fopen decides.
    const auto status = std::filesystem::status(path, failure);
    if (!failure && status.type() == std::filesystem::file_type::directory) {
        end.error = "a directory, not a recording";
        return end;
    }
    // Refused before fopen, since opening a pipe for reading can wait until somebody writes to it.
    if (!failure && status.type() != std::filesystem::file_type::regular) {
        end.error = "not a regular file (a device, a pipe or a socket), so no recording";
        return end;
    }
    // Closes the file on each way out; for the null pointer of a failed fopen the deleter is not
    // called.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        end.error = "cannot open " + path;
        return end;
    }
    Reader(end, take).Read(file.get());
    return end;
}

// Keeps all frames, so memory grows with the file. The count in `end` is not copied, as it equals
// the size of `frames`.
RecordingContents ReadRecording(const std::string& path) {
    RecordingContents contents;
    const RecordingEnd end =
        ReadRecording(path, [&](RecordedFrame&& frame) { contents.frames.push_back(std::move(frame)); });
    contents.cut = end.cut;
    contents.cutReason = end.cutReason;
    contents.error = end.error;
    return contents;
}

}  // namespace Recording
