// Whether standard error is a terminal, where ostrilan draws the progress of
// a long request.
#pragma once

namespace OstrilanCli {

/// True when the process's standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

}  // namespace OstrilanCli
