#pragma once
// The two interfaces of the scene's render queue. Each frame the scene brings
// every part's sort key up to date, sorts the parts by group key and then sort
// distance, both ascending, and renders them in that order.

#include <cstdint>

class RenderQueueObjectPart {
public:
    virtual ~RenderQueueObjectPart() {}
    virtual void Render() = 0;
    // Renders this part and as many of the `followingCount` parts after it in
    // the queue as it can draw together with it; returns how many it rendered,
    // this one included.
    virtual unsigned RenderRun(RenderQueueObjectPart *const *following, unsigned followingCount) {
        (void)following;
        (void)followingCount;
        Render();
        return 1;
    }
    // Brings the group key and the sort distance up to date for the current camera.
    virtual void ComputeSortKey() = 0;

    // Set by the implementing class.
    int32_t groupKey = 0;
    float sortDistance = 0;
};

// Something that owns drawable parts.
class RenderQueueObject {
public:
    virtual ~RenderQueueObject() {}
    virtual unsigned GetPartCount() const = 0;
    // The object owns the part.
    virtual RenderQueueObjectPart *GetPart(unsigned index) = 0;
};
