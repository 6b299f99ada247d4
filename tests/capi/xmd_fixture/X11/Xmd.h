/* Stand-in for X11's <X11/Xmd.h> where it is not installed (the Windows
 * cross build): only what clashes with a settings header, declared the way
 * X11 declares it. */
#ifndef XMD_H
#define XMD_H 1
typedef unsigned char CARD8;
typedef CARD8 BYTE;
typedef CARD8 BOOL;
#endif
