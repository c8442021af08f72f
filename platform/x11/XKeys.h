#pragma once

// The virtual keys of X key symbols and pointer buttons, for the mirror's input.

namespace sim
{

// The virtual key of a key symbol; 0 for one the program has none for.
int VirtualKeyOf(unsigned long keysym);
// The virtual key of a pointer button (1 left, 2 middle, 3 right); 0 for the others (the wheel).
int ButtonKey(unsigned int button);

} // namespace sim
