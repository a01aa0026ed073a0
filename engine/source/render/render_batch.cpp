#include "render/render_batch.h"

#include "platform/recursive_lock.h"
#include "render/api/device_holder.h"

namespace kst {

RenderBatch::~RenderBatch() {
    RenderDeviceHolder* holder = RenderDeviceHolder::try_instance();
    if (holder == nullptr) platform::fatal_stop("A render batch was released while no render system exists");
    holder->batch_released(this);
}

RenderBatch& RenderBatch::operator=(const RenderBatch& other) {
    // The producer list is the one part that allocates: copied first, so that a refusal leaves this batch as it
    // was, not another's kind and parameters over its own producers.
    std::vector<KeptReference<GeometryProducer>> copied = other.producers;
    reserved0 = other.reserved0;
    kind = other.kind;
    sort_key = other.sort_key;
    reserved1 = other.reserved1;
    mode = other.mode;
    template_entry = other.template_entry;
    parameters = other.parameters;
    producers.swap(copied);
    first = other.first;
    count = other.count;
    name = other.name;
    reserved2 = other.reserved2;
    return *this;
}

}  // namespace kst
