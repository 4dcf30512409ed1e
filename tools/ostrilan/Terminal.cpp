#include "Terminal.h"

// The one operating-system call of the client: isatty is the C runtime's on
// Windows too (mingw-w64's unistd.h declares it over _isatty), so no
// platform branch is needed. Windows counts the NUL device as a character
// device, so `2>NUL` draws the progress there too, which nobody sees.
#include <unistd.h>

#include <cstdio>

namespace OstrilanCli {

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

}  // namespace OstrilanCli
