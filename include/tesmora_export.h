// Visibility and calling-convention markers for the plug-in boundary.
#ifndef TESMORA_EXPORT_H
#define TESMORA_EXPORT_H

// Everything is hidden unless marked for the boundary; the host only sees TESMORA_API.
#if defined(_WIN32)
#if defined(TESMORA_BUILDING_PLUGIN)
#define TESMORA_API __declspec(dllexport)
#else
#define TESMORA_API __declspec(dllimport)
#endif
#else
#define TESMORA_API __attribute__((visibility("default")))
#endif

// The host calls every entry point cdecl: arguments on the stack, removed by the caller.
// On 32-bit Windows a member function would otherwise take `this` in ECX (thiscall), so the
// exported constructor needs the convention spelled out; elsewhere cdecl is the default.
#if defined(__i386__) && defined(_WIN32)
#define TESMORA_CDECL __attribute__((cdecl))
#else
#define TESMORA_CDECL
#endif

#endif
