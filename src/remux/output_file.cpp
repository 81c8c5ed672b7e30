/*
 * Builds an output under a hidden name and then gives it its final name in one step.
 * createTemporary fills temporaryPath, and commitOutput or discardOutput empties it again. Between
 * them removeOnInterrupt copies the path into a fixed buffer for the signal handler, whose first
 * byte says whether there is a file to remove.
 */
#include "remux/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// For the signal handler: it may only use what is async-signal-safe.
char g_interruptedTemporary[4096];

void onInterrupt(int signal)
{
    if (g_interruptedTemporary[0] != '\0') ::unlink(g_interruptedTemporary);
    // The default action must be back before the raise, or the signal would come to this handler
    // again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

bool createTemporary(PendingOutput& out, std::string& reason)
{
    const std::size_t slash = out.finalPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : out.finalPath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? out.finalPath : out.finalPath.substr(slash + 1);
    // Staying in the output's folder keeps both names on one file system, as rename and link need:
    // "out/a.mkv" gives "out/.a.mkv.XXXXXX.part".
    std::string pattern = folder + "." + name + ".XXXXXX.part";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The 5 is the length of ".part"; mkstemps replaces the six X before it within the buffer.
    const int fd = ::mkstemps(buffer.data(), 5);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // mkstemps makes the file private; the output gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    out.temporaryPath = buffer.data();
    return true;
}

bool commitOutput(PendingOutput& out, bool overwrite, std::string& reason)
{
    int result = 0;
    if (overwrite) {
        result = ::rename(out.temporaryPath.c_str(), out.finalPath.c_str());
    } else {
        // A link fails where the name exists, so that nothing that appeared
        // meanwhile is replaced.
        result = ::link(out.temporaryPath.c_str(), out.finalPath.c_str());
        if (result == 0) ::unlink(out.temporaryPath.c_str());
    }
    if (result != 0) {
        reason = errno == EEXIST ? "already exists (use -y to replace it)" : std::strerror(errno);
        return false;
    }
    // Reached only on success: after a failure the path stays, so that discardOutput can still
    // remove the file.
    g_interruptedTemporary[0] = '\0';
    out.temporaryPath.clear();
    return true;
}

void discardOutput(PendingOutput& out)
{
    if (out.temporaryPath.empty()) return;
    g_interruptedTemporary[0] = '\0';
    ::unlink(out.temporaryPath.c_str());
    out.temporaryPath.clear();
}

void removeOnInterrupt(const PendingOutput& out)
{
    // A path that does not fit with its terminator is not registered, and the signals keep the
    // action they had.
    if (out.temporaryPath.size() >= sizeof g_interruptedTemporary) return;
    std::memcpy(g_interruptedTemporary, out.temporaryPath.c_str(), out.temporaryPath.size() + 1);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onInterrupt);
}
