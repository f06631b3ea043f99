/*
 * kezGrLine2.h --
 *
 *	What the line element unit offers beyond its class tables: the
 *	checker and formatter of value-label formats, for the fuzz target
 *	that feeds them arbitrary text.
 */

#ifndef KEZ_GR_LINE2_H
#define KEZ_GR_LINE2_H

#include <stddef.h>

namespace kezline {

/* The most bytes one formatted value of a label holds. */
constexpr int VALUE_LABEL_MAX = 26;

/* Whether FORMAT is one floating-point conversion (flags, a width and a
 * precision of at most three digits each) among literal text, "%%"
 * included. */
bool IsValueFormat(const char *format);

/* VALUE formatted with FORMAT (NULL: "%g") into BUF, at most
 * VALUE_LABEL_MAX bytes and never more than SIZE - 1; an empty text when
 * FORMAT is not a value format. */
void FormatValue(const char *format, double value, char *buf, size_t size);

}  // namespace kezline

#endif /* KEZ_GR_LINE2_H */
