#pragma once

#include <cstdint>
#include <vector>

#include "render/api/debug_line_sink.h"

namespace kst::testing {

// Keeps every line drawn into it.
struct RecordingSink : DebugLineSink {
    struct Line {
        Vector3 a, b;
        uint32_t argb;
    };
    std::vector<Line> lines;
    void add_line(const Vector3& a, const Vector3& b, uint32_t argb) override { lines.push_back({a, b, argb}); }
};

// Installs a sink under an index for the scope of a test.
class InstalledSink {
public:
    InstalledSink(int32_t index, DebugLineSink* sink) : index_(index) { set_debug_line_sink(index, sink); }
    ~InstalledSink() { set_debug_line_sink(index_, nullptr); }
    InstalledSink(const InstalledSink&) = delete;
    InstalledSink& operator=(const InstalledSink&) = delete;

private:
    int32_t index_;
};

}  // namespace kst::testing
