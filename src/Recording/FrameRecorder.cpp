/*
 * Writes the two directions of a message stream to a pcap file as one made-up TCP connection over
 * loopback. Opening writes the file header and the handshake, and destruction writes a closing
 * FIN. In between, whole frames come in through Append and arbitrary runs of bytes through Pass,
 * which finds the frame borders itself. Both end in WriteSegment, which builds the packet headers
 * and advances the sequence numbers. The mutex guards this shared state, and the first failed
 * write or flush of a segment sets failed_, after which no more segments are written.
 */
#include "Recording/FrameRecorder.h"

#include <algorithm>
#include <cstring>

#include "Hooks/Memory.h"
#include "Recording/PcapLayout.h"

namespace Recording {
namespace {

using namespace detail;

// Keeps the low 16 bits only, which lets Put32 pass its whole value for the lower half.
void Put16(unsigned char* at, std::uint32_t value) {  // big-endian, as IP and TCP want
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}
void Put32(unsigned char* at, std::uint32_t value) {
    Put16(at, value >> 16);
    Put16(at + 2, value);
}
void PutLittle32(unsigned char* at, std::uint32_t value) {  // pcap's own fields, as the magic says
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The Internet checksum over pieces that may each be of odd length.
class Checksum {
public:
    // A piece of odd length leaves its last byte as the high half of a word, and the next piece's
    // first byte fills the low half. Adding {01} and then {02, 03} gives 0x0100 + 0x02 + 0x0300 =
    // 0x0402, the same as {01, 02, 03} in one go.
    void Add(const unsigned char* data, std::size_t length) {
        std::size_t at = 0;
        if (odd_ && length > 0) {
            sum_ += data[at++];
            odd_ = false;
        }
        for (; at + 1 < length; at += 2) sum_ += (std::uint32_t{data[at]} << 8) | data[at + 1];
        if (at < length) {
            sum_ += std::uint32_t{data[at]} << 8;
            odd_ = true;
        }
    }
    std::uint16_t Result() const {
        // One fold can carry again: 0x2fffe becomes 0x10000 and only then 0x0001.
        std::uint64_t sum = sum_;
        while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum);
    }

private:
    std::uint64_t sum_ = 0;
    bool odd_ = false;
};

}  // namespace

FrameRecorder* FrameRecorder::Open(const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return nullptr;
    FrameRecorder* recorder = Network::New<FrameRecorder>(file);
    if (recorder == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    // The recorder owns the file from here on and closes it in its destructor, so this path has no
    // fclose of its own.
    if (!recorder->WriteHandshake()) {
        Network::Delete(recorder);
        return nullptr;
    }
    return recorder;
}

// Packet times count from start_, so the capture shows time since the recorder was made, not the
// time of day.
FrameRecorder::FrameRecorder(std::FILE* file)
    : file_(file),
      start_(std::chrono::steady_clock::now()),
      clientSequence_(ClientInitialSequence),
      serviceSequence_(ServiceInitialSequence) {}

FrameRecorder::~FrameRecorder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a failure the file may end in the middle of a record, so no FIN is added.
        if (!failed_) WriteSegment(Direction::Sent, TcpFin | TcpAck, nullptr, 0, nullptr, 0, 0);
    }
    std::fclose(file_);
}

bool FrameRecorder::WriteHandshake() {
    unsigned char header[24] = {};
    PutLittle32(header, PcapMagicMicroseconds);
    header[4] = 2;  // version 2.4
    header[6] = 4;
    PutLittle32(header + 16, SnapLength);
    PutLittle32(header + 20, LinkTypeRaw);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) return false;
    // WriteSegment expects its caller to hold the mutex, even here, before Open has handed the
    // recorder out.
    std::lock_guard<std::mutex> lock(mutex_);
    // SYN, SYN-ACK, ACK: with them Wireshark sees the stream from its start.
    const bool written = WriteSegment(Direction::Sent, TcpSyn, nullptr, 0, nullptr, 0, 0) &&
                         WriteSegment(Direction::Received, TcpSyn | TcpAck, nullptr, 0, nullptr, 0, 0) &&
                         WriteSegment(Direction::Sent, TcpAck, nullptr, 0, nullptr, 0, 0);
    return written && std::fflush(file_) == 0;
}

// Treats header and payload as one run of 16 + payloadSize bytes and cuts it into segments, with
// PSH on the last. Were SegmentPayload 1000, a payload of 2000 bytes would give segments of 1000,
// 1000 and 16.
bool FrameRecorder::Append(Direction direction, const void* header, const void* payload, std::uint32_t payloadSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false;
    const auto* first = static_cast<const unsigned char*>(header);
    const auto* second = static_cast<const unsigned char*>(payload);
    // Summed in 64 bits, since a payloadSize near the 32-bit limit would wrap.
    const std::uint64_t total = 16 + std::uint64_t{payloadSize};
    for (std::uint64_t offset = 0; offset < total && !failed_; offset += SegmentPayload) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(SegmentPayload, total - offset));
        const bool last = offset + length == total;
        WriteSegment(direction, static_cast<std::uint8_t>(TcpAck | (last ? TcpPush : 0)), first, 16, second, offset,
                     length);
    }
    if (!failed_ && std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

void FrameRecorder::Pass(Direction direction, const void* bytes, std::uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    PassLocked(direction, static_cast<const unsigned char*>(bytes), count);
}

// The caller holds the mutex, which is not recursive; StreamStarts therefore calls this and not
// Pass. Bytes gather in the direction's segment until it is full or the frame ends, and the
// position within the frame is kept between calls, so input may be cut anywhere.
void FrameRecorder::PassLocked(Direction direction, const unsigned char* bytes, std::uint64_t count) {
    Passing& at = passing_[direction == Direction::Sent ? 0 : 1];
    while (count > 0 && !failed_) {
        // The next piece stays within the header or the payload, and within the segment.
        const std::uint64_t part = at.headerHave < 16 ? 16 - at.headerHave : at.frameLeft;
        // At least 1 in every round, because a full segment and a finished frame are both reset
        // below before the loop comes back here.
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>({count, part, SegmentPayload - at.segmentHave}));
        std::memcpy(at.segment + at.segmentHave, bytes, piece);
        at.segmentHave += piece;
        if (at.headerHave < 16) {
            std::memcpy(at.header + at.headerHave, bytes, piece);
            at.headerHave += piece;
            // The header's first four bytes are the payload size, lowest byte first: 2c 01 00 00
            // means 300.
            if (at.headerHave == 16)
                at.frameLeft = std::uint32_t{at.header[0]} | std::uint32_t{at.header[1]} << 8 |
                               std::uint32_t{at.header[2]} << 16 | std::uint32_t{at.header[3]} << 24;
        } else {
            at.frameLeft -= piece;
        }
        bytes += piece;
        count -= piece;
        // With a payload size of 0 the frame ends at once with its sixteenth header byte.
        const bool frameEnds = at.headerHave == 16 && at.frameLeft == 0;
        if (frameEnds || at.segmentHave == SegmentPayload) {
            // The gathered bytes go in as the first piece with offset 0, so the null second piece
            // is never read.
            WriteSegment(direction, static_cast<std::uint8_t>(TcpAck | (frameEnds ? TcpPush : 0)), at.segment,
                         at.segmentHave, nullptr, 0, at.segmentHave);
            at.segmentHave = 0;
        }
        if (frameEnds) {
            at.headerHave = 0;
            if (!failed_ && std::fflush(file_) != 0) failed_ = true;
        }
    }
}

// Fills up the frame each direction has left unfinished, so that the next byte passed is read as
// the start of a header. A direction already between frames gets nothing.
void FrameRecorder::StreamStarts() {
    std::lock_guard<std::mutex> lock(mutex_);
    static const unsigned char zeros[4096] = {};
    for (const Direction direction : {Direction::Sent, Direction::Received}) {
        Passing& at = passing_[direction == Direction::Sent ? 0 : 1];
        // A header broken off is completed as one of an empty frame.
        if (at.headerHave > 0 && at.headerHave < 16) PassLocked(direction, zeros, 16 - at.headerHave);
        // If 6 header bytes had come, giving a size of 100, the ten zeros above complete the
        // header and this loop adds the 100 payload bytes.
        while (at.headerHave == 16 && !failed_)
            PassLocked(direction, zeros, std::min<std::uint64_t>(at.frameLeft, sizeof zeros));
    }
}

// Writes `length` bytes, starting at `offset`, of the run formed by `first` and then `second`. The
// caller holds the mutex and keeps `length` small enough for the 16-bit IP length field.
bool FrameRecorder::WriteSegment(Direction direction, std::uint8_t flags, const unsigned char* first,
                                 std::uint32_t firstSize, const unsigned char* second, std::uint64_t offset,
                                 std::uint32_t length) {
    const bool sent = direction == Direction::Sent;
    std::uint32_t& sequence = sent ? clientSequence_ : serviceSequence_;
    const std::uint32_t acknowledged = sent ? serviceSequence_ : clientSequence_;
    // The two pieces of stream this segment carries.
    const unsigned char* pieces[2] = {nullptr, nullptr};
    std::uint32_t sizes[2] = {0, 0};
    // With firstSize 16, offset 0 and length 100, this takes 16 bytes from first and 84 from
    // second; the next segment, at offset 100, starts at second + 84.
    if (offset < firstSize) {
        pieces[0] = first + offset;
        sizes[0] = std::min<std::uint32_t>(length, firstSize - static_cast<std::uint32_t>(offset));
    }
    if (sizes[0] < length) {
        pieces[1] = second + (offset + sizes[0] - firstSize);
        sizes[1] = length - sizes[0];
    }

    unsigned char packet[16 + IpHeaderSize + TcpHeaderSize] = {};
    const std::uint32_t ipLength = IpHeaderSize + TcpHeaderSize + length;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    PutLittle32(packet, static_cast<std::uint32_t>(micros / 1000000));
    PutLittle32(packet + 4, static_cast<std::uint32_t>(micros % 1000000));
    // Captured and original length are equal, as no packet is cut short.
    PutLittle32(packet + 8, ipLength);
    PutLittle32(packet + 12, ipLength);
    unsigned char* ip = packet + 16;
    ip[0] = 0x45;
    Put16(ip + 2, ipLength);
    Put16(ip + 4, ++ipIdentification_);
    ip[6] = 0x40;  // don't fragment
    ip[8] = 64;
    ip[9] = 6;  // TCP
    Put32(ip + 12, Loopback);
    Put32(ip + 16, Loopback);
    Checksum ipSum;
    ipSum.Add(ip, IpHeaderSize);
    // The checksum field must still be zero while the sum is taken; the same holds for the TCP
    // checksum below.
    Put16(ip + 10, ipSum.Result());
    unsigned char* tcp = ip + IpHeaderSize;
    Put16(tcp, sent ? ClientPort : ServicePort);
    Put16(tcp + 2, sent ? ServicePort : ClientPort);
    Put32(tcp + 4, sequence);
    Put32(tcp + 8, (flags & TcpAck) != 0 ? acknowledged : 0);
    tcp[12] = (TcpHeaderSize / 4) << 4;
    tcp[13] = flags;
    Put16(tcp + 14, 65535);
    // The TCP checksum covers a pseudo header of the addresses, the protocol and the segment's length.
    Checksum tcpSum;
    unsigned char pseudo[12] = {};
    Put32(pseudo, Loopback);
    Put32(pseudo + 4, Loopback);
    pseudo[9] = 6;
    Put16(pseudo + 10, TcpHeaderSize + length);
    tcpSum.Add(pseudo, sizeof pseudo);
    tcpSum.Add(tcp, TcpHeaderSize);
    for (int i = 0; i < 2; ++i) tcpSum.Add(pieces[i], sizes[i]);
    Put16(tcp + 16, tcpSum.Result());

    bool written = std::fwrite(packet, 1, sizeof packet, file_) == sizeof packet;
    for (int i = 0; i < 2 && written; ++i)
        written = sizes[i] == 0 || std::fwrite(pieces[i], 1, sizes[i], file_) == sizes[i];
    if (!written) {
        failed_ = true;
        return false;
    }
    // SYN and FIN each use up one sequence number although they carry no data. The number moves
    // only after a complete write, and the other direction's next segment acknowledges it.
    sequence += length + ((flags & (TcpSyn | TcpFin)) != 0 ? 1 : 0);
    return true;
}

}  // namespace Recording
