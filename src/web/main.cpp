// hxremux's core for the web page: the same program as the command line,
// run by the page's Worker on files it mounts (the recordings, read lazily
// from the browser's File objects) and into a folder it provides (the
// origin's private file system where the browser has one). Its arguments
// are hxremux's own, so the page converts exactly as the command line does:
// the same plan, the same bytes, the same messages on standard error, the
// same --info JSON on standard output and the same exit statuses.

#include "remux/options.h"
#include "remux/remux.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv)
{
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case ParseResult::UsageError:
            return kStatusUsage;
        case ParseResult::Exit:
            if (options.help) {
                printHelp();
            } else {
                printVersion();
            }
            return kStatusDone;
        case ParseResult::Run:
            break;
    }
    // FFmpeg's own notes would repeat what our messages say, without the file.
    av_log_set_level(AV_LOG_ERROR);
    if (options.info) return describeRecordings(options);
    return remuxRecordings(options);
}
