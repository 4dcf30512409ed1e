// OstrilanDriver.exe: a simulated driver service, so that applications can be
// written and tested without the instrument. Started without arguments (as the
// library starts it) it listens on 127.0.0.1 port 8889.
#include <CLI/CLI.hpp>

#include "DriverService.h"

int main(int argc, char** argv) {
    DriverSimulation::ServiceOptions options;
    CLI::App app{"Simulated driver service for OstrilanDriverAPI applications"};
    app.add_option("--port", options.port, "TCP port to listen on (0: the system picks one)")
        ->default_val(options.port);
    CLI11_PARSE(app, argc, argv);

    DriverSimulation::DriverService service(options);
    return service.Run() ? 0 : 1;
}
