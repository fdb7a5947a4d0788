#include "instance.h"

// Static storage is zero-filled before construction, so `comInfo` and the words of `result`
// start at 0 although the constructor leaves them alone. The run-time support constructs the
// instance at load, after its own start-up, and destroys it at unload.
Tesmora_Slave slaveInstance;

Tesmora_Slave::Tesmora_Slave() : readVarList(), writeVarList(), onceReadVarList(), replyQueue()
{
    // `result` is default-initialised, not value-initialised: its words keep what the storage
    // held. A constructed instance never starts with a queued reply.
    replyQueue.clear();
}

#if defined(_WIN32)
#include <windows.h>

// Construction and destruction ride on the run-time support's own attach and detach
// handling, which runs before and after this; the notifications themselves do nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
