// files.cpp: temporaries beside their targets, renames, direct writes.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "cleanup.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace io {
namespace {

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

[[noreturn]] void fail(const std::string& path, int err) {
    throw FileError("cannot write " + path + ": " + reason(err));
}

[[noreturn]] void fail_folder(const std::string& path, const std::string& folder, int err) {
    throw FileError("cannot write " + path + ": folder " + folder + ": " + reason(err));
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// "a/b/c.csv" -> "a/b/", "c.csv" -> "": the prefix a sibling file takes.
std::string folder_prefix(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folder_of(const std::string& path) {
    const std::string prefix = folder_prefix(path);
    if (prefix.empty())
        return ".";
    return prefix.size() == 1 ? prefix : prefix.substr(0, prefix.size() - 1);
}

std::string name_of(const std::string& path) { return path.substr(folder_prefix(path).size()); }

// The process's umask. Linux shows it in /proc; elsewhere reading it means
// setting it for a moment, so that is done once.
#ifndef _WIN32
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    static const mode_t mask = [] {
        const mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}
#endif

// Holds back the signals the cleanup handler takes, in this thread, while
// a temporary or a child exists that the handler does not know of yet.
class SignalsHeld {
public:
#ifndef _WIN32
    SignalsHeld() {
        sigset_t block;
        sigemptyset(&block);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    const sigset_t& old() const { return old_; }

private:
    sigset_t old_;
#else
    ~SignalsHeld() {}  // nothing to hold back there
#endif
};

enum class Kind { standard_output, direct, replace };

struct Target {
    Kind kind;
    std::string real;  // the final target, for Kind::replace
    bool exists = false;
    struct stat st {};
};

Target classify(const std::string& path) {
    if (path.empty())
        throw FileError("cannot write a file without a name");
    if (path == "-" || path == "/dev/stdout")
        return {Kind::standard_output, {}};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            fail(path, EISDIR);
        if (!S_ISREG(st.st_mode))
            return {Kind::direct, {}};
    } else if (errno != ENOENT) {
        fail(path, errno);
    }
    Target t{Kind::replace, final_target(path)};
    t.exists = stat(t.real.c_str(), &t.st) == 0;
    return t;
}

// What a plain write would refuse, and what the temporary and rename need.
void check(const std::string& path, const Target& t) {
    if (t.kind == Kind::standard_output)
        return;
    if (t.kind == Kind::direct) {
        if (access(path.c_str(), W_OK) != 0)
            fail(path, errno);
        return;
    }
    const std::string folder = folder_of(t.real);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        fail_folder(path, folder, errno);
    if (!S_ISDIR(st.st_mode))
        fail_folder(path, folder, ENOTDIR);
    if (t.exists && access(t.real.c_str(), W_OK) != 0)
        fail(path, errno);
#ifndef _WIN32
    if (access(folder.c_str(), W_OK | X_OK) != 0)  // for the temporary and the rename
        fail_folder(path, folder, errno);
#endif
}

// Writes through a file descriptor and remembers the first error's errno,
// which a std::ofstream would lose.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }
    // Writes out what is buffered; false (with error() set) on failure.
    bool drain() {
        const char* p = pbase();
        while (p < pptr() && error_ == 0) {
            const auto n = ::write(fd_, p, static_cast<unsigned>(pptr() - p));
            if (n > 0)
                p += n;
            else if (n < 0 && errno != EINTR)
                error_ = errno;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

int flush_and_close(std::unique_ptr<FdBuf>& buf, int& fd, bool to_disk) {
    int err = 0;
    if (buf && !buf->drain())
        err = buf->error();
#ifndef _WIN32
    if (err == 0 && to_disk && fsync(fd) != 0 && errno != EINVAL)  // EINVAL: cannot be synced
        err = errno;
#else
    if (err == 0 && to_disk && _commit(fd) != 0)
        err = errno;
#endif
    if (close(fd) != 0 && err == 0)
        err = errno;
    fd = -1;
    return err;
}

bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

std::string final_target(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        // st_size is 0 for links in /proc: give room for any path.
        std::string link(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 4096) + 1, '\0');
        const ssize_t n = readlink(p.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) == link.size())
            fail(path, n < 0 ? errno : ENAMETOOLONG);
        link.resize(static_cast<std::size_t>(n));
        p = link.front() == '/' ? link : folder_prefix(p) + link;
    }
    fail(path, ELOOP);
#endif
}

void check_writable(const std::string& path) { check(path, classify(path)); }

namespace {

// The absolute name of the file path ends at, with the symlinks of its
// folders resolved; lower case on Windows.
std::string resolved_name(const std::string& path) {
    std::string target = path;
    try {
        target = final_target(path);
    } catch (const FileError&) {
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
    if (ec)
        p = std::filesystem::absolute(target, ec).lexically_normal();
    std::string name = p.string();
#ifdef _WIN32
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return name;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
#ifndef _WIN32
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
    return resolved_name(a) == resolved_name(b);
}

bool writes_directly(const std::string& path) {
    try {
        return classify(path).kind != Kind::replace;
    } catch (const FileError&) {
        return false;
    }
}

struct TempFile::Impl {
    int fd = -1;
    int slot = -1;
    bool to_cout = false;
    bool streamed = false;
    bool exists = false;
    struct stat old {};
    std::unique_ptr<FdBuf> buf;
    std::unique_ptr<std::ostream> out;
};

TempFile::TempFile(const std::string& target) : target_(target), impl_(std::make_unique<Impl>()) {
    const Target t = classify(target);
    check(target, t);
    if (t.kind != Kind::replace) {
        direct_ = true;
        impl_->to_cout = t.kind == Kind::standard_output;
        path_ = impl_->to_cout ? "/dev/stdout" : target;
        final_ = path_;
        return;
    }
    final_ = t.real;
    impl_->exists = t.exists;
    impl_->old = t.st;
    // Hidden, unique, and in the target's own folder so that the rename stays
    // on one file system.
    std::string name = folder_prefix(final_) + "." + name_of(final_) + ".tmp-XXXXXX";
    const SignalsHeld held;
#ifdef _WIN32
    impl_->fd = mkstemp(name.data());
#else
    impl_->fd = mkostemp(name.data(), O_CLOEXEC);
#endif
    if (impl_->fd < 0)
        fail(target, errno);
    path_ = name;
    impl_->slot = cleanup::add(path_.c_str());
}

TempFile::~TempFile() {
    if (impl_->fd >= 0)
        close(impl_->fd);
    if (!direct_ && !committed_) {
        unlink(path_.c_str());
        cleanup::remove(impl_->slot);
    }
}

std::ostream& TempFile::stream() {
    if (impl_->to_cout)
        return std::cout;
    if (!impl_->out) {
        if (direct_) {
            impl_->fd = open(path_.c_str(), O_WRONLY);
            if (impl_->fd < 0)
                fail(target_, errno);
        }
        impl_->buf = std::make_unique<FdBuf>(impl_->fd);
        impl_->out = std::make_unique<std::ostream>(impl_->buf.get());
        impl_->streamed = true;
    }
    return *impl_->out;
}

void TempFile::finish() {
    if (impl_->to_cout) {
        std::cout.flush();
        if (!std::cout)
            throw FileError("cannot write to standard output");
        return;
    }
    if (impl_->fd < 0)
        return;
    int err = 0;
#ifndef _WIN32
    const mode_t mode = impl_->exists ? impl_->old.st_mode & 07777 : 0666 & ~process_umask();
    if (!direct_ && impl_->streamed) {
        // Keep the replaced file's owner (when we may) and permissions; in
        // this order, as a change of owner clears the set-id bits.
        if (impl_->exists && (impl_->old.st_uid != geteuid() || impl_->old.st_gid != getegid()))
            (void)!fchown(impl_->fd, impl_->old.st_uid, impl_->old.st_gid);
        if (fchmod(impl_->fd, mode) != 0)
            err = errno;
    }
#endif
    const int closed = flush_and_close(impl_->buf, impl_->fd, !direct_);
    if (err == 0)
        err = closed;
#ifndef _WIN32
    // Another program wrote the file by its name: set the mode by name too.
    if (err == 0 && !direct_ && !impl_->streamed && chmod(path_.c_str(), mode) != 0)
        err = errno;
#endif
    if (err != 0)
        fail(target_, err);
}

void TempFile::publish() {
    if (direct_ || committed_) {
        committed_ = true;
        return;
    }
    if (!replace_file(path_, final_))
        fail(target_, errno);
    committed_ = true;
    cleanup::remove(impl_->slot);
}

void TempFile::commit() {
    finish();
    publish();
}

void write_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
    TempFile file(path);
    write(file.stream());
    file.commit();
}

// --- OutputSet ---------------------------------------------------------

namespace {

// Exclusive locks on folders, taken in name order so that two sets cannot
// wait for each other; released when destroyed. A folder that cannot be
// locked (some network file systems) is used unlocked.
class FolderLocks {
public:
    explicit FolderLocks(std::vector<std::string> folders) {
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
#ifndef _WIN32
        for (const std::string& folder : folders) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            fds_.push_back(fd);
        }
#endif
    }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;
    ~FolderLocks() {
        for (const int fd : fds_)
            close(fd);
    }

private:
    std::vector<int> fds_;
};

}  // namespace

OutputSet::OutputSet(std::ostream& note) : note_(note) {}

OutputSet::~OutputSet() = default;

std::ostream& OutputSet::add(const std::string& path) {
    members_.push_back(std::make_unique<TempFile>(path));
    return members_.back()->stream();
}

void OutputSet::add(const std::string& path, const std::function<void(std::ostream&)>& write) {
    std::ostream& out = add(path);
    write(out);
    out.flush();  // so that another program can read the temporary now
}

std::string OutputSet::add_external(const std::string& path) {
    members_.push_back(std::make_unique<TempFile>(path));
    return members_.back()->path();
}

const std::string& OutputSet::temporary(const std::string& path) const {
    for (const auto& m : members_)
        if (m->target() == path)
            return m->path();
    throw std::out_of_range("not in this output set: " + path);
}

void OutputSet::remove_stale(const std::string& path) { stale_.push_back(path); }

void OutputSet::commit() {
    // Every member complete before anything is renamed.
    for (const auto& m : members_)
        m->finish();
    std::vector<std::string> folders;
    for (const auto& m : members_)
        if (!m->direct())
            folders.push_back(folder_of(m->destination()));
    for (const std::string& path : stale_)
        folders.push_back(folder_of(final_target(path)));
    const FolderLocks locks(folders);
    for (const std::string& path : stale_)
        io::remove_stale(path, note_);
    for (auto m = members_.rbegin(); m != members_.rend(); ++m)
        (*m)->publish();
}

bool remove_stale(const std::string& path, std::ostream& note) {
    std::string real;
    try {
        real = final_target(path);
    } catch (const FileError&) {
        return false;
    }
    struct stat st {};
#ifdef _WIN32
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
#else
    if (lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
#endif
        return false;
    if (unlink(real.c_str()) == 0) {
        note << "tripletsim: removed " << path << ", left from an earlier run\n";
        return true;
    }
    note << "tripletsim: warning: cannot remove " << path << ", left from an earlier run: "
         << reason(errno) << '\n';
    return false;
}

// --- running a program --------------------------------------------------

std::string windows_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each is doubled and the quote escaped.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');  // before the closing quote
    return out + "\"";
}

#ifndef _WIN32
int run_program(const std::vector<std::string>& argv, const std::string& dir) {
    if (argv.empty())
        return 127;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = -1;
    {
        // No signal between fork and recording the child, so the handler
        // always knows whom to stop.
        const SignalsHeld held;
        pid = fork();
        if (pid == 0) {
            // Our handler is not the program's: it would remove our files.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                struct sigaction now {};
                sigaction(sig, nullptr, &now);
                if (now.sa_handler != SIG_IGN)
                    signal(sig, SIG_DFL);
            }
            pthread_sigmask(SIG_SETMASK, &held.old(), nullptr);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid > 0)
            cleanup::set_child(pid);
    }
    if (pid < 0)
        return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    cleanup::set_child(0);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
#else
int run_program(const std::vector<std::string>& argv, const std::string& dir) {
    if (argv.empty())
        return 127;
    // _spawnvp joins the arguments into one command line, which the program splits again.
    std::vector<std::string> quoted;
    for (const std::string& a : argv)
        quoted.push_back(windows_argument(a));
    std::vector<const char*> args;
    for (const std::string& a : quoted)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    char old[MAX_PATH];
    if (!_getcwd(old, sizeof old) || _chdir(dir.c_str()) != 0)
        return 127;
    const intptr_t rc = _spawnvp(_P_WAIT, argv[0].c_str(), args.data());
    _chdir(old);
    return rc < 0 ? 127 : static_cast<int>(rc);
}
#endif

}  // namespace io
