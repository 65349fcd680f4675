#pragma once
// The archetype of the printf format attribute: the formatting functions here take the C99
// conversions (%zu, %lld). MinGW's plain "printf" archetype means the old Microsoft
// runtime's, which lacks them; its C99 printf, which the program links, is "gnu_printf".
#ifdef __MINGW32__
#define VX_PRINTF gnu_printf
#else
#define VX_PRINTF printf
#endif
