/// @file
/// The export macro of the OstrilanDriverAPI library, which every public
/// header includes.
///
/// OSTRILAN_DRIVER_API_BUILDING is defined while the library itself (or its
/// static core, linked into the tests) is compiled; an application sees the
/// "using" side: dllimport on Windows, default visibility elsewhere.
#pragma once

/// @def OSTRILAN_API
/// Marks a function or class that the shared library exports: on Windows
/// `__declspec(dllexport)` while the library is built and
/// `__declspec(dllimport)` in an application, elsewhere default visibility.
/// An application never defines it.

#if defined(_WIN32)
#if defined(OSTRILAN_DRIVER_API_BUILDING)
#define OSTRILAN_API __declspec(dllexport)
#else
#define OSTRILAN_API __declspec(dllimport)
#endif
#else
#define OSTRILAN_API __attribute__((visibility("default")))
#endif
