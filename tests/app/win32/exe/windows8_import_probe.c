/* A program that imports a function new in Windows 8, which the Windows 7 floor
   check must refuse. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <windows.h>

int main(void) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (int)(now.dwLowDateTime & 1);
}
