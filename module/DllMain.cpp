// SPDX-License-Identifier: MIT
// The DLL entry. The C runtime has constructed the static objects (the application object among
// them) before the attach notification arrives and destroys them after detach; the module has
// nothing else to do at load or unload, and refusing a notification would fail the host's load.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
