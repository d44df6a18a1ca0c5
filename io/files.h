// files.h: output files that are either complete and from one run, or absent.
//
// A regular file is written to a unique temporary in the folder of its final
// target (symlinks followed), then renamed onto it, keeping the permission
// bits of the file it replaces. "-" and "/dev/stdout" are standard output;
// anything else that exists and is not a regular file (a device, a FIFO) is
// written directly. Failures throw FileError naming the user's path and the
// system's reason: "cannot write x.csv: Permission denied".
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace io {

// A file that cannot be written; the message is one line without a period.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws FileError unless path can be written: "-", a writable device or FIFO,
// or a regular file (existing and writable, or new) whose folder exists and is
// writable. Call it before any long work; prefix the option's name yourself.
void check_writable(const std::string& path);

// Whether path is written directly rather than through a temporary: "-",
// "/dev/stdout", or an existing file that is not a regular file.
bool writes_directly(const std::string& path);

// The file at the end of path's chain of symlinks (path itself if none);
// the target need not exist.
std::string final_target(const std::string& path);

// Whether a and b name one file: the same device and inode where both
// exist, else the same name once symlinks and "..", "." are resolved (on
// Windows, whose inode numbers mean nothing, always by name).
bool same_file(const std::string& a, const std::string& b);

// One output file on its way: a temporary beside the final target, removed
// again unless commit() renames it onto the target. A direct target has no
// temporary: path() is the target itself.
class TempFile {
public:
    explicit TempFile(const std::string& target);  // checks as check_writable does
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();  // removes the temporary unless committed

    const std::string& target() const { return target_; }  // as the user wrote it
    const std::string& path() const { return path_; }      // where to write, e.g. for gnuplot
    const std::string& destination() const { return final_; }  // what the rename replaces
    bool direct() const { return direct_; }

    // A stream into path(); its write errors are reported by commit().
    std::ostream& stream();

    // Flushes the stream, gives the temporary the old file's permission bits
    // (or 0666 less the umask) and renames it onto the target.
    void commit();

private:
    friend class OutputSet;
    void finish();   // flush, check, set the mode: everything but the rename
    void publish();  // the rename
    struct Impl;
    std::string target_, path_, final_;
    bool direct_ = false, committed_ = false;
    std::unique_ptr<Impl> impl_;
};

// Writes a file through a unique temporary beside the target and a rename;
// "-" is standard output; a non-regular target is written directly. When
// write throws, the target is untouched and the exception passes on.
void write_file(const std::string& path, const std::function<void(std::ostream&)>& write);

// Files that belong together (a CSV, its gnuplot script, its picture), all
// written to temporaries and renamed only when every one is complete.
//
// Guarantee: commit() renames the members in the reverse order of add(), so
// add the CSV first and it is renamed last; files named by remove_stale() are
// removed before any rename. Commits of sets in the same folders are
// serialised (a lock on each folder, POSIX only), so once commits have ended
// every member comes from the same run, and a reader who sees a new CSV finds
// beside it the script and picture written with it (or a later run's). Only
// during a commit can a reader see new script and picture beside the old CSV.
// A set destroyed without commit() removes its temporaries and changes nothing.
//
// A plot, with a script that takes `data` and `outfile` from -e when given:
//     io::OutputSet set(std::cerr);
//     set.add("x.csv", write_csv);
//     set.add("x.gp", write_script);
//     if (gnuplot) {  // reads the CSV's and the script's temporaries
//         const std::string picture = set.add_external("x.svg");
//         run_program({"gnuplot", "-e", "data='" + set.temporary("x.csv") + "'; outfile='" +
//                      picture + "'", set.temporary("x.gp")}, ".");
//     } else {
//         set.remove_stale("x.svg");
//     }
//     set.commit();
class OutputSet {
public:
    explicit OutputSet(std::ostream& note);  // where remove_stale() says what it removed
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet();

    // A stream into the member's temporary; valid until commit().
    std::ostream& add(const std::string& path);
    // Writes the member now through write and flushes it, so that another
    // program (gnuplot) can read its temporary() before the commit.
    void add(const std::string& path, const std::function<void(std::ostream&)>& write);
    // Reserves a member that another program fills; returns the path it is
    // to write (the temporary, or the target itself when direct).
    std::string add_external(const std::string& path);
    // The path a member is being written to, e.g. the CSV's temporary for
    // gnuplot to read (flush a stream from add(path) first); throws
    // std::out_of_range for a path not added.
    const std::string& temporary(const std::string& path) const;

    // At commit, remove a file left from an earlier run (a picture that
    // could not be drawn this time), if it is a regular file.
    void remove_stale(const std::string& path);

    void commit();

private:
    std::ostream& note_;
    std::vector<std::unique_ptr<TempFile>> members_;
    std::vector<std::string> stale_;
};

// Removes the regular file at the end of path's symlinks and says so on note
// in one line ("tripletsim: removed x.svg, left from an earlier run"); a
// file that cannot be removed gets a warning line instead. Returns whether
// a file was removed.
bool remove_stale(const std::string& path, std::ostream& note);

// Runs argv[0] (looked up on PATH) with its arguments in folder dir and waits
// for it. While it runs, a SIGINT or SIGTERM stops it before we exit. Returns
// its exit status, 127 when it cannot be started, 128 + signal when killed.
int run_program(const std::vector<std::string>& argv, const std::string& dir);

// One argument as a Windows command line must carry it for the C runtime to
// hand it back unchanged: as it is when it holds no blank and no quote (and is
// not empty), else in quotes, with each quote escaped by a backslash and the
// backslashes before a quote, or before the closing one, doubled. Used by
// run_program on Windows, where a program gets one command line, not argv.
std::string windows_argument(const std::string& arg);

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE: it ends an open
// progress line, stops a running program, removes every temporary still
// pending and dies of the signal (status 130, 143 in a shell). Call once,
// from main, before any output starts. Signals already ignored stay ignored.
void install_signal_cleanup();

}  // namespace io
