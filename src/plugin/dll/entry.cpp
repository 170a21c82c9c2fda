// The DLL's entry point. The plug-in keeps no state that needs setting up or
// tearing down, so loading and unloading run nothing of its own; there is no C
// runtime behind it to initialise either.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
