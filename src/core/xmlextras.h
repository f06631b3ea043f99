/* xmlextras.h --
 *
 * Element operations beyond the XML element tree's own: the parent, all
 * children as an array, copying attributes and whole elements, and binary
 * contents.
 */

#ifndef TV_XMLEXTRAS_H
#define TV_XMLEXTRAS_H

#include "scew.h"

#ifdef __cplusplus
extern "C" {
#endif

scew_element *scew_element_parent(const scew_element *element);
/* A new malloc'd array of the children in document order; NULL with
 * *count 0 when there are none.  The caller frees the array only. */
scew_element **scew_element_list_all(const scew_element *parent, unsigned int *count);
int scew_element_copy_attr(const scew_element *fromElement, scew_element *toElement);
scew_element *scew_element_copy(const scew_element *element);
const char *scew_element_set_contents_binary(scew_element *element, const char *bytes, unsigned int *nbytes);

#ifdef __cplusplus
}
#endif

#endif
