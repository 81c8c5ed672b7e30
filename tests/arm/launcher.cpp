// Starts a program built for another architecture under its emulator, in the
// tests of the arm64 and armhf builds, where a program of the target cannot
// be started directly (no binfmt_misc entry is ever registered for it).
//
// Built for the host, one copy per program: PROGRAM next to PROGRAM.run,
// whose first line is the path of the real program and whose other lines
// are the emulator's command, one word a line (qemu-aarch64, -L, the
// target's root). The tests start PROGRAM as they would the real one; it
// hands the real one its argument vector as given, argv[0] included (qemu's
// -0), and the rest of the environment. LD_PRELOAD names a library of the
// target: it is handed to the program (qemu's -E) and kept from the
// emulator, which is a program of the host.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("launcher: /proc/self/exe");
        return 127;
    }
    self[n] = '\0';
    std::ifstream run(std::string(self) + ".run");
    std::string program;
    if (!std::getline(run, program) || program.empty()) {
        std::fprintf(stderr, "launcher: no program in %s.run\n", self);
        return 127;
    }
    std::vector<std::string> words;
    for (std::string line; std::getline(run, line);) {
        if (!line.empty()) words.push_back(line);
    }
    if (words.empty()) {
        std::fprintf(stderr, "launcher: no emulator in %s.run\n", self);
        return 127;
    }
    words.push_back("-0");
    words.push_back(argc > 0 ? argv[0] : program);
    if (const char* preload = std::getenv("LD_PRELOAD")) {
        words.push_back("-E");
        words.push_back(std::string("LD_PRELOAD=") + preload);
        ::unsetenv("LD_PRELOAD");
    }
    words.push_back(program);
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror(args[0]);
    return 127;
}
