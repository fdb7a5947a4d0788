// Exceptions in a DLL linked the way the plug-in is, with Qt Core loaded: each reaches its
// handler in the DLL. On 32-bit MinGW (dwarf-2 unwinding) a second libgcc unwinder in the
// process, a static copy beside Qt Core's libgcc_s_dw2-1.dll, ends such a throw in terminate.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

typedef int (*Probe)();

TEST(MinGWRuntime, ExceptionsReachTheirHandlerInTheDll)
{
    HMODULE probe = LoadLibraryA(TESMORA_PROBE_PATH);
    ASSERT_NE(probe, nullptr) << TESMORA_PROBE_PATH;
    const char *const probes[] = {"CatchOwnException", "CatchQtException"};
    for (const char *name : probes) {
        const Probe run = reinterpret_cast<Probe>(GetProcAddress(probe, name));
        ASSERT_NE(run, nullptr) << name;
        EXPECT_EQ(run(), 1) << name;
    }
    FreeLibrary(probe);
}

} // namespace
