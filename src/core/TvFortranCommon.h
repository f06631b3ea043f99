/* TvFortranCommon.h --
 *
 * Conversions between Fortran's blank-padded character strings and
 * NUL-terminated strings.
 */

#ifndef TV_FORTRAN_COMMON_H
#define TV_FORTRAN_COMMON_H

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* A new calloc'd copy of the first LEN characters without trailing blanks;
 * NULL for a NULL text or LEN < 1.  Release with free. */
char *null_terminate(const char *inStr, int len);

/* Copies INBUFF into the RETTEXTLEN characters of RETTEXT, blank-padded or
 * truncated, without a terminator. */
void fortranify(const char *inBuff, char *retText, int retTextLen);

#ifdef __cplusplus
}
/* The same trimming as null_terminate, as a standard string. */
std::string null_terminate_str(const char *inStr, int len);
#endif

#endif
