// What the rest of the library relies on from the platform layer.
#include <gtest/gtest.h>

#include "Platform/Platform.h"
#include "ScratchDirectory.h"

namespace {

TEST(PlatformTest, AMissingProgramFailsAtOnceAndHandsOutNoHandle) {
    TestSupport::ScratchDirectory empty;
    Platform::StartedProcess started;
    const std::uint64_t before = Platform::MonotonicMilliseconds();
    EXPECT_FALSE(Platform::StartProcessFromCurrentDirectory("OstrilanDriver.exe", started));
    EXPECT_LT(Platform::MonotonicMilliseconds() - before, 1000u);
    EXPECT_EQ(started.process, 0u);
    EXPECT_EQ(started.thread, 0u);
}

TEST(PlatformTest, MonotonicClockAndSleep) {
    const std::uint64_t before = Platform::MonotonicMilliseconds();
    Platform::SleepMilliseconds(20);
    EXPECT_GE(Platform::MonotonicMilliseconds() - before, 19u);
}

TEST(PlatformTest, SocketsAreCountedAsOpenHandles) {
    Platform::StartSocketLibrary();
    const std::size_t before = Platform::CountOpenHandles();
    if (before == 0) GTEST_SKIP() << "this platform cannot count its open handles";
    const Platform::SocketHandle socket = Platform::OpenTcpSocket();
    ASSERT_NE(socket, Platform::InvalidSocket);
    EXPECT_EQ(Platform::CountOpenHandles(), before + 1);
    Platform::CloseSocket(socket);
    EXPECT_EQ(Platform::CountOpenHandles(), before);
}

TEST(PlatformTest, ResolvesDottedAddressesAndReportsUnknownNames) {
    Platform::StartSocketLibrary();
    Platform::Ipv4Endpoint endpoint;
    ASSERT_EQ(Platform::ResolveIPv4("127.0.0.1", "8889", endpoint), 0);
    EXPECT_EQ(endpoint.address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(endpoint.port, 8889);
    const int error = Platform::ResolveIPv4("no-such-host.invalid", "1", endpoint);
    EXPECT_NE(error, 0);
    char text[256] = {};
    Platform::FormatResolverError(error, text, sizeof text);
    EXPECT_NE(text[0], '\0');
}

}  // namespace
