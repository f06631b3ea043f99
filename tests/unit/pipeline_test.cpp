// Tests of the pipeline builder: word syntax, redirections, pipes handed
// to the caller, failures, and that no descriptor or child is left over.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kez.h"
#include "kezPipeline.h"

namespace {

int CountOpenFds()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) {
        n++;
    }
    closedir(dir);
    return n;
}

std::string ReadAll(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One call of the builder, with the outcome gathered.
struct Outcome {
    int count = 0;
    std::vector<int> pids;
    int in = -2, out = -2, err = -2;
    std::string message;
};

class PipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Tcl_FindExecutable(nullptr);
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }

    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        char tmpl[] = "/tmp/kezpipeXXXXXX";
        dir = mkdtemp(tmpl);
        ASSERT_EQ(getcwd(oldCwd, sizeof(oldCwd)), oldCwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        ASSERT_EQ(chdir(oldCwd), 0);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(system(cmd.c_str()), 0);
        Tcl_DeleteInterp(interp);
    }

    Outcome Start(const std::vector<std::string> &words, bool wantIn, bool wantOut,
              bool wantErr, char *const *env = nullptr)
    {
        std::vector<Tcl_Obj *> objv;
        for (const auto &w : words) {
            Tcl_Obj *o = Tcl_NewStringObj(w.c_str(), -1);
            Tcl_IncrRefCount(o);
            objv.push_back(o);
        }
        Outcome r;
        int *pids = nullptr;
        Tcl_ResetResult(interp);
        r.count = Kez_CreatePipeline(interp, static_cast<int>(objv.size()),
                                     objv.data(), &pids, wantIn ? &r.in : nullptr,
                                     wantOut ? &r.out : nullptr,
                                     wantErr ? &r.err : nullptr, env);
        for (int i = 0; i < r.count; i++) {
            r.pids.push_back(pids[i]);
        }
        Kez_Free(pids);
        r.message = Tcl_GetStringResult(interp);
        for (Tcl_Obj *o : objv) {
            Tcl_DecrRefCount(o);
        }
        return r;
    }

    // Waits for every child of R; returns the exit status of the last.
    static int Reap(const Outcome &r)
    {
        int status = 0;
        for (int pid : r.pids) {
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Tcl_Interp *interp = nullptr;
    std::string dir;
    char oldCwd[4096];
};

TEST_F(PipelineTest, EmptyWordListStillMakesPipes)
{
    Outcome r = Start({}, true, true, true);
    EXPECT_EQ(r.count, 0);
    EXPECT_GE(r.in, 0);
    EXPECT_GE(r.out, 0);
    EXPECT_GE(r.err, 0);
    for (int fd : {r.in, r.out, r.err}) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
}

TEST_F(PipelineTest, OutputRedirectedToFile)
{
    Outcome r = Start({"echo", "a", "|", "tr", "a", "b", ">", "out.txt"}, false,
                  true, false);
    ASSERT_EQ(r.count, 2) << r.message;
    EXPECT_EQ(r.out, -1);
    EXPECT_EQ(Reap(r), 0);
    EXPECT_EQ(ReadFile("out.txt"), "b\n");

    // Appending, the target inside the operator word, and a later
    // redirection replacing an earlier one.
    r = Start({"echo", "c", ">>out.txt"}, false, true, false);
    Reap(r);
    r = Start({"echo", "d", ">", "first.txt", ">", "second.txt"}, false, true, false);
    Reap(r);
    EXPECT_EQ(ReadFile("out.txt"), "b\nc\n");
    EXPECT_EQ(ReadFile("first.txt"), "");
    EXPECT_EQ(ReadFile("second.txt"), "d\n");
}

TEST_F(PipelineTest, InlineInputAndPipes)
{
    Outcome r = Start({"cat", "<<", "hello"}, false, true, false);
    ASSERT_EQ(r.count, 1) << r.message;
    EXPECT_EQ(ReadAll(r.out), "hello");
    close(r.out);
    Reap(r);

    // No temporary file is left in the current directory.
    DIR *d = opendir(".");
    int entries = 0;
    while (readdir(d) != nullptr) {
        entries++;
    }
    closedir(d);
    EXPECT_EQ(entries, 2);

    r = Start({"tr", "a-z", "A-Z"}, true, true, false);
    ASSERT_EQ(r.count, 1);
    ASSERT_EQ(write(r.in, "abc\n", 4), 4);
    close(r.in);
    EXPECT_EQ(ReadAll(r.out), "ABC\n");
    close(r.out);
    Reap(r);
}

TEST_F(PipelineTest, ErrorStreams)
{
    // |& joins the first command's standard error into the pipe; the
    // error pipe still carries the last command's.
    Outcome r = Start({"sh", "-c", "echo e1 >&2", "|&", "sh", "-c", "cat; echo e2 >&2"},
                  false, true, true);
    ASSERT_EQ(r.count, 2) << r.message;
    EXPECT_EQ(ReadAll(r.out), "e1\n");
    EXPECT_EQ(ReadAll(r.err), "e2\n");
    close(r.out);
    close(r.err);
    Reap(r);

    // >& sends both streams to one file; the error pipe is not made.
    r = Start({"sh", "-c", "echo o; echo e >&2", ">&", "both.txt"}, false, true, true);
    EXPECT_EQ(r.out, -1);
    EXPECT_EQ(r.err, -1);
    Reap(r);
    EXPECT_EQ(ReadFile("both.txt"), "o\ne\n");

    // A later 2> replaces the error part of >&; the output stays.
    r = Start({"sh", "-c", "echo o; echo e >&2", ">&", "o.txt", "2>", "e.txt"},
              false, false, false);
    Reap(r);
    EXPECT_EQ(ReadFile("o.txt"), "o\n");
    EXPECT_EQ(ReadFile("e.txt"), "e\n");
}

TEST_F(PipelineTest, ChannelRedirections)
{
    ASSERT_EQ(Tcl_Eval(interp, "set f [open chan.txt w]; puts -nonewline $f first; set f"),
              TCL_OK);
    std::string chan = Tcl_GetStringResult(interp);
    // Buffered channel data is flushed before the child writes.
    Outcome r = Start({"sh", "-c", "echo e >&2", "2>@", chan}, false, true, false);
    ASSERT_EQ(r.count, 1) << r.message;
    close(r.out);
    Reap(r);
    // 2>>@ is not a channel form: it appends to a file named @, and the
    // next word stays an argument.
    r = Start({"sh", "-c", "echo \"$0\" >&2", "2>>@", chan}, false, false, false);
    Reap(r);
    ASSERT_EQ(Tcl_Eval(interp, ("close " + chan).c_str()), TCL_OK);
    EXPECT_EQ(ReadFile("chan.txt"), "firste\n");
    EXPECT_EQ(ReadFile("@"), chan + "\n");

    ASSERT_EQ(Tcl_Eval(interp, "set g [open chan.txt r]"), TCL_OK);
    chan = Tcl_GetStringResult(interp);
    r = Start({"cat", "<@" + chan}, false, true, false);
    ASSERT_EQ(r.count, 1) << r.message;
    EXPECT_EQ(ReadAll(r.out), "firste\n");
    close(r.out);
    Reap(r);
    r = Start({"echo", ">@", chan}, false, true, false);
    EXPECT_EQ(r.count, -1);
    EXPECT_EQ(r.message, "channel \"" + chan + "\" wasn't opened for writing");
    EXPECT_EQ(r.out, -1);
    ASSERT_EQ(Tcl_Eval(interp, ("close " + chan).c_str()), TCL_OK);
}

TEST_F(PipelineTest, Failures)
{
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"nosuchprogram-kez", "x"},
         "can't execute \"nosuchprogram-kez\": no such file or directory"},
        {{"|", "cat"}, "illegal use of | or |& in command"},
        {{"echo", "|&"}, "illegal use of | or |& in command"},
        {{"echo", "|", "|", "cat"}, "illegal use of | or |& in command"},
        // A command made only of redirections is no command either.
        {{"echo", "|", ">", "x.txt"}, "illegal use of | or |& in command"},
        {{">", "x.txt", "|", "cat"}, "illegal use of | or |& in command"},
        {{"cat", "<"}, "can't specify \"<\" as last word in command"},
        {{"cat", "<<"}, "can't specify \"<<\" as last word in command"},
        {{"echo", "2>@"}, "can't specify \"2>@\" as last word in command"},
        {{"cat", "<", "nofile"},
         "can't read file \"nofile\": no such file or directory"},
        {{"echo", ">", "nodir/x"},
         "can't write file \"nodir/x\": no such file or directory"},
        {{"echo", ">@", "nochan"}, "can not find channel named \"nochan\""},
        {{"echo", "a", "|", "nosuchprogram-kez"},
         "can't execute \"nosuchprogram-kez\": no such file or directory"},
        // A NUL (kept by Tcl as C0 80) would cut the word short at exec or open.
        {{"echo\xC0\x80x"},
         "can't use \"echo\xC0\x80x\": arguments and file names can't hold NUL bytes"},
        {{"echo", "a\xC0\x80"},
         "can't use \"a\xC0\x80\": arguments and file names can't hold NUL bytes"},
        {{"echo", ">", "x\xC0\x80y"},
         "can't use \"x\xC0\x80y\": arguments and file names can't hold NUL bytes"},
    };
    for (const auto &c : cases) {
        Outcome r = Start(c.words, true, true, true);
        EXPECT_EQ(r.count, -1) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.pids.empty());
        EXPECT_EQ(r.in, -1);
        EXPECT_EQ(r.out, -1);
        EXPECT_EQ(r.err, -1);
    }
    EXPECT_NE(access("x", F_OK), 0);
    // Here-document text may hold NUL bytes: it is written, not exec'd.
    Outcome here = Start({"cat", "<<", "a\xC0\x80" "b", ">", "here.txt"}, false, false, false);
    ASSERT_EQ(here.count, 1) << here.message;
    EXPECT_EQ(Reap(here), 0);
    FILE *f = fopen("here.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    fclose(f);
    EXPECT_EQ(std::string(buf, 3), std::string("a\0b", 3));
    Start({"nosuchprogram-kez"}, false, false, false);
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(Tcl_GetString(code), "POSIX ENOENT {no such file or directory}");
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
}

TEST_F(PipelineTest, Environment)
{
    char a[] = "A=1";
    char *env[] = {a, nullptr};
    Outcome r = Start({"sh", "-c", "echo \"$A:$HOME\""}, false, true, false, env);
    ASSERT_EQ(r.count, 1) << r.message;
    EXPECT_EQ(ReadAll(r.out), "1:\n");
    close(r.out);
    Reap(r);
}

TEST_F(PipelineTest, NoDescriptorLeaks)
{
    // Descriptors the test process inherited are not the builder's; mark
    // them so that only what the builder does shows.
    for (int fd = 3; fd < 1024; fd++) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    // The children see only their three streams (ls adds its own).
    Outcome r = Start({"ls", "/proc/self/fd"}, true, true, true);
    ASSERT_EQ(r.count, 1);
    close(r.in);
    EXPECT_EQ(ReadAll(r.out), "0\n1\n2\n3\n");
    close(r.out);
    close(r.err);
    Reap(r);

    int before = CountOpenFds();
    for (int i = 0; i < 50; i++) {
        r = Start({"echo", "x", "|", "cat", "|", "cat", "<<", "in"}, true, true, true);
        ASSERT_EQ(r.count, 3);
        close(r.in);
        ReadAll(r.out);
        close(r.out);
        close(r.err);
        Reap(r);
        r = Start({"echo", "x", "|", "nosuchprogram-kez"}, true, true, true);
        ASSERT_EQ(r.count, -1);
        r = Start({"echo", "x", ">", "f.txt", "2>", "g.txt"}, true, true, true);
        close(r.in);
        Reap(r);
    }
    EXPECT_EQ(CountOpenFds(), before);
    Tcl_ReapDetachedProcs();
}

// Set by the handler when it runs in a process other than the test's:
// a child that shares the test's memory until it executes its program.
std::atomic<pid_t> handlerOwner{0};
volatile sig_atomic_t handlerRanInChild = 0;

void WinchHandler(int)
{
    if (getpid() != handlerOwner.load()) {
        handlerRanInChild = 1;
    }
}

TEST_F(PipelineTest, NoParentHandlerRunsBeforeExec)
{
    // A signal sent to a child while it still shares the parent's memory
    // must not run the parent's handler there.  A PATH of many missing
    // directories first keeps each child a while between start and exec;
    // SIGWINCH is ignored by default, so the programs themselves are not
    // disturbed.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    const std::string children =
        "/proc/self/task/" + std::to_string(tid) + "/children";
    if (access(children.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no " << children;
    }
    handlerOwner = getpid();
    handlerRanInChild = 0;
    struct sigaction sa = {}, oldSa;
    sa.sa_handler = WinchHandler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGWINCH, &sa, &oldSa), 0);
    const char *oldPath = getenv("PATH");
    const std::string savedPath = (oldPath != nullptr) ? oldPath : "/usr/bin:/bin";
    std::string path;
    for (int i = 0; i < 300; i++) {
        path += "/nonexistent-kez-dir/" + std::to_string(i) + ":";
    }
    setenv("PATH", (path + savedPath).c_str(), 1);

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            std::ifstream f(children);
            pid_t pid;
            while (f >> pid) {
                kill(pid, SIGWINCH);
            }
        }
    });
    // The children are reaped only after the sender has stopped, so that
    // no id it sees can meanwhile belong to another process.
    std::vector<Outcome> runs;
    for (int i = 0; i < 100; i++) {
        runs.push_back(Start({"true"}, false, false, false));
    }
    stop = true;
    sender.join();
    for (const Outcome &r : runs) {
        EXPECT_EQ(r.count, 1) << r.message;
        Reap(r);
    }
    setenv("PATH", savedPath.c_str(), 1);
    sigaction(SIGWINCH, &oldSa, nullptr);
    EXPECT_EQ(handlerRanInChild, 0);
}

} // namespace
