// The trace page: a recording as one self-contained HTML file, the dashboard's page in its
// replay mode with the session embedded, which opens from disk with nothing fetched. A
// recording too large for one file keeps its first and last events; the page names the span
// it leaves out.
#ifndef TESMORA_TRACE_PAGE_H
#define TESMORA_TRACE_PAGE_H

#include <cstddef>
#include <string>

struct TraceRequest {
    enum : std::size_t { DefaultMaxBytes = 48u << 20 }; // of event lines, beyond the starts

    std::string recording;
    std::size_t maxBytes = DefaultMaxBytes;
    int markLine = 0;     // an event to mark (replay's first difference), or 0
    std::string markText; // what is wrong there
};

// The page's Content-Security-Policy, in its <meta> tag: no request of any kind (no fetch,
// image, font, frame, WebSocket, beacon, prefetch, form submission, <base>), its own inline
// script and style, images from data: URLs only.
extern const char tracePagePolicy[];
// What `view --http` sends as the page's header besides: no page may frame it (which a <meta>
// cannot say).
extern const char tracePageFraming[];

struct TracePage {
    std::string html;
    std::size_t events = 0;  // in the page
    std::size_t leftOut = 0; // events of the recording it leaves out
    std::string leftOutSpan; // "lines 120 to 4999", when it leaves any out
};

// Reads the recording as replay does and makes its page; false with the reason, in replay's
// words ("FILE:LINE: missing field \"bytes\"").
bool makeTracePage(const TraceRequest &request, TracePage &page, std::string &error);

#endif
