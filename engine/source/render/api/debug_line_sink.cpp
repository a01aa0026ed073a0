/*
 * Keeps one borrowed pointer per sink index in a process-wide table without a lock; a slot must be
 * cleared or replaced before its sink dies.
 */
#include "render/api/debug_line_sink.h"

namespace kst {

namespace {

DebugLineSink* sinks[DebugLineSink::count] = {};

bool valid(int32_t index) { return index >= 0 && index < DebugLineSink::count; }

}  // namespace

DebugLineSink* debug_line_sink(int32_t index) noexcept { return valid(index) ? sinks[index] : nullptr; }

void set_debug_line_sink(int32_t index, DebugLineSink* sink) noexcept {
    if (valid(index)) sinks[index] = sink;
}

}  // namespace kst
