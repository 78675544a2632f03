/*
 * Entry point: passes the show command to runApplication and returns its result.
 */
#include <windows.h>

#include "app/win32/startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) { return vimbrel::runApplication(showCommand); }
