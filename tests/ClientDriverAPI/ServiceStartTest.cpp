// The exported class against the real simulated service: started by Connect
// from the current directory, linked, terminated; no descriptor leaks.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <chrono>
#include <thread>

#include "Network/Connection.h"
#include "Platform/Platform.h"
#include "ScratchDirectory.h"

namespace {

constexpr std::uint16_t ServicePort = 8889;

// True once nobody listens on the port any more.
bool ServiceGone(std::chrono::milliseconds patience) {
    // A refused connection ends the wait at once; a successful one means that something still
    // listens, so it is closed and tried again after 50 ms until the patience runs out.
    const auto until = std::chrono::steady_clock::now() + patience;
    Network::SetErrorHandler(nullptr);
    while (std::chrono::steady_clock::now() < until) {
        Network::Connection* probe = Network::Connection::Connect("127.0.0.1", ServicePort);
        if (probe == nullptr) return true;
        Network::Delete(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class ServiceStartTest : public ::testing::Test {
protected:
    // Has to happen before Connect, which looks for the program in the current directory.
    void SetUp() override { scratch.AddDriverService(); }
    TestSupport::ScratchDirectory scratch;
};

TEST_F(ServiceStartTest, ConnectStartsTheServiceAndTerminateEndsIt) {
    // With a listener already there, Connect would link to it and the start would go untested.
    ASSERT_TRUE(ServiceGone(std::chrono::milliseconds(100))) << "something already listens on 8889";
    {
        OstrilanRemoteDriver driver;
        ASSERT_TRUE(driver.Connect());
        OstrilanRemoteDriver second;  // finds the service listening: no second start
        unsigned char address[4] = {127, 0, 0, 1};
        EXPECT_TRUE(second.NetConnect(address));
        driver.Terminate();
    }
    EXPECT_TRUE(ServiceGone(std::chrono::seconds(5)));
}

TEST_F(ServiceStartTest, RepeatedConnectsLeakNoDescriptor) {
    OstrilanRemoteDriver starter;
    ASSERT_TRUE(starter.Connect());
    // Counted with the starter linked, and compared while it still is, so its own descriptors
    // cancel out. One leaked per cycle would show as 1000.
    const std::size_t before = Platform::CountOpenHandles();
    for (int i = 0; i < 1000; ++i) {
        OstrilanRemoteDriver driver;
        ASSERT_TRUE(driver.Connect()) << "cycle " << i;
        // Ten of the cycles, 0 to 900, connect twice, so a replaced link that stayed open would
        // also raise the count.
        if (i % 100 == 0) {
            EXPECT_TRUE(driver.Connect()) << "a second Connect on one object";
        }
    }
    EXPECT_EQ(Platform::CountOpenHandles(), before);
    starter.Terminate();
    EXPECT_TRUE(ServiceGone(std::chrono::seconds(5)));
}

}  // namespace
