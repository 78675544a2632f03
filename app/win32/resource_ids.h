#pragma once
// Identifiers of vimbrel.rc's resources, shared by the resource file and the code.

// The program's icon: the lowest identifier, so that Explorer shows it for the file.
#define VIMBREL_ICON 1
