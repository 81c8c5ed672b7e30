#include "remux/run_hxremux.h"

#include "remux/each.h"
#include "remux/messages.h"
#include "remux/options.h"
#include "remux/remux.h"

#include <cerrno>

extern "C" {
#include <libavutil/log.h>
}

int runHxremux(int argc, char** argv)
{
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case ParseResult::UsageError:
            return kStatusUsage;
        case ParseResult::Exit:
            // Help that never reached its reader is no success either.
            errno = 0;
            if (options.help) {
                printHelp();
            } else {
                printVersion();
            }
            return closeStandardOutput() ? kStatusDone : kStatusFailure;
        case ParseResult::Run:
            break;
    }
    // FFmpeg's own notes would repeat what our messages say, without the
    // file; its warnings are for a user who reports a problem.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR);
    sendFfmpegLogThroughMessages();
    if (options.info) return describeRecordings(options);
    return options.each ? remuxEach(options) : remuxRecordings(options);
}
