// An application built against the installed package: it includes the one
// public header and calls the exported class and hooks.
#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <cstdio>

int main() {
    Network::SetErrorHandler(nullptr);
    OstrilanRemoteDriver driver;
    driver.Terminate();  // unlinked: sends nothing
    OstrilanRemoteDriver copy;
    copy = driver;
    std::puts("package application ran");
    return 0;
}
