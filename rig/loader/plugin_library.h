// Loads the plug-in the way the host runtime does: by path, resolving every entry point by
// its exported name.
#ifndef TESMORA_PLUGIN_LIBRARY_H
#define TESMORA_PLUGIN_LIBRARY_H

#include "tesmora_slave.h"

#include <string>

// The fifteen entry points, typed from the plug-in's own declarations.
struct PluginEntryPoints {
    decltype(&DataCom) dataCom;
    decltype(&ComCommunication) comCommunication;
    decltype(&FlashLocalRegister) flashLocalRegister;
    decltype(&SetComInfo) setComInfo;
    decltype(&RegistCallBackFuncIntf) registCallBackFuncIntf;
    decltype(&ReCreatReadVarList) reCreatReadVarList;
    decltype(&AddListReadVar) addListReadVar;
    decltype(&AddListWriteVar) addListWriteVar;
    decltype(&AddListOnceReadVar) addListOnceReadVar;
    decltype(&GetRegisterData) getRegisterData;
    decltype(&SetRegisterData) setRegisterData;
    decltype(&QueryFinishFlag) queryFinishFlag;
    decltype(&PLCAddressChangeIntef) plcAddressChangeIntef;
    // Tesmora_Slave::Tesmora_Slave(), complete-object and base-object symbols: cdecl, with
    // the storage address as the only stack argument.
    void (*constructCompleteObject)(void *storage);
    void (*constructBaseObject)(void *storage);
};

class PluginLibrary
{
public:
    PluginLibrary() : handle(0), entryPoints() {}
    ~PluginLibrary() { unload(); }
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads the library and resolves all entry points. On failure the library is not kept
    // loaded and `error` names what went wrong (a missing entry point by its name).
    bool load(const std::string &path, std::string &error);
    // Unloads the library, which destroys its instance; a no-op when nothing is loaded.
    void unload();

    const PluginEntryPoints &api() const { return entryPoints; }

private:
    void *handle;
    PluginEntryPoints entryPoints;
};

#endif
