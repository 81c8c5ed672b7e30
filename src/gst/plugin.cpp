// The plugin "hxdemux": the type finder that knows a recording by its first
// bytes, and the demuxer that plays it.

#include "demux.h"
#include "play/player.h"

#include <gst/gst.h>

#include <array>
#include <cstdint>

namespace {

// A recording's first bytes: the file tag, its header and the record behind
// it. Raw H.264 or H.265 in a .264 file is left to the parsers' finders.
void findRecording(GstTypeFind* find, gpointer /*unused*/)
{
    const guint64 length = gst_type_find_get_length(find);
    constexpr std::array<guint, 4> sizes{4096, 512, 64, 16};
    for (const guint size : sizes) {
        if (length != 0 && length < size) continue;
        const guint8* bytes = gst_type_find_peek(find, 0, size);
        if (bytes == nullptr) continue;
        if (looksLikeRecording(bytes, size)) {
            GstCaps* caps = gst_caps_new_empty_simple("video/x-hxvs");
            gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
            gst_caps_unref(caps);
        }
        return;
    }
    // Shorter than the smallest peek: all the file there is.
    if (length > 0 && length < 16) {
        const guint8* bytes = gst_type_find_peek(find, 0, static_cast<guint>(length));
        if (bytes != nullptr && looksLikeRecording(bytes, static_cast<std::int64_t>(length))) {
            GstCaps* caps = gst_caps_new_empty_simple("video/x-hxvs");
            gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
            gst_caps_unref(caps);
        }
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
