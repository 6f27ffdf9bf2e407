#pragma once

class QApplication;

// The application-wide look, settled before any widget exists: the Fusion style (replacing any
// style given on the command line) and style.qss from the resource directory when present.
void apply_look(QApplication &app);

// Before the application object exists, or they have no effect: usable at 150-200 %, drawn at
// the display's own factor (125 % and 150 % too, not rounded to whole numbers).
void enable_high_dpi();

// Before the application object exists: no OpenGL is loaded for the window, which does not use
// it, unless the environment asks for it.
void leave_opengl_unloaded();
