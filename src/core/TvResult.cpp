// TvResult.cpp --
//
// Saving the run file.  The text goes to a new temporary file of the
// current directory that is renamed onto the run file's name only when
// complete: a link planted at that name is replaced, never followed, and
// a failed save leaves no partial file behind.

#include "TvResult.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "talvenor.h"

namespace {

mode_t CurrentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Writes the SIZE bytes at P to FD; false with errno set otherwise.
bool WriteAll(int fd, const char *p, size_t left)
{
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TvReplaceStage TvReplaceFile(std::string tempName, const char *fileName,
                             const char *p, size_t size, int *errPtr)
{
    int fd = mkstemp(&tempName[0]);
    if (fd < 0) {
        *errPtr = errno;
        return TvReplaceStage::Create;
    }
    // mkstemp makes the file private.
    bool ok = fchmod(fd, 0666 & ~CurrentUmask()) == 0 && WriteAll(fd, p, size);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tempName.c_str());
        *errPtr = err;
        return TvReplaceStage::Write;
    }
    if (rename(tempName.c_str(), fileName) != 0) {
        *errPtr = errno;
        unlink(tempName.c_str());
        return TvReplaceStage::Rename;
    }
    return TvReplaceStage::None;
}

int TvSaveResult(const TvLibrary &library)
{
    std::string text = library.xml();
    char fileName[50];
    snprintf(fileName, sizeof(fileName), "run%d.xml", static_cast<int>(time(nullptr)));
    int err = 0;
    switch (TvReplaceFile(".tvrun-XXXXXX", fileName, text.data(), text.size(), &err)) {
    case TvReplaceStage::None:
        break;
    case TvReplaceStage::Write:
        fprintf(stderr, "short write: can't save results: %s\n", strerror(err));
        return -1;
    default:
        fprintf(stderr, "can't save results: %s\n", strerror(err));
        return -1;
    }
    printf("=TALVENOR-RUN=>%s\n", fileName);
    return 0;
}

void tvResult(const TvLibrary &library)
{
    TvSaveResult(library);
}
