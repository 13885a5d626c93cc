#pragma once
// What the toolkit is told before the application object exists.

// The program draws nothing with OpenGL, yet under X11 Qt loads its GL
// integration (and with it Mesa and LLVM) for every window unless told not
// to. Sets QT_XCB_GL_INTEGRATION=none unless the user has set it.
void chooseToolkitIntegrations();
