/* scew.h --
 *
 * A small XML element tree over expat: elements with a name, contents,
 * attributes and children, a reader of a whole document and a writer.
 * Strings are malloc'd copies owned by the tree.
 */

#ifndef TV_SCEW_H
#define TV_SCEW_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    scew_error_none = 0,
    scew_error_no_memory = 1,
    scew_error_null_argument = 2,
    scew_error_io = 3,
    scew_error_expat = 4
} scew_error;

typedef struct scew_element scew_element;
typedef struct scew_attribute scew_attribute;

struct scew_attribute {
    char *name;
    char *value;
    scew_attribute *prev;
    scew_attribute *next;
    scew_element *parent;
};

struct scew_element {
    char *name;
    char *contents;                 /* NULL when the element has none */
    scew_element *parent;
    scew_element *child;            /* first child */
    scew_element *last_child;
    scew_element *left;             /* previous sibling */
    scew_element *right;            /* next sibling */
    unsigned int n_children;
    scew_attribute *first_attribute;
    scew_attribute *last_attribute;
    unsigned int n_attributes;
};

void set_last_error(scew_error code);
scew_error scew_error_code(void);
const char *scew_error_string(scew_error code);

scew_element *scew_element_create(const char *name);
void scew_element_free(scew_element *element);
const char *scew_element_name(const scew_element *element);
const char *scew_element_set_name(scew_element *element, const char *name);
const char *scew_element_contents(const scew_element *element);
const char *scew_element_set_contents(scew_element *element, const char *data);
void scew_element_free_contents(scew_element *element);
unsigned int scew_element_count(const scew_element *element);
scew_element *scew_element_next(const scew_element *parent, const scew_element *element);
scew_element *scew_element_add_elem(scew_element *parent, scew_element *element);

scew_attribute *scew_element_add_attr_pair(scew_element *element, const char *name, const char *value);
unsigned int scew_attribute_count(const scew_element *element);
scew_attribute *scew_attribute_next(const scew_element *element, const scew_attribute *attribute);
scew_attribute *scew_attribute_by_name(const scew_element *element, const char *name);
const char *scew_attribute_name(const scew_attribute *attribute);
const char *scew_attribute_value(const scew_attribute *attribute);

/* Reads a whole document; NULL with a malloc'd message in *errorPtr. */
scew_element *scew_parse_memory(const char *bytes, size_t nbytes, char **errorPtr);

/* The element's tree as XML text, malloc'd, with its length in *lengthPtr. */
char *scew_element_print(const scew_element *element, size_t *lengthPtr);

#ifdef __cplusplus
}
#endif

#endif
