// The same check as header_c.c, compiled as C++.
#include "header_c.c"
