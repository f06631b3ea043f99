// TvDaemonCmd.cpp --
//
// ::Talvenor::daemon: turns the process into a detached background process.
// The parent ends through Tcl's exit; the script goes on in the child, in
// a new session, in "/", with its standard descriptors and channels on
// /dev/null, so that files it opens later never become its standard
// output.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "TvTcl.h"

namespace {

void ReleaseStdChannel(Tcl_Interp *interp, int type)
{
    Tcl_Channel channel = Tcl_GetStdChannel(type);
    if (channel != nullptr) {
        Tcl_UnregisterChannel(interp, channel);
    }
}

// Tcl gives an emptied standard channel slot to the next channel made, so
// the files the script opens next would become its standard input and
// output: the slots get channels on descriptors 0, 1 and 2 (now
// /dev/null) first.
void ReopenStdChannels(Tcl_Interp *interp)
{
    static const int types[3] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    for (int fd = 0; fd < 3; fd++) {
        int mode = (fd == 0) ? TCL_READABLE : TCL_WRITABLE;
        Tcl_Channel channel = Tcl_MakeFileChannel((ClientData)(intptr_t)fd, mode);
        if (channel == nullptr) {
            continue;
        }
        if (Tcl_GetStdChannel(types[fd]) != channel) {
            Tcl_SetStdChannel(channel, types[fd]);
            Tcl_RegisterChannel(nullptr, channel);
        }
        if (fd == 2) {
            Tcl_SetChannelOption(nullptr, channel, "-buffering", "none");
        }
        Tcl_RegisterChannel(interp, channel);
    }
}

int DaemonCmd(ClientData, Tcl_Interp *interp, int, const char **)
{
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        Tcl_AppendResult(interp, "can't fork daemon", (char *)nullptr);
        if (err == EAGAIN) {
            Tcl_AppendResult(interp, ": resource limit", (char *)nullptr);
        } else if (err == ENOMEM) {
            Tcl_AppendResult(interp, ": out of memory", (char *)nullptr);
        }
        return TCL_ERROR;
    }
    if (pid > 0) {
        Tcl_Exit(0);
    }
    setsid();
    if (chdir("/") != 0) {
        abort();
    }
    ReleaseStdChannel(interp, TCL_STDIN);
    ReleaseStdChannel(interp, TCL_STDOUT);
    ReleaseStdChannel(interp, TCL_STDERR);
    close(0);
    close(1);
    close(2);
    // open gives the lowest free descriptors: 0, then 1 and 2.
    int fd = open("/dev/null", O_RDWR);
    if (fd == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }
    ReopenStdChannels(interp);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" int TvDaemon_Init(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "::Talvenor::daemon", DaemonCmd, nullptr, nullptr);
    return TCL_OK;
}
