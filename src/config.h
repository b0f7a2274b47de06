// The configuration reader's parsing step on its own: the five fields from any stream, checked.
#pragma once

#include <istream>

namespace pemra {

// Reads the five fields from cfgfile into port, speed, parity, bits and stopbits as ReadConfig
// does and checks them. nullptr when they are good, else the message with which ReadConfig
// ends the program (exit status 1).
const char* ParseConfig(std::istream& cfgfile);

} // namespace pemra
