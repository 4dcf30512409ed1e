// The messages that travel as their raw bytes: small plain structures of
// fixed size. Every byte is a named field, so no stack garbage reaches the
// wire; bytes named "unused" carry no meaning and are sent as 0.
#pragma once

#include <cstdint>

/// Connect request (type 1).
struct MsgConnect {
    std::uint8_t connectFlag = 0;
    std::uint8_t unused[3] = {};
    std::uint32_t connectParameter = 0;
};

/// Net-connect request (type 7): four bytes handed on to the service.
struct MsgNetConnect {
    std::uint8_t netAddress[4] = {};
    std::uint32_t connectParameter = 0;
};

/// Terminate request (type 3); no answer.
struct MsgTerminate {
    std::uint8_t unused = 0;
};

/// Job list request (type 2).
struct MsgGetJobs {
    std::uint8_t unused[3] = {};
};

/// Cancel request (type 10).
struct MsgCancel {
    std::uint8_t unused = 0;
};

/// Log request (type 12).
struct MsgGetLog {
    std::uint8_t unused = 0;
};

/// The generic answer: the service's result, 0 for success.
struct MsgAnswer {
    std::int32_t status = 0;
};

static_assert(sizeof(MsgConnect) == 8 && sizeof(MsgNetConnect) == 8, "connect requests are 8 bytes");
static_assert(sizeof(MsgTerminate) == 1 && sizeof(MsgCancel) == 1 && sizeof(MsgGetLog) == 1,
              "requests without fields are one byte");
static_assert(sizeof(MsgGetJobs) == 3, "the job list request is 3 bytes");
static_assert(sizeof(MsgAnswer) == 4, "the generic answer is 4 bytes");
