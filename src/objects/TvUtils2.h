/* TvUtils2.h --
 *
 * The framework core objects' way to stop the process: a failed assertion
 * or a panic message on standard error, then abort.
 */

#ifndef TV_UTILS2_H
#define TV_UTILS2_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "line L of FILE: Assert "EXPR" failed" to standard error and
 * aborts the process. */
void Tv_Assert(const char *testExpr, const char *fileName, int lineNumber)
    __attribute__((noreturn));

/* Writes the formatted message and a newline to standard error and aborts
 * the process. */
void Tv_Panic(const char *format, ...)
    __attribute__((noreturn, format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

/* Stops the process when EX is false, naming the expression and the place. */
#define TV_ASSERT(ex) ((ex) ? (void)0 : Tv_Assert(#ex, __FILE__, __LINE__))

#endif
