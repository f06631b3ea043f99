/* TvUtils.h --
 *
 * Progress lines of a tool run under the framework.
 */

#ifndef TV_UTILS_H
#define TV_UTILS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "=TALVENOR-PROGRESS=>PERCENT[ TEXT]\n" on standard output and
 * flushes it; always 0. */
int progress(int percent, const char *text);

#ifdef __cplusplus
}
#endif

#endif
