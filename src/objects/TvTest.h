/* TvTest.h --
 *
 * Helpers of the framework's check programs: value comparisons that report
 * a mismatch on standard output, and a whole-file reader.
 */

#ifndef TV_TEST_H
#define TV_TEST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int testStringVal(const char *testname, const char *desc, const char *expected, const char *received);
int testDoubleVal(const char *testname, const char *desc, double expected, double received);

#ifdef __cplusplus
}
/* The file's size, with *buf a new[] buffer of its bytes and a NUL; 0 on
 * failure with a message on standard error.  Release with delete[]. */
size_t readFile(const char *filePath, char **buf);
#endif

#endif
