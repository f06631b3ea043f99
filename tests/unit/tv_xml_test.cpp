// XML element helpers over the element tree: parents, child lists, copies
// of attributes and of whole trees, binary contents.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "xmlextras.h"

namespace {

// Hands the tree to the caller, who frees it through its root. EXPECT is used because ASSERT can't
// leave a function that returns a value.
scew_element *Parse(const char *text)
{
    char *error = nullptr;
    scew_element *root = scew_parse_memory(text, strlen(text), &error);
    // The message is streamed only when the check fails, and then the pointer is not null.
    EXPECT_EQ(error, nullptr) << error;
    free(error);
    return root;
}

// The string is built with the length the printer reports, and the printer's buffer is released
// here.
std::string Print(const scew_element *e)
{
    size_t n;
    char *text = scew_element_print(e, &n);
    std::string out(text, n);
    free(text);
    return out;
}

// The root has three children: one with an attribute and text, one with a child of its own, and an
// empty one.
const char kDoc[] = "<run a=\"1\"><x k=\"v\">one</x><y><z deep=\"yes\">two</z></y><w/></run>";

TEST(TvXml, ListAllGivesTheChildrenInOrder)
{
    scew_element *root = Parse(kDoc);
    // A start value that fits no result shows that the call sets the count itself; the 7 below
    // serves the same end for the childless element.
    unsigned int count = 99;
    scew_element **list = scew_element_list_all(root, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(scew_element_name(list[0]), "x");
    EXPECT_STREQ(scew_element_name(list[1]), "y");
    EXPECT_STREQ(scew_element_name(list[2]), "w");
    EXPECT_EQ(scew_element_parent(list[1]), root);
    EXPECT_EQ(scew_element_parent(root), nullptr);
    unsigned int none = 7;
    EXPECT_EQ(scew_element_list_all(list[2], &none), nullptr);
    EXPECT_EQ(none, 0u);
    // Only the array belongs to the caller. The elements in it stay part of the tree and go with
    // the root.
    free(list);
    scew_element_free(root);
}

TEST(TvXml, CopyAttrCountsFailuresAndSkipsItself)
{
    scew_element *root = Parse(kDoc);
    // Source and target are the same here, which must neither fail nor add a second copy of the
    // attribute.
    EXPECT_EQ(scew_element_copy_attr(root, root), 0);
    EXPECT_EQ(scew_attribute_count(root), 1u);
    scew_element *target = scew_element_create("t");
    EXPECT_EQ(scew_element_copy_attr(root, target), 0);
    EXPECT_STREQ(scew_attribute_value(scew_attribute_by_name(target, "a")), "1");
    // The result is the number of attributes that could not be copied, and a null target counts as
    // none.
    EXPECT_EQ(scew_element_copy_attr(target, nullptr), 0);
    scew_element *bare = scew_element_create("b");
    EXPECT_EQ(scew_element_copy_attr(bare, target), 0);
    scew_element_free(bare);
    scew_element_free(target);
    scew_element_free(root);
}

TEST(TvXml, DeepCopyReproducesTheTree)
{
    scew_element *root = Parse(kDoc);
    scew_element *copy = scew_element_copy(root);
    EXPECT_EQ(scew_element_parent(copy), nullptr);
    // Comparing the printed trees covers names, attributes, texts and order in one step.
    EXPECT_EQ(Print(copy), Print(root));
    // Null asks for the first child, so the inner call gives x and the outer one y.
    scew_element *y = scew_element_next(root, scew_element_next(root, nullptr));
    scew_element *yCopy = scew_element_copy(y);
    // The copy of an inner element is a root of its own, cut off from the parent of its source,
    // and has to be freed separately.
    EXPECT_EQ(scew_element_parent(yCopy), nullptr);
    EXPECT_STREQ(scew_element_contents(scew_element_next(yCopy, nullptr)), "two");
    scew_element_free(yCopy);
    scew_element_free(copy);
    scew_element_free(root);
}

TEST(TvXml, BinaryContentsKeepTheirBytesAndEndInANul)
{
    scew_element *e = scew_element_create("data");
    unsigned int n = 4;
    const char bytes[4] = {'a', '\0', 'b', 'c'};
    const char *contents = scew_element_set_contents_binary(e, bytes, &n);
    // memcmp is needed because a string comparison would stop at the NUL in second place.
    EXPECT_EQ(memcmp(contents, bytes, 4), 0);
    EXPECT_EQ(contents[4], '\0');
    unsigned int zero = 0;
    // With a length of zero, null bytes are allowed, and the call returns the same contents
    // pointer as before.
    EXPECT_EQ(scew_element_set_contents_binary(e, nullptr, &zero), contents);
    scew_element_free(e);
}

// Found by fuzzing: the indentation of children became part of the text of
// an element with mixed content when the printed document was read back.
TEST(TvXml, PrintedMixedContentReadsBackUnchanged)
{
    // The carriage return is written as a reference because XML's line-end rule turns a raw one
    // into a newline on reading.
    scew_element *root = Parse("<run a=\"1&amp;2\"><in><s>x&lt;y</s></in>text<b/>tail&#13;</run>");
    std::string printed = Print(root);
    scew_element *again = Parse(printed.c_str());
    EXPECT_EQ(Print(again), printed);
    // The text before and after the empty element is joined, without any of the printer's
    // indentation.
    EXPECT_STREQ(scew_element_contents(again), "texttail\r");
    scew_element_free(again);
    scew_element_free(root);
}

// Found by fuzzing: blank text of an element that later got children was
// printed, and read back as layout, not as text.
TEST(TvXml, BlankTextBesideChildrenIsLayout)
{
    scew_element *root = Parse("<?pi x?>\n<run> </run>");
    // As long as the element has no children, its single blank is kept as text.
    EXPECT_STREQ(scew_element_contents(root), " ");
    scew_element_add_elem(root, scew_element_create("child"));
    std::string printed = Print(root);
    // With a child present the blank is gone from the output, and only the printer's own line
    // breaks and indentation surround the child.
    EXPECT_EQ(printed, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<run>\n  <child/>\n</run>\n");
    scew_element *again = Parse(printed.c_str());
    EXPECT_EQ(Print(again), printed);
    scew_element_free(again);
    scew_element_free(root);
}

TEST(TvXml, ReaderRefusesBrokenAndTooDeepDocuments)
{
    std::string deep;
    for (int i = 0; i < 1000; i++) {
        deep += "<a>";
    }
    // Each refusal gives both a null root and a message, which the caller has to free.
    for (const std::string &text : {std::string("<a><b></a>"), std::string(""), std::string("<a>"), deep}) {
        char *error = nullptr;
        EXPECT_EQ(scew_parse_memory(text.data(), text.size(), &error), nullptr);
        EXPECT_NE(error, nullptr);
        free(error);
    }
}

TEST(TvXmlDeathTest, NullArgumentsAreAssertions)
{
    EXPECT_DEATH(scew_element_parent(nullptr), "element != nullptr");
    unsigned int n = 1;
    scew_element *e = scew_element_create("e");
    // A length of 1 promises a byte that null can't supply. The assertion ends only the child
    // process, so the element still has to be freed here.
    EXPECT_DEATH(scew_element_set_contents_binary(e, nullptr, &n), "bytes != nullptr");
    scew_element_free(e);
}

} // namespace
