// hxremux's core for the web page: the same program as the command line,
// run by the page's Worker on files it mounts (the recordings, read lazily
// from the browser's File objects) and into a folder it provides (the
// origin's private file system where the browser has one). Its arguments
// are hxremux's own, so the page converts exactly as the command line does:
// the same plan, the same bytes, the same messages on standard error, the
// same --info JSON on standard output and the same exit statuses.

#include "remux/run_hxremux.h"

int main(int argc, char** argv)
{
    return runHxremux(argc, argv);
}
