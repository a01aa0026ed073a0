#pragma once

#include <cstddef>
#include <cstdint>

#include "render/api/render_context.h"
#include "render/reference/recording_device.h"
#include "render/render_system.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace kst::testing {

// What a program that loads and draws object databases sets up: the render system, which registers the
// persistent classes of the scene and the render data and publishes its template registry and device holder,
// with a device installed (one that records and checks what it is given), and a render context whose camera
// looks at the origin from 100 units along +z and whose shadow light stands near it. The test classes join
// the type registry. Object-database inputs need one to live.
class ObjectDatabaseHost {
public:
    ObjectDatabaseHost();
    ObjectDatabaseHost(const ObjectDatabaseHost&) = delete;
    ObjectDatabaseHost& operator=(const ObjectDatabaseHost&) = delete;
    ~ObjectDatabaseHost();

    static ObjectDatabaseHost& instance();
    RecordingDevice& device() { return device_; }

private:
    RecordingDevice device_;
    RenderSystem system_;
    Camera camera_;
    Light light_;
    RenderContext context_;
};

// One input each: a whole bundle file, and an object-database stream (read while an ObjectDatabaseHost lives).
// Reading may fail with an engine or range error; anything else (a crash, a hang, a sanitizer report) is a fault.
// What a stream loads is used as a program that draws it does (use_loaded_objects), then saved again object by
// object; a problem the device found in what it was given stops the process.
void bundle_fuzz_one_input(const uint8_t* data, size_t size);
void object_database_fuzz_one_input(const uint8_t* data, size_t size);
// A sequence of changes to a CachedDiskFileSystem over an empty folder, by paths with ".", "..", doubled and
// trailing separators: opens (w, rc, a, r+), saves abandoned by an exception, a save left open across steps,
// open_new, folder creations, removals, renames and tree removals, the same through every kind of view of it (its
// own beneath() views of the root and of a folder, a view within a view, a mount table over it, that table's
// confined views and beneath(), an alias of the table's root), tree removals that leave part of the folder (too
// deep, or spared), and links to folders, files and missing names inside the root. After every step the
// cache must equal a fresh rebuild, and a file beside the root must be untouched, with nothing made beside it;
// a difference stops the process.
void cached_disk_fuzz_one_input(const uint8_t* data, size_t size);
// The same sequence, over a root that holds, when `linked`, a folder under a link's name as well: a\c.txt,
// a\b\c.txt and a\b\k.txt, with b -> a.
void cached_disk_sequence(const uint8_t* data, size_t size, bool linked);

}  // namespace kst::testing
