#pragma once

// hxremux's run from its arguments: the options, then --info, --each or the
// remux; returns the exit status. Every way of starting hxremux (the
// command line, files dropped on hxremux.exe, the web page's Worker) comes
// through here, so that all of them convert alike.
int runHxremux(int argc, char** argv);
