#pragma once

// hxvsdemux: a recording (video/x-hxvs) in, its pictures (H.264 or H.265,
// Annex B, one access unit a buffer) and its A-law audio out, on the clock
// hxremux gives them. Reads the whole file first where upstream can be read
// anywhere (length, seeks); otherwise walks the stream once as it comes.

#include <gst/gst.h>

GType hxvsDemuxGetType();
