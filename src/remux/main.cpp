// hxremux: camera recordings straight to a playable MKV, MP4 or MOV file.

#include "remux/remux.h"
#include "remux/run_hxremux.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/files.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

#if defined(_WIN32)

namespace {

// The messages are UTF-8, whatever names they carry (Küche.264). Where
// standard error is a console, it is set to show UTF-8 for the run (and
// gets its own code page back after), and the C runtime hands it the bytes
// as they are, a message at a time: in text mode it would read them in the
// ANSI code page, and unbuffered it writes a byte at a time, which the
// console cannot put together into a character. (Each message is flushed
// as it is written.) A console takes a line feed alone as a new line;
// redirected, standard error keeps its CR LF.
struct ConsoleInUtf8 {
    bool console = false;
    UINT previous = 0;
    ConsoleInUtf8()
    {
        DWORD mode = 0;
        console = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
        if (!console) return;
        previous = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
        ::_setmode(::_fileno(stderr), _O_BINARY);
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    }
    ConsoleInUtf8(const ConsoleInUtf8&) = delete;
    ConsoleInUtf8& operator=(const ConsoleInUtf8&) = delete;
    ~ConsoleInUtf8()
    {
        if (!console) return;
        std::fflush(stderr);
        if (previous != 0) ::SetConsoleOutputCP(previous);
    }
};

// Started from Explorer (a double-click, or files dropped on the program):
// the console is the program's own, and closes when it ends. Started from a
// command prompt, the console is shared with the prompt. Standard input
// must be that console too, to wait for the key: a run with its input
// redirected is never taken for one from Explorer.
bool ownsConsole()
{
    DWORD processes[2];
    DWORD mode = 0;
    return ::GetConsoleProcessList(processes, 2) == 1 &&
           ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Explorer passes the dropped files and folders as full paths, never
// options.
bool onlyPaths(const std::vector<std::string>& args)
{
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] == '-') return false;
    }
    return true;
}

int runFromExplorer(std::vector<std::string> args)
{
    // The console is this program's alone.
    const ConsoleInUtf8 utf8;
    int status = kStatusDone;
    if (args.size() <= 1) {
        std::fputs(
            "hxremux turns camera recordings (.264 and .265 files) into MP4 files that\n"
            "play anywhere.\n"
            "\n"
            "Drop recordings, or folders of them, onto hxremux.exe: each recording becomes\n"
            "an .mp4 file beside it. From a command prompt, 'hxremux --help' tells more.\n",
            stderr);
    } else {
        // MP4 with AAC: what Windows' own player, phones and messaging
        // apps play. Dropped again, what was converted is skipped.
        args.insert(args.begin() + 1, {"--each", "-f", "mp4", "--"});
        std::vector<char*> argv = platform::argvOf(args);
        status = runHxremux(static_cast<int>(args.size()), argv.data());
    }
    std::fputs("\nPress any key to close this window.\n", stderr);
    std::fflush(stderr);
    ::_getch();
    return status;
}

}  // namespace

// Windows hands over the command line in UTF-16; the program works in UTF-8
// so that any file name survives the trip to the output names.
int wmain(int argc, wchar_t** wargv)
{
    std::vector<std::string> args = platform::utf8Arguments(argc, wargv);
    if (ownsConsole() && onlyPaths(args)) return runFromExplorer(args);
    const ConsoleInUtf8 utf8;
    std::vector<char*> argv = platform::argvOf(args);
    return runHxremux(static_cast<int>(args.size()), argv.data());
}

#else

int main(int argc, char** argv)
{
    return runHxremux(argc, argv);
}

#endif
