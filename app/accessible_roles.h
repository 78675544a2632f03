#pragma once

namespace vimbrel {

// Gives the window's own kinds of widget their roles for screen readers: the
// main window a window's, a toolbar a tool bar's, a picture pane an image's,
// which also says what it shows and how large. Qt would see them all as
// plain containers. Installs once; later calls do nothing.
void installAccessibleRoles();

}  // namespace vimbrel
