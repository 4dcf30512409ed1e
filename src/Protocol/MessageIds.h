// The message type ids of the protocol between the client and the driver
// service. An answer carries its request's id, except that a net-connect
// request is answered under the connect id; terminate has no answer.
#pragma once

#include <cstdint>

namespace MessageId {

constexpr std::uint64_t Connect = 1;
constexpr std::uint64_t GetJobs = 2;
constexpr std::uint64_t Terminate = 3;
constexpr std::uint64_t DeleteJob = 4;
constexpr std::uint64_t GetMeasure = 5;
constexpr std::uint64_t GetSample = 6;
constexpr std::uint64_t NetConnect = 7;
constexpr std::uint64_t AddJob = 8;
constexpr std::uint64_t DoJob = 9;
constexpr std::uint64_t Cancel = 10;
constexpr std::uint64_t UserMessage = 11;
constexpr std::uint64_t GetLog = 12;

/// The answer to both connect requests.
constexpr std::uint64_t ConnectAnswer = Connect;

}  // namespace MessageId

/// What both connect requests carry in `connectParameter`.
constexpr std::uint32_t ConnectParameter = 120000;

/// Where the driver service listens, and the program that is started when
/// nobody answers there.
constexpr const char* DriverServiceAddress = "127.0.0.1";
constexpr std::uint16_t DriverServicePort = 8889;
constexpr const char* DriverServiceProgram = "OstrilanDriver.exe";
constexpr std::uint32_t DriverServiceStartupMs = 1000;
