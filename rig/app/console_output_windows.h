// Windows: the rig's messages are UTF-8, and a console shows them as such without its code
// page being changed. Files and pipes take the UTF-8 bytes as they are.
#ifndef TESMORA_CONSOLE_OUTPUT_WINDOWS_H
#define TESMORA_CONSOLE_OUTPUT_WINDOWS_H

// For stdout and stderr where each is a console: what the C library writes to it goes through
// a pipe of the process's own to a thread that shows it with WriteConsoleW, till exit.
void showUtf8OnConsoles();

#endif
