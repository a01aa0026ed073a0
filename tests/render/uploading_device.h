#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "render/model.h"
#include "render/reference/cpu_mesh.h"
#include "render/reference/recording_device.h"
#include "render/render_methods.h"

namespace kst::testing {

// A device that uploads the producers of each draw when it first meets them (and again when their identity or
// version changed), as drawing devices do, and reads the template each draw names; lose() forgets what it
// uploaded, as a lost device does, so the next draw uploads again. The indices of each indexed upload are kept.
class UploadingDevice : public RecordingDevice {
public:
    void submit_sorted(RenderBatch* batch) override {
        RecordingDevice::submit_sorted(batch);
        read_template(*batch);
        // Every sorted draw of models and shadow casters is an indexed one.
        auto* draw = static_cast<ModelBatch*>(batch);
        for (GeometryProducer* producer : draw->producers) upload(producer, draw->index_producer);
    }
    void submit(RenderBatch* batch) override {
        RecordingDevice::submit(batch);
        read_template(*batch);
        for (GeometryProducer* producer : batch->producers) upload(producer, nullptr);
    }
    void geometry_producer_destroyed(GeometryProducer* producer) override {
        RecordingDevice::geometry_producer_destroyed(producer);
        std::erase_if(uploaded_, [&](const auto& entry) { return entry.first.first == producer; });
    }
    void index_producer_destroyed(IndexProducer* producer) override {
        RecordingDevice::index_producer_destroyed(producer);
        std::erase_if(uploaded_, [&](const auto& entry) { return entry.first.second == producer; });
    }
    void lose() { uploaded_.clear(); }

    std::vector<std::vector<uint16_t>> uploads;

    // Techniques of the templates read.
    size_t techniques_read = 0;

private:
    // Identities and versions of a producer pair.
    using Stamps = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>;

    void read_template(const RenderBatch& batch) {
        if (batch.template_entry != nullptr) techniques_read += batch.template_entry->techniques.size();
    }
    void upload(GeometryProducer* geometry, IndexProducer* indices) {
        if (geometry == nullptr) return;
        const Stamps versions{geometry->identity(), indices != nullptr ? indices->identity() : 0, geometry->version(),
                              indices != nullptr ? indices->version() : 0};
        const auto [entry, added] = uploaded_.try_emplace({geometry, indices}, versions);
        if (!added && entry->second == versions) return;
        entry->second = versions;
        const CpuMesh mesh(*geometry, indices);
        if (indices == nullptr) return;
        const IndexList& list = *mesh.indices();
        uploads.emplace_back(list.indices, list.indices + list.count);
    }

    std::map<std::pair<const GeometryProducer*, const IndexProducer*>, Stamps> uploaded_;
};

}  // namespace kst::testing
