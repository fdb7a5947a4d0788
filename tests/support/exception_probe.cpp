// A DLL linked with the plug-in's MinGW run-time options (tesmora_link_mingw_runtime), for
// runtime_test: an exception thrown in it, or in Qt Core under it, must reach its handler here.
#include <QByteArray>

#include <new>
#include <stdexcept>

extern "C" __declspec(dllexport) int CatchOwnException()
{
    try {
        throw std::runtime_error("probe");
    } catch (const std::runtime_error &) {
        return 1;
    }
}

// Qt Core throws std::bad_alloc from its own code when it cannot allocate: here 2 GiB, more
// than a 32-bit process can have in one block. 0 means nothing was thrown.
extern "C" __declspec(dllexport) int CatchQtException()
{
    try {
        QByteArray bytes;
        bytes.resize(0x7ffffff0);
        return 0;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}
