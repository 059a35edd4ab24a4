// The C consumer compiled as C++: the public header serves both languages.
#include "consumer.c"
