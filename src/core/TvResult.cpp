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

// Writes all of TEXT to FD; false with errno set otherwise.
bool WriteAll(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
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

int TvSaveResult(const TvLibrary &library)
{
    std::string text = library.xml();
    char fileName[50];
    snprintf(fileName, sizeof(fileName), "run%d.xml", static_cast<int>(time(nullptr)));

    char tempName[] = ".tvrun-XXXXXX";
    int fd = mkstemp(tempName);
    if (fd < 0) {
        fprintf(stderr, "can't save results: %s\n", strerror(errno));
        return -1;
    }
    // mkstemp makes the file private; a run file is as readable as any
    // file the user creates.
    if (fchmod(fd, 0666 & ~CurrentUmask()) != 0 || !WriteAll(fd, text)) {
        int err = errno;
        close(fd);
        unlink(tempName);
        fprintf(stderr, "short write: can't save results: %s\n", strerror(err));
        return -1;
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(tempName);
        fprintf(stderr, "short write: can't save results: %s\n", strerror(err));
        return -1;
    }
    if (rename(tempName, fileName) != 0) {
        int err = errno;
        unlink(tempName);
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
