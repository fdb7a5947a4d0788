#include "loader/plugin_library.h"

#include <cstring>

#if defined(_WIN32)
#include "loader/native_path.h"
#include "loader/windows_error.h"

#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The exported names, in the order of PluginEntryPoints.
const char *const pluginEntryPointNames[15] = {
    "DataCom",
    "ComCommunication",
    "FlashLocalRegister",
    "SetComInfo",
    "RegistCallBackFuncIntf",
    "ReCreatReadVarList",
    "AddListReadVar",
    "AddListWriteVar",
    "AddListOnceReadVar",
    "GetRegisterData",
    "SetRegisterData",
    "QueryFinishFlag",
    "PLCAddressChangeIntef",
    "_ZN13Tesmora_SlaveC1Ev",
    "_ZN13Tesmora_SlaveC2Ev",
};

static_assert(sizeof(PluginEntryPoints) == sizeof(pluginEntryPointNames),
              "one name for every entry point");

#if defined(_WIN32)
void *openLibrary(const std::string &path, std::string &error)
{
    HMODULE module = LoadLibraryW(nativePath(path).c_str());
    if (!module)
        error = "cannot load " + path + ": " + lastWindowsError();
    return reinterpret_cast<void *>(module);
}
void closeLibrary(void *handle)
{
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
}
void *findSymbol(void *handle, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
#else
void *openLibrary(const std::string &path, std::string &error)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        error = dlerror();
    return handle;
}
void closeLibrary(void *handle)
{
    dlclose(handle);
}
void *findSymbol(void *handle, const char *name)
{
    return dlsym(handle, name);
}
#endif

} // namespace

bool PluginLibrary::load(const std::string &path, std::string &error)
{
    unload();
    void *library = openLibrary(path, error);
    if (!library)
        return false;

    // PluginEntryPoints is a run of function pointers in the order of the names.
    char *slots = reinterpret_cast<char *>(&entryPoints);
    for (std::size_t i = 0; i < 15; ++i) {
        void *symbol = findSymbol(library, pluginEntryPointNames[i]);
        if (!symbol) {
            error = path + " does not export the entry point " + pluginEntryPointNames[i];
            closeLibrary(library);
            entryPoints = PluginEntryPoints();
            return false;
        }
        std::memcpy(slots + i * sizeof(symbol), &symbol, sizeof(symbol));
    }
    handle = library;
    return true;
}

void PluginLibrary::unload()
{
    if (!handle)
        return;
    closeLibrary(handle);
    handle = 0;
    entryPoints = PluginEntryPoints();
}
