// TvOutcome.cpp --
//
// Outcome records and buffers of the core library.  Context lines are kept
// in the order they were added, joined by newlines.

#include <cstdlib>
#include <cstring>

#include "TvUtils2.h"
#include "talvenor.h"

namespace Talvenor {

Outcome::Outcome(const char *context) : _status(0)
{
    if (context != nullptr) {
        _context = context;
    }
}

Outcome::Outcome(const Outcome &other)
    : _remark(other._remark), _context(other._context), _status(other._status)
{
}

Outcome::~Outcome() = default;

Outcome &Outcome::error(const char *message, int status)
{
    _remark = message == nullptr ? "" : message;
    _status = status == 0 ? 1 : status;
    return *this;
}

Outcome &Outcome::clear()
{
    _remark.clear();
    _context.clear();
    _status = 0;
    return *this;
}

bool Outcome::failed() const
{
    return _status != 0;
}

const char *Outcome::remark() const
{
    return _remark.c_str();
}

const char *Outcome::context() const
{
    return _context.c_str();
}

int Outcome::status() const
{
    return _status;
}

Outcome &Outcome::addContext(const char *message)
{
    if (message != nullptr) {
        if (!_context.empty()) {
            _context += '\n';
        }
        _context += message;
    }
    return *this;
}

// Buffers whose memory runs out stop the process: their callers, the
// constructors among them, have no way to report it.
static char *GrowTo(char *bytes, size_t capacity)
{
    char *grown = static_cast<char *>(realloc(bytes, capacity == 0 ? 1 : capacity));
    if (grown == nullptr) {
        Tv_Assert("bytes", "TvOutcome.cpp", __LINE__);
    }
    return grown;
}

Buffer::Buffer(const char *bytes, size_t length)
{
    append(bytes, length);
}

Buffer::~Buffer()
{
    free(_bytes);
}

void Buffer::append(const char *bytes, size_t length)
{
    if (length > _capacity - _size || _bytes == nullptr) {
        size_t capacity = _capacity * 2 > _size + length ? _capacity * 2 : _size + length;
        _bytes = GrowTo(_bytes, capacity);
        _capacity = capacity;
    }
    if (length > 0) {
        memcpy(_bytes + _size, bytes, length);
    }
    _size += length;
}

void Buffer::adopt(char *bytes, size_t length)
{
    free(_bytes);
    _bytes = bytes;
    _size = _capacity = length;
}

} // namespace Talvenor
