// Windows error codes as the system words them, with the code.
#ifndef TESMORA_WINDOWS_ERROR_H
#define TESMORA_WINDOWS_ERROR_H

#include <string>

// The calling thread's last error: "%1 is not a valid Win32 application (error 193)", or the
// code alone when the system has no text for it.
std::string lastWindowsError();

#endif
