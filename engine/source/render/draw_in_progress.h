#pragma once

namespace kst {

// One draw under way of an object whose draw runs the host's code (the device's, a custom source's), which may
// delete the object or draw it again. The object keeps the innermost draw; as it is destroyed it ends every draw
// it is in, and each draw, seeing it ended, touches the object no more.
class DrawInProgress {
public:
    explicit DrawInProgress(DrawInProgress*& innermost) : outer(innermost), innermost_(innermost) { innermost_ = this; }
    ~DrawInProgress() { leave(); }
    DrawInProgress(const DrawInProgress&) = delete;
    DrawInProgress& operator=(const DrawInProgress&) = delete;

    // Whether the object went during this draw.
    bool gone() const { return gone_; }
    // Gives the object back its outer draw (none once the object went); later calls do nothing.
    void leave() noexcept {
        if (gone_ || left_) return;
        innermost_ = outer;
        left_ = true;
    }
    // Called by the object as it goes, with its innermost draw: marks every draw it is in as ended. Returns the
    // outermost of them, or null when it was not drawing.
    static DrawInProgress* end_all(DrawInProgress* innermost) noexcept {
        DrawInProgress* outermost = nullptr;
        for (DrawInProgress* drawing = innermost; drawing != nullptr; drawing = drawing->outer) {
            drawing->gone_ = true;
            outermost = drawing;
        }
        return outermost;
    }

    // The draw this one runs within (a submission may draw the object again), or null.
    DrawInProgress* const outer;

private:
    DrawInProgress*& innermost_;
    bool gone_ = false;
    bool left_ = false;
};

}  // namespace kst
