// The public header compiles as C++98 (no static_assert there: the layout checks take
// the array-size form) with every warning on: this file is built, never run.
#include "tavorne/tavorne.h"

int tavorneHeaderCxx98ResultSize() { return static_cast<int>(sizeof(PeekResult)); }

// The three declarations as a C++98 host takes their addresses (external linkage, so
// that no compiler calls them unused).
extern int32_t (TAV_CALL* const tavorneOpen)(const char*);
extern int32_t (TAV_CALL* const tavornePeek)(int32_t, int32_t, PeekResult*, void*);
extern int32_t (TAV_CALL* const tavorneClose)();
int32_t (TAV_CALL* const tavorneOpen)(const char*) = &TavOpen;
int32_t (TAV_CALL* const tavornePeek)(int32_t, int32_t, PeekResult*, void*) = &TavPeek;
int32_t (TAV_CALL* const tavorneClose)() = &TavClose;
