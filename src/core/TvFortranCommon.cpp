// TvFortranCommon.cpp --
//
// Fortran string helpers.  Only trailing characters that isspace accepts
// but that are not tab, newline, vertical tab, form feed or carriage
// return are dropped: in the POSIX locale, the blanks Fortran pads with.

#include "TvFortranCommon.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool IsPadding(char c)
{
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        return false;
    }
    return isspace(static_cast<unsigned char>(c)) != 0;
}

size_t KeptLength(const char *inStr, int len)
{
    size_t n = static_cast<size_t>(len);
    while (n > 0 && IsPadding(inStr[n - 1])) {
        n--;
    }
    return n;
}

} // namespace

extern "C" char *null_terminate(const char *inStr, int len)
{
    if (len < 1 || inStr == nullptr) {
        return nullptr;
    }
    size_t n = KeptLength(inStr, len);
    char *copy = static_cast<char *>(calloc(n + 1, 1));
    if (copy != nullptr) {
        memcpy(copy, inStr, n);
    }
    return copy;
}

std::string null_terminate_str(const char *inStr, int len)
{
    if (len < 1 || inStr == nullptr) {
        return std::string();
    }
    return std::string(inStr, KeptLength(inStr, len));
}

extern "C" void fortranify(const char *inBuff, char *retText, int retTextLen)
{
    if (inBuff == nullptr || retText == nullptr || retTextLen <= 0) {
        return;
    }
    size_t room = static_cast<size_t>(retTextLen);
    size_t n = strnlen(inBuff, room);
    memcpy(retText, inBuff, n);
    memset(retText + n, ' ', room - n);
}
