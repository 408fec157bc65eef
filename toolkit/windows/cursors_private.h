// The cursor table's routines that only the window layer's start-up
// (gui.cpp) uses.
#pragma once

// Empties every cursor slot the layer does not own. Owned cursors stay
// where their owners' slot numbers find them.
void GRCursorTableClear();
// Fills the built-in slots (destroying an owned cursor in a built-in slot
// whose cursor loads) and sets the shown and remembered slots to 0.
void GRCursorTableFill();
