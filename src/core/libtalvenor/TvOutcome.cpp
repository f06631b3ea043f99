// TvOutcome.cpp --
//
// Outcome records of the core library.  Context lines are kept in the
// order they were added, joined by newlines.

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

} // namespace Talvenor
