// TvUtilsFInterface.cpp --
//
// Fortran bindings of progress.  The text arrives blank-padded with its
// length; a copy without the padding is what progress reports.

#include "TvUtilsFInterface.h"

#include <cstdlib>

#include "TvFortranCommon.h"
#include "TvUtils.h"

extern "C" int tv_utils_progress(int *percent, char *text, int text_len)
{
    char *copy = null_terminate(text, text_len);
    int result = progress(*percent, copy);
    free(copy);
    return result;
}

extern "C" int TV_UTILS_PROGRESS(int *percent, char *text, int text_len)
{
    return tv_utils_progress(percent, text, text_len);
}

extern "C" int tv_utils_progress_(int *percent, char *text, int text_len)
{
    return tv_utils_progress(percent, text, text_len);
}

extern "C" int tv_utils_progress__(int *percent, char *text, int text_len)
{
    return tv_utils_progress(percent, text, text_len);
}
