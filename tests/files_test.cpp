// Output files: whole and from one run, in place of what the user named,
// with the user's permissions; clean exits on signals; the progress bar.
// Each test runs in a fresh folder that is the working directory, so paths
// and messages are short and relative.
#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void put_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Names in the working folder, sorted: shows any temporary left behind.
std::vector<std::string> listing(const char* folder = ".") {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The status a shell reports: 128 + signal for a process killed by one.
int shell_status(int status) {
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs body in a forked child and returns its shell status; body's return
// value is the child's exit status.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return shell_status(status);
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const io::FileError& e) {
        return e.what();
    }
    return "(no error)";
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::current_path();
        char name[] = "/tmp/files_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.symlink_status().type() == fs::file_type::directory)
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    fs::path home_, dir_;
};

// --- concurrency ---------------------------------------------------------

std::string many_lines(char who) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += std::string("writer ") + who + " line " + std::to_string(i) + '\n';
    return text;
}

// Writes text to out a line at a time, yielding so that the other writer runs.
void slow_write(std::ostream& out, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        out << line << '\n';
        out.flush();
        std::this_thread::yield();
    }
}

// Two runs with the same -o once shared one "x.csv.tmp": their rows interleaved.
TEST_F(Files, ConcurrentWritersLeaveOneWholeFile) {
    const std::string a = many_lines('A'), b = many_lines('B');
    for (int trial = 0; trial < 60; ++trial) {
        std::string failed[2];
        auto run = [&](int who, const std::string& text) {
            failed[who] = message_of([&] { io::write_file("same.csv", [&](std::ostream& o) { slow_write(o, text); }); });
        };
        std::thread first(run, 0, a);
        std::thread second(run, 1, b);
        first.join();
        second.join();
        ASSERT_EQ(failed[0], "(no error)") << "trial " << trial;
        ASSERT_EQ(failed[1], "(no error)") << "trial " << trial;
        const std::string got = slurp("same.csv");
        ASSERT_TRUE(got == a || got == b) << "trial " << trial << ": a mix of both writers";
        ASSERT_EQ(listing(), std::vector<std::string>{"same.csv"}) << "a temporary was left";
    }
}

// The CSV, script and picture of one output once came from different runs.
// Both sets are complete when they commit at the same moment.
TEST_F(Files, ConcurrentSetsLeaveMembersOfOneRun) {
    for (int trial = 0; trial < 200; ++trial) {
        std::barrier both(2);
        auto run = [&](char who) {
            std::ostringstream quiet;
            io::OutputSet set(quiet);
            for (const char* name : {"x.csv", "x.gp", "x.svg"})
                set.add(name) << "run " << who << '\n';
            both.arrive_and_wait();
            set.commit();
        };
        std::thread first(run, 'A');
        std::thread second(run, 'B');
        first.join();
        second.join();
        const std::string csv = slurp("x.csv");
        ASSERT_EQ(slurp("x.gp"), csv) << "trial " << trial;
        ASSERT_EQ(slurp("x.svg"), csv) << "trial " << trial;
        ASSERT_EQ(listing(), (std::vector<std::string>{"x.csv", "x.gp", "x.svg"}));
    }
}

// --- what the target is ----------------------------------------------------

// Renaming onto a symlink once replaced the link by a regular file.
TEST_F(Files, SymlinksAreFollowedToTheirTarget) {
    fs::create_directory("data");
    put_file("data/real.csv", "old\n");
    fs::create_symlink("data/real.csv", "link.csv");  // relative to the link's folder
    fs::create_symlink("link.csv", "chain.csv");
    fs::create_symlink("missing.csv", "data/dangling.csv");

    io::write_file("chain.csv", [](std::ostream& o) { o << "new\n"; });
    EXPECT_TRUE(fs::is_symlink("chain.csv"));
    EXPECT_TRUE(fs::is_symlink("link.csv"));
    EXPECT_EQ(slurp("data/real.csv"), "new\n");

    io::write_file("data/dangling.csv", [](std::ostream& o) { o << "made\n"; });
    EXPECT_TRUE(fs::is_symlink("data/dangling.csv"));
    EXPECT_EQ(slurp("data/missing.csv"), "made\n");  // created where the link points
    EXPECT_EQ(io::final_target("chain.csv"), "data/real.csv");
}

// Rename once made every replaced file 0644 (or 0600 through mkstemp).
TEST_F(Files, PermissionBitsOfTheReplacedFileAreKept) {
    std::vector<unsigned> modes = {0600, 0640, 0664, 0755};
    if (geteuid() == 0)
        modes.push_back(0444);  // root may write it, and it stays read-only
    for (const unsigned mode : modes) {
        put_file("kept.csv", "old\n");
        chmod("kept.csv", mode);
        io::write_file("kept.csv", [](std::ostream& o) { o << "new\n"; });
        EXPECT_EQ(slurp("kept.csv"), "new\n");
        EXPECT_EQ(mode_of("kept.csv"), mode) << std::oct << mode;
        chmod("kept.csv", 0600);
    }
    const mode_t mask = umask(022);
    umask(mask);
    io::write_file("fresh.csv", [](std::ostream& o) { o << "new\n"; });
    EXPECT_EQ(mode_of("fresh.csv"), 0666u & ~mask) << "a new file, not mkstemp's 0600";
}

// A read-only file was silently replaced: refuse it, as a plain write does.
// As root access() allows everything, so the check runs as user nobody.
TEST_F(Files, ReadOnlyFileIsRefusedAndUntouched) {
    fs::create_directory("ro");
    put_file("ro.csv", "old\n");
    chmod("ro.csv", 0444);
    chmod(".", 0777);
    chmod("ro", 0555);
    const auto attempt = [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 3;
        if (geteuid() == 0)
            return 3;
        const std::string file = message_of([] { io::write_file("ro.csv", [](std::ostream& o) { o << "x"; }); });
        const std::string folder = message_of([] { io::check_writable("ro/x.csv"); });
        if (file != "cannot write ro.csv: Permission denied")
            return 1;
        if (folder != "cannot write ro/x.csv: folder ro: Permission denied")
            return 2;
        return slurp("ro.csv") == "old\n" ? 0 : 4;
    };
    const int status = geteuid() == 0 ? in_child(attempt) : attempt();
    if (status == 3)
        GTEST_SKIP() << "running as root and cannot become nobody: refusal not tested";
    EXPECT_NE(status, 1) << "a read-only file was not refused with its reason";
    EXPECT_NE(status, 2) << "a read-only folder was not refused with its reason";
    EXPECT_EQ(status, 0);
}

// As root, "-o /dev/null" once made /dev/null a regular file.
TEST_F(Files, DevicesAreWrittenInPlace) {
    io::write_file("/dev/null", [](std::ostream& o) { o << "nothing\n"; });
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is no longer a device";
    EXPECT_TRUE(io::writes_directly("/dev/null"));
    EXPECT_FALSE(io::writes_directly("x.csv"));
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(Files, FifoIsWrittenInPlace) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::string got;
    std::thread reader([&] { got = slurp("pipe"); });
    io::write_file("pipe", [](std::ostream& o) { o << "through the pipe\n"; });
    reader.join();
    EXPECT_EQ(got, "through the pipe\n");
    struct stat st {};
    ASSERT_EQ(lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Files, DashAndDevStdoutAreStandardOutput) {
    for (const char* name : {"-", "/dev/stdout"}) {
        ::testing::internal::CaptureStdout();
        io::write_file(name, [](std::ostream& o) { o << "to stdout\n"; });
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to stdout\n") << name;
    }
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

// --- failures --------------------------------------------------------------

// Messages once named the temporary and gave no reason.
struct Failure {
    const char* name;
    const char* path;
    const char* message;
    bool before_writing;  // check_writable already says so
};
const Failure kFailures[] = {
    {"MissingFolder", "nodir/x.csv", "cannot write nodir/x.csv: folder nodir: No such file or directory", true},
    {"FolderIsAFile", "plain/x.csv", "cannot write plain/x.csv: Not a directory", true},
    {"TargetIsAFolder", "sub", "cannot write sub: Is a directory", true},
    {"SymlinkLoop", "loop1", "cannot write loop1: Too many levels of symbolic links", true},
    {"NoName", "", "cannot write a file without a name", true},
    {"DeviceFull", "/dev/full", "cannot write /dev/full: No space left on device", false},
};

class FilesFailure : public Files, public ::testing::WithParamInterface<Failure> {};

TEST_P(FilesFailure, NamesTheUsersFileAndTheReason) {
    const Failure& c = GetParam();
    put_file("plain", "");
    fs::create_directory("sub");
    fs::create_symlink("loop2", "loop1");
    fs::create_symlink("loop1", "loop2");
    const auto before = listing();
    const std::string early = message_of([&] { io::check_writable(c.path); });
    EXPECT_EQ(early, c.before_writing ? c.message : "(no error)");
    EXPECT_EQ(message_of([&] { io::write_file(c.path, [](std::ostream& o) { o << std::string(1 << 17, 'x'); }); }),
              c.message);
    EXPECT_EQ(listing(), before) << "something was left behind";
}
INSTANTIATE_TEST_SUITE_P(Cases, FilesFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Files, WriterThatThrowsLeavesTheOldFile) {
    put_file("x.csv", "old\n");
    EXPECT_THROW(io::write_file("x.csv",
                                [](std::ostream& o) {
                                    o << "half";
                                    throw std::runtime_error("stop");
                                }),
                 std::runtime_error);
    EXPECT_EQ(slurp("x.csv"), "old\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"x.csv"});
}

// --- sets ------------------------------------------------------------------

TEST_F(Files, SetChangesNothingUntilCommit) {
    put_file("x.csv", "old csv\n");
    std::ostringstream note;
    {
        io::OutputSet set(note);
        set.add("x.csv", [](std::ostream& o) { o << "new csv\n"; });
        set.add("x.gp") << "new script\n";
        // gnuplot reads the CSV's temporary and writes the picture's.
        EXPECT_EQ(slurp(set.temporary("x.csv")), "new csv\n");
        put_file(set.add_external("x.svg"), "new picture\n");
        EXPECT_EQ(slurp("x.csv"), "old csv\n");
        EXPECT_FALSE(fs::exists("x.gp"));
    }  // not committed
    EXPECT_EQ(listing(), std::vector<std::string>{"x.csv"});
    EXPECT_EQ(slurp("x.csv"), "old csv\n");
}

TEST_F(Files, SetRenamesTheFirstMemberLast) {
    io::OutputSet set(std::cerr);
    set.add("x.csv") << "csv\n";
    set.add("x.gp") << "script\n";
    const std::string picture = set.add_external("x.svg");
    put_file(picture, "picture\n");
    chmod(picture.c_str(), 0600);  // as gnuplot leaves it: the set gives it the usual mode
    set.commit();
    struct stat csv {}, gp {}, svg {};
    stat("x.csv", &csv);
    stat("x.gp", &gp);
    stat("x.svg", &svg);
    // A rename changes the ctime of the file it moves.
    const auto ns = [](const struct stat& s) { return s.st_ctim.tv_sec * 1000000000LL + s.st_ctim.tv_nsec; };
    EXPECT_LE(ns(svg), ns(gp));
    EXPECT_LE(ns(gp), ns(csv));
    EXPECT_EQ(slurp("x.svg"), "picture\n");
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(mode_of("x.svg"), 0666u & ~mask);
    EXPECT_EQ(listing(), (std::vector<std::string>{"x.csv", "x.gp", "x.svg"}));
}

// The flow of a plot: gnuplot reads the CSV's temporary and draws into the
// picture's, all renamed together. The script names the CSV for later runs.
TEST_F(Files, GnuplotDrawsFromAndIntoTemporaries) {
    if (io::run_program({"sh", "-c", "command -v gnuplot >/dev/null"}, ".") != 0)
        GTEST_SKIP() << "gnuplot is not installed";
    fs::create_directory("out");
    io::OutputSet set(std::cerr);
    set.add("out/x.csv", [](std::ostream& o) { o << "field_G,absorption\n1,2\n2,3\n"; });
    set.add("out/x.gp", [](std::ostream& o) {
        o << "if (!exists('data')) data = 'x.csv'\nif (!exists('outfile')) outfile = 'x.svg'\n"
             "set terminal svg\nset output outfile\nset datafile separator ','\n"
             "plot data using 1:2 with lines\n";
    });
    const std::string picture = set.add_external("out/x.svg");
    const std::string names = "data='" + set.temporary("out/x.csv") + "'; outfile='" + picture + "'";
    ASSERT_EQ(io::run_program({"gnuplot", "-e", names, set.temporary("out/x.gp")}, "."), 0);
    set.commit();
    EXPECT_NE(slurp("out/x.svg").find("<svg"), std::string::npos);
    EXPECT_EQ(listing("out"), (std::vector<std::string>{"x.csv", "x.gp", "x.svg"}));
}

// Without gnuplot, an earlier run's picture stayed beside the new CSV.
TEST_F(Files, StalePictureIsRemovedAtCommitWithANote) {
    put_file("x.svg", "picture of an earlier run\n");
    std::ostringstream note;
    io::OutputSet set(note);
    set.add("x.csv") << "csv\n";
    set.remove_stale("x.svg");
    set.remove_stale("x.png");  // none there: nothing said
    EXPECT_TRUE(fs::exists("x.svg")) << "removed before commit";
    set.commit();
    EXPECT_EQ(listing(), std::vector<std::string>{"x.csv"});
    EXPECT_EQ(note.str(), "tripletsim: removed x.svg, left from an earlier run\n");

    std::ostringstream quiet;
    EXPECT_FALSE(io::remove_stale("/dev/null", quiet)) << "only regular files are removed";
    EXPECT_EQ(quiet.str(), "");
}

TEST_F(Files, RunProgramRunsInTheFolderAndGivesItsStatus) {
    fs::create_directory("plots");
    EXPECT_EQ(io::run_program({"sh", "-c", "pwd > here; exit 3"}, "plots"), 3);
    EXPECT_EQ(slurp("plots/here"), fs::canonical("plots").string() + "\n");
    EXPECT_EQ(io::run_program({"no-such-program-here"}, "."), 127);
}

// A Windows program splits its one command line by the C runtime's rules,
// written here from their description: blanks part arguments outside quotes;
// 2n backslashes and a quote are n backslashes and a quote that opens or
// closes; 2n + 1 backslashes and a quote are n backslashes and a literal
// quote; other backslashes are literal.
std::vector<std::string> split_windows_command_line(const std::string& line) {
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false, started = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2 == 1) {
                    arg += '"';
                    ++i;
                }
            } else {
                arg.append(n, '\\');
            }
            started = true;
        } else if (c == '"') {
            quoted = !quoted;
            started = true;
            ++i;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (started)
                args.push_back(arg);
            arg.clear();
            started = false;
            ++i;
        } else {
            arg += c;
            started = true;
            ++i;
        }
    }
    if (started)
        args.push_back(arg);
    return args;
}

// Arguments with blanks were quoted, but a quote inside or a backslash
// before the closing quote broke the command line apart.
TEST(FilesWindows, ArgumentsSurviveTheCommandLine) {
    const struct { const char* arg; const char* quoted; } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"C:\\gnuplot\\bin\\", "C:\\gnuplot\\bin\\"},  // no blank: as it is, backslashes and all
        {"C:\\Program Files\\x.gp", "\"C:\\Program Files\\x.gp\""},
        {"my dir\\", "\"my dir\\\\\""},                        // the closing quote stays a quote
        {"a\"b", "\"a\\\"b\""},
        {"set out 'C:\\a \"b\"\\'", "\"set out 'C:\\a \\\"b\\\"\\'\""},
        {"x\\\"y", "\"x\\\\\\\"y\""},                      // a backslash before a quote: doubled, then the quote
    };
    std::string line = "gnuplot";
    std::vector<std::string> want{"gnuplot"};
    for (const auto& c : cases) {
        EXPECT_EQ(io::windows_argument(c.arg), c.quoted) << c.arg;
        line += " " + io::windows_argument(c.arg);
        want.push_back(c.arg);
    }
    EXPECT_EQ(split_windows_command_line(line), want) << line;
}

// --- signals ---------------------------------------------------------------

// SIGINT and SIGTERM once left temporaries (and gnuplot's picture) behind.
class FilesSignal : public Files, public ::testing::WithParamInterface<int> {};

TEST_P(FilesSignal, TemporariesAreRemovedAndTheStatusIsTheSignals) {
    const int sig = GetParam();
    const int status = in_child([sig] {
        io::install_signal_cleanup();
        io::TempFile csv("x.csv");
        csv.stream() << "half a file";
        csv.stream().flush();
        io::OutputSet set(std::cerr);
        set.add("y.csv") << "another";
        raise(sig);
        return 0;
    });
    EXPECT_EQ(status, 128 + sig);
    EXPECT_EQ(listing(), std::vector<std::string>{});
}
INSTANTIATE_TEST_SUITE_P(Signals, FilesSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& row) { return row.param == SIGINT ? "Int" : "Term"; });

// The program we wait for is stopped and reaped before we die.
TEST_F(Files, SignalStopsTheRunningProgram) {
    const int status = in_child([] {
        io::install_signal_cleanup();
        io::TempFile picture("x.svg");
        io::run_program({"sh", "-c", "echo $$ > pid; kill -TERM $PPID; exec sleep 30"}, ".");
        return 0;
    });
    EXPECT_EQ(status, 143);
    EXPECT_EQ(listing(), std::vector<std::string>{"pid"}) << "the picture's temporary was left";
    const pid_t program = static_cast<pid_t>(std::atol(slurp("pid").c_str()));
    ASSERT_GT(program, 0);
    EXPECT_EQ(kill(program, 0), -1) << "the program still runs";
}

// --- progress ---------------------------------------------------------------

struct Bar {
    const char* name;
    int signal;   // raised with the bar shown; 0 to end normally
    int threads;  // reporting at once
    const char* last;  // what the output ends with
};
const Bar kBars[] = {
    {"Ends", 0, 1, "100%\r\n"},
    {"EndsFromThreads", 0, 4, "100%\r\n"},
    {"Term", SIGTERM, 1, " 42%\r\n"},  // once left without a newline
    {"Int", SIGINT, 1, " 42%\r\n"},
};

class FilesProgress : public ::testing::TestWithParam<Bar> {};

// On a pseudo-terminal, which the terminal driver turns "\n" into "\r\n" on.
TEST_P(FilesProgress, LineEndsWithANewline) {
    const Bar& c = GetParam();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0 || dup2(tty, STDERR_FILENO) < 0)
            _exit(99);
        close(tty);
        close(master);
        io::install_signal_cleanup();
        {
            io::Progress progress("powder");
            if (c.signal) {
                progress(42, 100);
                raise(c.signal);
            }
            std::vector<std::thread> workers;
            for (int t = 0; t < c.threads; ++t)
                workers.emplace_back([&] {
                    for (long i = 0; i <= 1000; ++i)
                        progress(i, 1000);
                });
            for (auto& w : workers)
                w.join();
        }
        _exit(0);
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)  // EIO once the child is gone
        out.append(buf, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(shell_status(status), c.signal ? 128 + c.signal : 0);
    EXPECT_NE(out.find("powder [################"), std::string::npos) << out;
    ASSERT_GE(out.size(), std::strlen(c.last));
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.last)), c.last) << out;
}
INSTANTIATE_TEST_SUITE_P(Cases, FilesProgress, ::testing::ValuesIn(kBars),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FilesProgressOff, NothingIsDrawnWhenStderrIsNotATerminal) {
    ::testing::internal::CaptureStderr();
    {
        io::Progress progress("powder");
        progress(50, 100);
        progress(100, 100);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
