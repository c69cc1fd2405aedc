// The 16 programs a new plug-in object starts with.
#pragma once

class APlugin;

// Writes the factory programs' values and names into the plug-in's programs, making each of
// the first 15 current as it is written. The constructor calls it once, after zeroing the
// programs and before making program 0 current.
void InitFactoryBank(APlugin& plugin);
