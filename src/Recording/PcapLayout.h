// The layout of a recording: a classic pcap file of synthetic IPv4/TCP
// packets between the recording client (127.0.0.1 port ClientPort) and the
// service (127.0.0.1 port 8889), with no link-layer header. The writer and
// the reader share these numbers.
#pragma once

#include <cstdint>

namespace Recording {
namespace detail {

constexpr std::uint32_t PcapMagicMicroseconds = 0xa1b2c3d4u;
constexpr std::uint32_t PcapMagicNanoseconds = 0xa1b23c4du;
constexpr std::uint32_t LinkTypeRaw = 101;   ///< raw IP, the version nibble says which
constexpr std::uint32_t LinkTypeIpv4 = 228;  ///< IPv4 only
constexpr std::uint32_t SnapLength = 65535;
constexpr std::uint32_t LargestRecord = 262144;  ///< the largest record the reader takes

constexpr std::uint32_t Loopback = 0x7f000001u;  ///< 127.0.0.1
constexpr std::uint16_t ClientPort = 40000;
constexpr std::uint16_t ServicePort = 8889;

constexpr std::uint32_t IpHeaderSize = 20;
constexpr std::uint32_t TcpHeaderSize = 20;
/// The most stream bytes one segment carries, so that the IP total length fits 16 bits.
constexpr std::uint32_t SegmentPayload = 65535 - IpHeaderSize - TcpHeaderSize;

/// The initial sequence numbers of the two directions.
constexpr std::uint32_t ClientInitialSequence = 0x10000000u;
constexpr std::uint32_t ServiceInitialSequence = 0x20000000u;

constexpr std::uint8_t TcpFin = 0x01;
constexpr std::uint8_t TcpSyn = 0x02;
constexpr std::uint8_t TcpPush = 0x08;
constexpr std::uint8_t TcpAck = 0x10;

}  // namespace detail
}  // namespace Recording
