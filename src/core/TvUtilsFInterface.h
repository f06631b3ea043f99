/* TvUtilsFInterface.h --
 *
 * Progress reporting callable from Fortran, under each of the usual
 * name-mangling conventions.
 */

#ifndef TV_UTILS_F_INTERFACE_H
#define TV_UTILS_F_INTERFACE_H

#ifdef __cplusplus
extern "C" {
#endif

int tv_utils_progress(int *percent, char *text, int text_len);
int TV_UTILS_PROGRESS(int *percent, char *text, int text_len);
int tv_utils_progress_(int *percent, char *text, int text_len);
int tv_utils_progress__(int *percent, char *text, int text_len);

#ifdef __cplusplus
}
#endif

#endif
