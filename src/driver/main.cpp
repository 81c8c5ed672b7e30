#include "driver/run.h"

#if defined(_WIN32)

#include "platform/files.h"

// Windows hands over the command line in UTF-16; the program works in UTF-8
// so that any file name survives the trip to the output names.
int wmain(int argc, wchar_t** wargv)
{
    std::vector<std::string> args = platform::utf8Arguments(argc, wargv);
    std::vector<char*> argv = platform::argvOf(args);
    return runHxdemux(argc, argv.data());
}

#else

int main(int argc, char** argv)
{
    return runHxdemux(argc, argv);
}

#endif
