// run_program_check ECHO_ARGS: runs ECHO_ARGS through io::run_program in a
// folder whose name has blanks, with arguments that hold blanks, quotes and
// trailing backslashes, and exits 0 when every one arrived whole (and the
// child's status came back). For Windows, where a program gets one command
// line that it splits itself; run under Wine by scripts/check-win32-bundle.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_program_check ECHO_ARGS\n");
        return 2;
    }
    const std::vector<std::string> args{"C:\\Program Files\\my dir\\", "a \"quoted\" word",
                                        "set output 'C:\\my plots\\x.svg'", "", "plain", "x\\\"y", "two  blanks"};
    const std::filesystem::path dir = std::filesystem::absolute("run program check");
    std::filesystem::create_directories(dir);
    std::vector<std::string> command{std::filesystem::absolute(argv[1]).string()};
    command.insert(command.end(), args.begin(), args.end());
    const int status = io::run_program(command, dir.string());
    std::ifstream in(dir / "args.txt", std::ios::binary);
    std::ostringstream got, want;
    got << in.rdbuf();
    for (const std::string& a : args)
        want << '[' << a << "]\n";
    if (status != 7 || got.str() != want.str()) {
        std::fprintf(stderr, "run_program_check: status %d; the child got\n%s\ninstead of\n%s", status,
                     got.str().c_str(), want.str().c_str());
        return 1;
    }
    std::printf("run_program: %zu arguments with blanks, quotes and backslashes arrived whole\n", args.size());
    return 0;
}
