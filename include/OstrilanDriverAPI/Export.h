// Export macro of the OstrilanDriverAPI library.
//
// OSTRILAN_DRIVER_API_BUILDING is defined while the library itself (or its
// static core, linked into the tests) is compiled; an application sees the
// "using" side: dllimport on Windows, default visibility elsewhere.
#pragma once

#if defined(_WIN32)
#if defined(OSTRILAN_DRIVER_API_BUILDING)
#define OSTRILAN_API __declspec(dllexport)
#else
#define OSTRILAN_API __declspec(dllimport)
#endif
#else
#define OSTRILAN_API __attribute__((visibility("default")))
#endif
