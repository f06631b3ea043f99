// TvLibrary.cpp --
//
// The library object: an XML document read from a driver file, whose
// elements are reached by dotted paths.  A path part "name(id)" names the
// child element "name" whose attribute id is "id"; a part without an id
// the first child of that name.  Binary values are stored Base64-encoded
// behind an encoding header, so the document stays well-formed XML.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scew.h"
#include "talvenor.h"

namespace {

// Opens, edits and reads an XML tree by dotted path. Reading a file and parsing it are separate
// steps, and the resulting object owns the root element until its destructor frees it. Both put
// and get split the path into parts and descend from the root one child per part; the root itself
// is not named in the path. They differ on a missing element: put creates it, get reports an
// error. Failures come back as a null pointer or false, with the message in the caller's error
// string.
struct PathPart {
    std::string name;
    std::string id;
    bool hasId = false;
};

// Accepts one or more parts separated by single dots, each with a non-empty name. "a(x.y).b" gives
// the part a with id "x.y" and the part b, while "", "a.", "a(x" and "a(x)b" are refused. On
// failure, parts may already hold the leading ones.
bool SplitPath(const char *path, std::vector<PathPart> *parts, std::string *error)
{
    const char *p = path;
    while (true) {
        PathPart part;
        while (*p != '\0' && *p != '.' && *p != '(' && *p != ')') {
            part.name += *p++;
        }
        if (*p == '(') {
            // Searching straight for the closing parenthesis lets an id contain dots; it cannot
            // contain ")" itself.
            const char *close = strchr(p + 1, ')');
            if (close == nullptr) {
                break;
            }
            part.id.assign(p + 1, static_cast<size_t>(close - p - 1));
            // Kept apart from the id text because "a()" asks for an empty id, whereas "a" takes
            // any element of that name.
            part.hasId = true;
            p = close + 1;
        }
        if (part.name.empty() || (*p != '\0' && *p != '.')) {
            break;
        }
        parts->push_back(part);
        if (*p == '\0') {
            return true;
        }
        p++;
    }
    *error = std::string("bad path \"") + path + "\"";
    return false;
}

scew_element *FindChild(scew_element *parent, const PathPart &part)
{
    for (scew_element *child = scew_element_next(parent, nullptr); child != nullptr;
         child = scew_element_next(parent, child)) {
        if (part.name != scew_element_name(child)) {
            continue;
        }
        if (!part.hasId) {
            return child;
        }
        // A child without an id attribute does not match a part that has one, not even an empty
        // one.
        scew_attribute *id = scew_attribute_by_name(child, "id");
        if (id != nullptr && part.id == scew_attribute_value(id)) {
            return child;
        }
    }
    return nullptr;
}

bool ReadWholeFile(const char *path, std::string *bytes, std::string *error)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string("can't open \"") + path + "\": " + strerror(errno);
        return false;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes->append(chunk, n);
    }
    // fread returns 0 both at the end of the file and on an error, so ferror tells them apart.
    // errno is saved because fclose may change it.
    bool failed = ferror(f) != 0;
    int err = errno;
    fclose(f);
    if (failed) {
        *error = std::string("can't read \"") + path + "\": " + strerror(err);
        return false;
    }
    return true;
}

} // namespace

TvLibrary *TvLibrary::open(const char *path, std::string *error)
{
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, error)) {
        return nullptr;
    }
    TvLibrary *library = parse(bytes.data(), bytes.size(), error);
    if (library == nullptr) {
        *error = std::string("can't read \"") + path + "\": " + *error;
    }
    return library;
}

TvLibrary *TvLibrary::parse(const char *bytes, size_t length, std::string *error)
{
    char *message = nullptr;
    scew_element *root = scew_parse_memory(bytes, length, &message);
    if (root == nullptr) {
        *error = message != nullptr ? message : "bad XML";
        free(message);
        return nullptr;
    }
    // The new object takes over root; the caller owns the object and must delete it.
    return new TvLibrary(root);
}

TvLibrary::~TvLibrary()
{
    scew_element_free(_root);
}

std::string TvLibrary::xml() const
{
    size_t length = 0;
    // The printed text is a separate allocation, copied and then freed here. A failed print yields
    // an empty string.
    char *text = scew_element_print(_root, &length);
    if (text == nullptr) {
        return std::string();
    }
    std::string result(text, length);
    free(text);
    return result;
}

bool TvLibrary::put(const char *path, const char *bytes, size_t length, bool append, std::string *error)
{
    std::vector<PathPart> parts;
    if (!SplitPath(path, &parts, error)) {
        return false;
    }
    scew_element *element = _root;
    // With "a(1).b" on an empty root, the first call creates a, gives it the id 1 and creates b
    // inside it; a second call finds both. Elements already linked stay in the tree if a later
    // step fails.
    for (const PathPart &part : parts) {
        scew_element *child = FindChild(element, part);
        if (child == nullptr) {
            child = scew_element_create(part.name.c_str());
            // The id is set before the child is linked, so a child that could not get its id never
            // enters the tree.
            if (child == nullptr || (part.hasId && scew_element_add_attr_pair(child, "id", part.id.c_str()) == nullptr)) {
                scew_element_free(child);
                *error = "out of memory";
                return false;
            }
            scew_element_add_elem(element, child);
        }
        element = child;
    }
    Talvenor::Buffer value(bytes, length);
    if (Talvenor::encoding::isBinary(bytes, length)) {
        Talvenor::Outcome outcome;
        Talvenor::encoding::encode(outcome, value, TVENC_B64);
    }
    std::string text;
    // Without append the old contents are replaced; with it the new text goes behind them.
    if (append && element->contents != nullptr) {
        text = element->contents;
    }
    text.append(value.bytes(), value.size());
    if (scew_element_set_contents(element, text.c_str()) == nullptr) {
        *error = "out of memory";
        return false;
    }
    return true;
}

bool TvLibrary::get(const char *path, std::string *value, std::string *error) const
{
    std::vector<PathPart> parts;
    if (!SplitPath(path, &parts, error)) {
        return false;
    }
    scew_element *element = _root;
    for (const PathPart &part : parts) {
        element = FindChild(element, part);
        if (element == nullptr) {
            *error = std::string("no element at \"") + path + "\"";
            return false;
        }
    }
    // An existing element without contents gives an empty value and success. The text is returned
    // as stored, so an encoded value still carries its header and Base64 form.
    const char *contents = scew_element_contents(element);
    value->assign(contents == nullptr ? "" : contents);
    return true;
}
