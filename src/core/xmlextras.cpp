// xmlextras.cpp --
//
// Element helpers over the XML element tree.  The parent and the contents
// are read and written through the element record's fields.  Running out
// of memory in a deep copy or in binary contents stops the process: the
// callers have no way to report it.

#include "xmlextras.h"

// The assertions stay in every build: they stop a caller's NULL before it
// is read through.
#undef NDEBUG
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "TvUtils2.h"

namespace {

const char kUnitName[] = "xmlextras.cpp";

} // namespace

extern "C" scew_element *scew_element_parent(const scew_element *element)
{
    assert(element != nullptr);
    return element->parent;
}

extern "C" scew_element **scew_element_list_all(const scew_element *parent, unsigned int *count)
{
    assert(parent != nullptr);
    assert(count != nullptr);
    scew_element **list = nullptr;
    unsigned int n = 0;
    unsigned int capacity = 0;
    for (scew_element *child = scew_element_next(parent, nullptr); child != nullptr;
         child = scew_element_next(parent, child)) {
        if (n == capacity) {
            // 0, 2, 6, 14, 30, ...: twice the old capacity and two more.
            unsigned int grown = capacity * 2 + 2;
            void *memory = (grown < capacity) ? nullptr : realloc(list, sizeof(scew_element *) * grown);
            if (memory == nullptr) {
                free(list);
                set_last_error(scew_error_no_memory);
                return nullptr;
            }
            list = static_cast<scew_element **>(memory);
            capacity = grown;
        }
        list[n++] = child;
    }
    *count = n;
    return list;
}

extern "C" int scew_element_copy_attr(const scew_element *fromElement, scew_element *toElement)
{
    if (fromElement == nullptr || toElement == nullptr || fromElement == toElement) {
        return 0;
    }
    int total = static_cast<int>(scew_attribute_count(fromElement));
    if (total <= 0) {
        return total;
    }
    int failed = 0;
    for (scew_attribute *a = scew_attribute_next(fromElement, nullptr); a != nullptr;
         a = scew_attribute_next(fromElement, a)) {
        if (scew_element_add_attr_pair(toElement, scew_attribute_name(a), scew_attribute_value(a)) == nullptr) {
            failed++;
        }
    }
    return failed;
}

extern "C" scew_element *scew_element_copy(const scew_element *element)
{
    scew_element *copy = scew_element_create(scew_element_name(element));
    if (copy == nullptr || scew_element_set_name(copy, scew_element_name(element)) == nullptr) {
        Tv_Assert("copy", kUnitName, __LINE__);
    }
    if (element->contents != nullptr && scew_element_set_contents(copy, element->contents) == nullptr) {
        Tv_Assert("contents", kUnitName, __LINE__);
    }
    scew_element_copy_attr(element, copy);
    for (scew_element *child = scew_element_next(element, nullptr); child != nullptr;
         child = scew_element_next(element, child)) {
        scew_element_add_elem(copy, scew_element_copy(child));
    }
    return copy;
}

// The buffer holds one byte more than the contents, a NUL, so the contents
// read as a string even when the bytes hold NULs of their own.
extern "C" const char *scew_element_set_contents_binary(scew_element *element, const char *bytes, unsigned int *nbytes)
{
    assert(element != nullptr);
    assert(nbytes != nullptr);
    if (*nbytes == 0) {
        return element->contents;
    }
    assert(bytes != nullptr);
    char *contents = static_cast<char *>(calloc(static_cast<size_t>(*nbytes) + 1, 1));
    if (contents == nullptr) {
        Tv_Assert("contents", kUnitName, __LINE__);
    }
    memcpy(contents, bytes, *nbytes);
    free(element->contents);
    element->contents = contents;
    return contents;
}
