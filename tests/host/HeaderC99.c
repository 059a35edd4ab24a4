/* The public header compiles as C99 (no _Static_assert there) with every warning on:
 * this file is built, never run. */
#include "tavorne/tavorne.h"

int tavorne_header_c99_result_size(void) { return (int)sizeof(PeekResult); }
