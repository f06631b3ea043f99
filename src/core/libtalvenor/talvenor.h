// talvenor.h --
//
// The framework core library's object interface as the framework's own
// code uses it: units, buffers and outcomes, string encoding, and the
// library object (an XML document addressed by dotted paths).

#ifndef TV_TALVENOR_H
#define TV_TALVENOR_H

#include <cstddef>
#include <string>
#include <vector>

#include "talvenorc.h"

struct scew_element;

namespace Talvenor {

// The record of a failure: a remark (the message), a status and the
// context lines added while it travelled up.
class Outcome {
public:
    explicit Outcome(const char *context = nullptr);
    Outcome(const Outcome &other);
    Outcome &operator=(const Outcome &) = delete;

    // The virtual operations, in this order, are what plain-function
    // clients call through their handles.
    virtual ~Outcome();
    virtual Outcome &error(const char *message, int status = 1);
    virtual Outcome &clear();
    virtual bool failed() const;
    virtual const char *remark() const;
    virtual const char *context() const;
    virtual int status() const;
    virtual Outcome &addContext(const char *message);

private:
    std::string _remark;
    std::string _context;
    int _status;
};

// A counted run of bytes that the encoding operations change in place.
// The bytes live in one malloc'd block, so that an operation can hand its
// result over without copying it.
class Buffer {
public:
    Buffer() = default;
    Buffer(const char *bytes, size_t length);
    ~Buffer();
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    const char *bytes() const { return _bytes == nullptr ? "" : _bytes; }
    size_t size() const { return _size; }
    void append(const char *bytes, size_t length);
    // Takes over BYTES, a malloc'd block of LENGTH bytes, freeing the old.
    void adopt(char *bytes, size_t length);

private:
    char *_bytes = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};

namespace encoding {

// True when the bytes are not text: a NUL, a control character other than
// the usual white space, or bytes that are not UTF-8.
bool isBinary(const char *bytes, size_t length);
// The flags of a leading "@@TV-ENC:" header (TVENC_HDR among them), else 0.
unsigned int headerFlags(const char *bytes, size_t length);
// Encode and decode in place; false with the reason in OUTCOME.
bool encode(Outcome &outcome, Buffer &buffer, unsigned int flags);
bool decode(Outcome &outcome, Buffer &buffer, unsigned int flags);

} // namespace encoding

} // namespace Talvenor

class TvUnits {
public:
    // 0 when UNITS are known: TYPE is then their kind and LIST, when
    // given, the compatible units.  UNITS lose surrounding blanks.
    static int validate(std::string &units, std::string &type, std::vector<std::string> *list);
    // The value with units converted to TO (empty: its own units); on
    // failure *ERROR is non-zero and the text returned is the message.
    static std::string convert(const std::string &value, const std::string &to, int showUnits, int *error);
};

// Splits TEXT into its leading number and the units behind it; 0 when the
// text starts with a number.
int unitSlice(const std::string &text, std::string &units, double &value);
// Joins the texts of LIST with blanks.
void list2str(const std::vector<std::string> &list, std::string &text);

// The library object: an XML document whose elements are named by paths
// such as "output.field(dxFile1).component.dx" (the parenthesised part
// is the element's id attribute).
class TvLibrary {
public:
    // NULL with the reason in *ERROR when the file is no XML document.
    static TvLibrary *open(const char *path, std::string *error);
    // The same from a document in memory.
    static TvLibrary *parse(const char *bytes, size_t length, std::string *error);
    ~TvLibrary();
    TvLibrary(const TvLibrary &) = delete;
    TvLibrary &operator=(const TvLibrary &) = delete;

    std::string xml() const;
    bool put(const char *path, const char *bytes, size_t length, bool append, std::string *error);
    bool get(const char *path, std::string *value, std::string *error) const;

private:
    explicit TvLibrary(scew_element *root) : _root(root) {}
    scew_element *_root;
};

#endif
