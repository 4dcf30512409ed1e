// Links to the driver service (starting "OstrilanDriver.exe" from the current
// directory when nobody answers on 127.0.0.1:8889), then asks it to end.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <cstdio>

int main() {
    OstrilanRemoteDriver driver;
    if (!driver.Connect()) {
        std::fprintf(stderr, "remote_session: the driver service did not accept the link\n");
        return 1;
    }
    std::puts("linked to the driver service");
    driver.Terminate();
    std::puts("asked the driver service to end");
    return 0;
}
