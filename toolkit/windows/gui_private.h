// What the window layer's start-up (gui.cpp) and its cursor table
// (cursors.cpp) share and nobody else uses.
#pragma once

// Empties every cursor slot. The cursors the slots held are not destroyed.
void GRCursorTableClear();
// Fills the built-in slots and sets the shown and remembered slots to 0.
void GRCursorTableFill();
