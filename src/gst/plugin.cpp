// The plugin "hxdemux": the type finder that knows a recording by its first
// bytes, and the demuxer that plays it.

#include "demux.h"
#include "play/player.h"

#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// A recording's first bytes: the file tag, its header and the record behind
// it. Raw H.264 or H.265 in a .264 file is left to the parsers' finders.
void findRecording(GstTypeFind* find, gpointer /*unused*/)
{
    // As much of the start as there is, up to 4 KiB; a source that does not
    // know its length may still give less than asked.
    constexpr guint64 kWanted = 4096;
    const guint64 length = gst_type_find_get_length(find);
    const std::array<guint64, 5> sizes{length != 0 ? std::min(length, kWanted) : kWanted, 512, 64,
                                       24, 16};
    for (const guint64 size : sizes) {
        const guint8* bytes = gst_type_find_peek(find, 0, static_cast<guint>(size));
        if (bytes == nullptr) continue;
        if (looksLikeRecording(bytes, static_cast<std::int64_t>(size))) {
            GstCaps* caps = gst_caps_new_empty_simple("video/x-hxvs");
            gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
            gst_caps_unref(caps);
        }
        return;
    }
}

gboolean initPlugin(GstPlugin* plugin)
{
    GstCaps* caps = gst_caps_new_empty_simple("video/x-hxvs");
    const gboolean found = gst_type_find_register(plugin, "video/x-hxvs", GST_RANK_PRIMARY,
                                                  findRecording, "264", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    if (found == FALSE) return FALSE;
    return gst_element_register(plugin, "hxvsdemux", GST_RANK_PRIMARY, hxvsDemuxGetType());
}

}  // namespace

// GStreamer finds the plugin by this symbol, the only one exported.
extern "C" {
GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_hxdemux_get_desc();
GST_PLUGIN_EXPORT GstPluginDesc gst_plugin_desc = {
    GST_VERSION_MAJOR,
    GST_VERSION_MINOR,
    "hxdemux",
    "Camera recordings of tagged HXVS/HXVT records: pictures and A-law audio on one clock",
    initPlugin,
    HXGST_VERSION,
    "MIT/X11",
    "hxdemux",  // source module
    "hxdemux",  // package
    "hxdemux",  // origin
    nullptr,    // release date
    GST_PADDING_INIT};
const GstPluginDesc* gst_plugin_hxdemux_get_desc()
{
    return &gst_plugin_desc;
}
}
