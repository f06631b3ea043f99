// scew.cpp --
//
// The element tree and its expat reader and writer.  Reading builds the
// tree from expat's callbacks without recursion; a depth limit keeps the
// recursive freeing, copying and printing of a tree within the stack.

#include "scew.h"

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds, edits, frees, reads and prints a tree of XML elements whose siblings and attributes are
// doubly linked lists. Reading runs expat over the bytes; its callbacks share one ParseState,
// which tracks the open element and collects its text until the end tag. Printing walks the tree
// recursively into one string. Adding and freeing both unlink an element from its old parent
// first, so links and child counts stay in step. The last error code is kept per thread, and the
// functions here do not reset it when they succeed.
thread_local scew_error lastError = scew_error_none;

// Documents nested deeper than this are refused.
constexpr int kMaxDepth = 256;

// A NULL text becomes an empty string, so a NULL result means only that memory ran out. The copy
// comes from malloc and is released with free.
char *CopyText(const char *text)
{
    char *copy = strdup(text == nullptr ? "" : text);
    if (copy == nullptr) {
        set_last_error(scew_error_no_memory);
    }
    return copy;
}

void FreeAttribute(scew_attribute *attribute)
{
    free(attribute->name);
    free(attribute->value);
    free(attribute);
}

// Unlinks ELEMENT from its parent's children.
void Detach(scew_element *element)
{
    // An element without a parent is in no sibling list, so there is nothing to unlink.
    scew_element *parent = element->parent;
    if (parent == nullptr) {
        return;
    }
    // A missing left neighbour means ELEMENT is the first child, so the parent's child pointer
    // moves instead. The right side does the same with last_child; for an only child both end up
    // NULL.
    if (element->left != nullptr) {
        element->left->right = element->right;
    } else {
        parent->child = element->right;
    }
    if (element->right != nullptr) {
        element->right->left = element->left;
    } else {
        parent->last_child = element->left;
    }
    parent->n_children--;
    // The links are cleared so that the element can be added elsewhere, or detached again without
    // effect.
    element->parent = element->left = element->right = nullptr;
}

// Lives on the stack of scew_parse_memory for one parse. The texts vector has one entry for each
// open element in the tree, with the entry of current at the back.
struct ParseState {
    scew_element *root = nullptr;
    scew_element *current = nullptr;
    std::vector<std::string> texts;  // character data of each open element
    int depth = 0;
    bool failed = false;
    std::string message;
    XML_Parser parser = nullptr;
};

// Keeps the first message only, since that is the cause. Expat may still make a few callbacks
// after being stopped, which is why each handler tests failed before it touches the tree.
void Fail(ParseState *state, const char *message)
{
    if (!state->failed) {
        state->failed = true;
        state->message = message;
    }
    XML_StopParser(state->parser, XML_FALSE);
}

// Character data of an element that also has children is kept only when it
// is not blank: the indentation of a document is no content.
void SetPendingContents(ParseState *state)
{
    if (state->current == nullptr) {
        return;
    }
    const std::string &text = state->texts.back();
    bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    // The child count is final here, as this runs at the end tag. So "<a> </a>" keeps its blank,
    // while the line breaks around the children of "<a>\n<b/>\n</a>" are dropped.
    if (!text.empty() && !(blank && state->current->n_children > 0)) {
        if (scew_element_set_contents(state->current, text.c_str()) == nullptr) {
            Fail(state, "out of memory");
        }
    }
    // Matches the emplace_back in StartElement and makes the parent's text the back entry again.
    state->texts.pop_back();
}

void XMLCALL StartElement(void *data, const XML_Char *name, const XML_Char **attrs)
{
    ParseState *state = static_cast<ParseState *>(data);
    if (state->failed) {
        return;
    }
    // The root counts as depth 1, so 256 levels are accepted and the 257th start tag stops the
    // parse before an element is made for it.
    if (++state->depth > kMaxDepth) {
        Fail(state, "elements nested too deeply");
        return;
    }
    scew_element *element = scew_element_create(name);
    if (element == nullptr) {
        Fail(state, "out of memory");
        return;
    }
    // Expat passes names and values alternately, with a NULL after the last pair.
    for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (scew_element_add_attr_pair(element, attrs[i], attrs[i + 1]) == nullptr) {
            // The element is not linked to the tree yet, so the cleanup that starts from the root
            // would not reach it.
            scew_element_free(element);
            Fail(state, "out of memory");
            return;
        }
    }
    // No open element means this is the root; expat itself rejects a second one.
    if (state->current == nullptr) {
        state->root = element;
    } else {
        scew_element_add_elem(state->current, element);
    }
    state->current = element;
    state->texts.emplace_back();
}

void XMLCALL EndElement(void *data, const XML_Char *)
{
    ParseState *state = static_cast<ParseState *>(data);
    if (state->failed) {
        return;
    }
    SetPendingContents(state);
    state->depth--;
    // The root has no parent, so current becomes NULL when the root closes.
    state->current = state->current->parent;
}

// Expat may deliver one run of text in several calls, and S has no closing NUL, so the pieces are
// appended by length.
void XMLCALL CharacterData(void *data, const XML_Char *s, int len)
{
    ParseState *state = static_cast<ParseState *>(data);
    if (!state->failed && state->current != nullptr) {
        state->texts.back().append(s, static_cast<size_t>(len));
    }
}

// Escapes what would be taken for markup or altered on reading.
void AppendEscaped(std::string &out, const char *text, bool attribute)
{
    for (const char *p = text; *p != '\0'; p++) {
        switch (*p) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            out += *p;
            break;
        case '\n':
        case '\t':
        case '\r':
            // A reader turns a literal line break or tab in an attribute value into a blank. As a
            // character reference it survives: a newline is written as "&#10;".
            if (attribute) {
                char ref[8];
                snprintf(ref, sizeof(ref), "&#%d;", *p);
                out += ref;
                break;
            }
            if (*p == '\r') {
                out += "&#13;";  // a bare CR would be read back as LF
                break;
            }
            out += *p;
            break;
        default:
            out += *p;
        }
    }
}

// Children are indented on lines of their own only where the element has
// no text: in mixed content the indentation would become part of the text
// when the document is read back.
void PrintElement(std::string &out, const scew_element *element, int indent, bool compact)
{
    if (!compact) {
        out.append(static_cast<size_t>(indent) * 2, ' ');
    }
    out += '<';
    out += element->name;
    for (const scew_attribute *a = element->first_attribute; a != nullptr; a = a->next) {
        out += ' ';
        out += a->name;
        out += "=\"";
        AppendEscaped(out, a->value, true);
        out += '"';
    }
    const char *end = compact ? "" : "\n";
    // Blank text beside children is layout to the reader: it is not kept.
    const char *text = element->contents;
    // strspn skips the leading white space; reaching the NUL means there is nothing else in the
    // text.
    if (text != nullptr && element->child != nullptr && text[strspn(text, " \t\r\n")] == '\0') {
        text = nullptr;
    }
    if (element->child == nullptr && text == nullptr) {
        out += "/>";
        out += end;
        return;
    }
    out += '>';
    // Once an element has text its whole subtree is printed on one line: "<a>x<b/></a>". Without
    // text, each child gets its own line, two blanks deeper.
    bool compactChildren = compact || text != nullptr;
    // The tree holds one contents string for an element, so its text is written ahead of all the
    // children.
    if (text != nullptr) {
        AppendEscaped(out, text, false);
    }
    if (element->child != nullptr) {
        if (!compactChildren) {
            out += '\n';
        }
        for (const scew_element *c = element->child; c != nullptr; c = c->right) {
            PrintElement(out, c, indent + 1, compactChildren);
        }
        if (!compactChildren) {
            out.append(static_cast<size_t>(indent) * 2, ' ');
        }
    }
    out += "</";
    out += element->name;
    out += ">";
    out += end;
}

} // namespace

extern "C" void set_last_error(scew_error code)
{
    lastError = code;
}

extern "C" scew_error scew_error_code(void)
{
    return lastError;
}

extern "C" const char *scew_error_string(scew_error code)
{
    switch (code) {
    case scew_error_none: return "no error";
    case scew_error_no_memory: return "out of memory";
    case scew_error_null_argument: return "null argument";
    case scew_error_io: return "input or output error";
    case scew_error_expat: return "XML parser error";
    }
    return "unknown error";
}

extern "C" scew_element *scew_element_create(const char *name)
{
    // calloc leaves the links and contents NULL and the counts 0, which is the state of an element
    // with no parent, text, attributes or children.
    scew_element *element = static_cast<scew_element *>(calloc(1, sizeof(scew_element)));
    if (element == nullptr) {
        set_last_error(scew_error_no_memory);
        return nullptr;
    }
    element->name = CopyText(name);
    if (element->name == nullptr) {
        free(element);
        return nullptr;
    }
    return element;
}

// Frees the element, its attributes and its whole subtree, after taking it
// out of its parent.
extern "C" void scew_element_free(scew_element *element)
{
    if (element == nullptr) {
        return;
    }
    // This also ends the loop below: each freed child unlinks itself, which moves element->child
    // on to the next sibling until none is left.
    Detach(element);
    while (element->child != nullptr) {
        scew_element_free(element->child);
    }
    scew_attribute *a = element->first_attribute;
    while (a != nullptr) {
        // The link is read before the attribute that holds it is freed.
        scew_attribute *next = a->next;
        FreeAttribute(a);
        a = next;
    }
    free(element->name);
    free(element->contents);
    free(element);
}

extern "C" const char *scew_element_name(const scew_element *element)
{
    return element->name;
}

extern "C" const char *scew_element_set_name(scew_element *element, const char *name)
{
    // Copying before freeing keeps the old name when memory runs out, and lets NAME be the
    // element's own current name. The returned pointer belongs to the element.
    char *copy = CopyText(name);
    if (copy == nullptr) {
        return nullptr;
    }
    free(element->name);
    element->name = copy;
    return copy;
}

extern "C" const char *scew_element_contents(const scew_element *element)
{
    return element->contents;
}

extern "C" const char *scew_element_set_contents(scew_element *element, const char *data)
{
    // As with the name, the old contents survive a failed copy. NULL data stores an empty string,
    // not the absence of contents; scew_element_free_contents is for that.
    char *copy = CopyText(data);
    if (copy == nullptr) {
        return nullptr;
    }
    free(element->contents);
    element->contents = copy;
    return copy;
}

extern "C" void scew_element_free_contents(scew_element *element)
{
    free(element->contents);
    element->contents = nullptr;
}

extern "C" unsigned int scew_element_count(const scew_element *element)
{
    return element->n_children;
}

// The child of PARENT after ELEMENT; the first child when ELEMENT is NULL.
extern "C" scew_element *scew_element_next(const scew_element *parent, const scew_element *element)
{
    if (element == nullptr) {
        return parent == nullptr ? nullptr : parent->child;
    }
    // PARENT is not consulted here. Freeing or moving ELEMENT clears its right link, so a loop
    // that does so must fetch the next child first.
    return element->right;
}

extern "C" scew_element *scew_element_add_elem(scew_element *parent, scew_element *element)
{
    if (parent == nullptr || element == nullptr) {
        set_last_error(scew_error_null_argument);
        return nullptr;
    }
    // An element that already has a parent is moved, not shared. This must come before last_child
    // is read, because ELEMENT may itself be the last child of PARENT.
    Detach(element);
    element->parent = parent;
    element->left = parent->last_child;
    if (parent->last_child != nullptr) {
        parent->last_child->right = element;
    } else {
        parent->child = element;
    }
    parent->last_child = element;
    parent->n_children++;
    return element;
}

// An attribute of the same name takes the new value.
extern "C" scew_attribute *scew_element_add_attr_pair(scew_element *element, const char *name, const char *value)
{
    if (element == nullptr || name == nullptr) {
        set_last_error(scew_error_null_argument);
        return nullptr;
    }
    // The value is copied before anything changes, so a failure leaves an existing attribute with
    // its old value. A NULL value is stored as an empty string.
    char *valueCopy = CopyText(value);
    if (valueCopy == nullptr) {
        return nullptr;
    }
    scew_attribute *a = scew_attribute_by_name(element, name);
    if (a != nullptr) {
        free(a->value);
        a->value = valueCopy;
        return a;
    }
    a = static_cast<scew_attribute *>(calloc(1, sizeof(scew_attribute)));
    // One test then covers both allocations: nameCopy is NULL if either failed, and free accepts a
    // NULL attribute.
    char *nameCopy = (a == nullptr) ? nullptr : CopyText(name);
    if (nameCopy == nullptr) {
        free(a);
        free(valueCopy);
        set_last_error(scew_error_no_memory);
        return nullptr;
    }
    a->name = nameCopy;
    a->value = valueCopy;
    a->parent = element;
    // New attributes go at the end, so they are printed in the order they were added.
    a->prev = element->last_attribute;
    if (element->last_attribute != nullptr) {
        element->last_attribute->next = a;
    } else {
        element->first_attribute = a;
    }
    element->last_attribute = a;
    element->n_attributes++;
    return a;
}

extern "C" unsigned int scew_attribute_count(const scew_element *element)
{
    return element->n_attributes;
}

extern "C" scew_attribute *scew_attribute_next(const scew_element *element, const scew_attribute *attribute)
{
    if (attribute == nullptr) {
        return element == nullptr ? nullptr : element->first_attribute;
    }
    return attribute->next;
}

// The comparison is exact and case counts. Names are unique among attributes added through
// scew_element_add_attr_pair, so the first match is the only one.
extern "C" scew_attribute *scew_attribute_by_name(const scew_element *element, const char *name)
{
    for (scew_attribute *a = element->first_attribute; a != nullptr; a = a->next) {
        if (strcmp(a->name, name) == 0) {
            return a;
        }
    }
    return nullptr;
}

extern "C" const char *scew_attribute_name(const scew_attribute *attribute)
{
    return attribute->name;
}

extern "C" const char *scew_attribute_value(const scew_attribute *attribute)
{
    return attribute->value;
}

extern "C" scew_element *scew_parse_memory(const char *bytes, size_t nbytes, char **errorPtr)
{
    ParseState state;
    *errorPtr = nullptr;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        set_last_error(scew_error_no_memory);
        *errorPtr = CopyText("out of memory");
        return nullptr;
    }
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    // Expat takes an int length: long documents go in pieces.
    const size_t kPiece = 1 << 30;
    XML_Status status = XML_STATUS_OK;
    size_t offset = 0;
    // The body runs at least once, so an empty document also reaches expat with the last flag set
    // and is refused. For 2.5 GiB the pieces are 1, 1 and 0.5 GiB, and only the third is marked
    // last.
    do {
        size_t n = nbytes - offset < kPiece ? nbytes - offset : kPiece;
        bool last = offset + n == nbytes;
        status = XML_Parse(parser, bytes + offset, static_cast<int>(n), last);
        offset += n;
    } while (status == XML_STATUS_OK && offset < nbytes);
    if (status != XML_STATUS_OK || state.failed || state.root == nullptr) {
        char message[256];
        // Our own failure is tested first: stopping the parser also gives an error status, but
        // expat's text would then say only that parsing was aborted.
        if (state.failed) {
            snprintf(message, sizeof(message), "%s at line %lu", state.message.c_str(),
                     static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
        } else if (status != XML_STATUS_OK) {
            snprintf(message, sizeof(message), "%s at line %lu",
                     XML_ErrorString(XML_GetErrorCode(parser)),
                     static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
        } else {
            snprintf(message, sizeof(message), "no element found");
        }
        set_last_error(scew_error_expat);
        *errorPtr = CopyText(message);
        // Frees whatever was built before the error; the root is still NULL if no element was
        // completed that far. The parser goes after the messages, which ask it for the line
        // number.
        scew_element_free(state.root);
        XML_ParserFree(parser);
        return nullptr;
    }
    XML_ParserFree(parser);
    // The tree holds its own copies of all strings, so it outlives both the parser and the input
    // bytes. The caller frees it with scew_element_free.
    return state.root;
}

extern "C" char *scew_element_print(const scew_element *element, size_t *lengthPtr)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    PrintElement(out, element, 0, false);
    // The caller releases the text with free. The extra byte is for the closing NUL, which the
    // reported length leaves out.
    char *text = static_cast<char *>(malloc(out.size() + 1));
    if (text == nullptr) {
        set_last_error(scew_error_no_memory);
        return nullptr;
    }
    memcpy(text, out.c_str(), out.size() + 1);
    *lengthPtr = out.size();
    return text;
}
