// TvUtils.cpp --
//
// The progress line.  It is flushed at once: the process reading it shows
// progress while the tool works, not when its buffer fills.

#include "TvUtils.h"

#include <cstdio>

extern "C" int progress(int percent, const char *text)
{
    if (text != nullptr) {
        printf("=TALVENOR-PROGRESS=>%d %s\n", percent, text);
    } else {
        printf("=TALVENOR-PROGRESS=>%d\n", percent);
    }
    fflush(stdout);
    return 0;
}
