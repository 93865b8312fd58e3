#pragma once
// The two interfaces of the scene's render queue. Each frame the scene brings
// every part's sort key up to date, sorts the parts by group key and then sort
// distance, both ascending, and renders them in that order.

#include <cstddef>
#include <cstdint>
#include <utility>

class RenderQueueObjectPart {
public:
    virtual ~RenderQueueObjectPart() {}
    virtual void Render() = 0;
    // Parts of one run key, other than the null key, may be rendered together,
    // a pass at a time; each part of the null key is rendered alone.
    typedef std::pair<const void *, const void *> RunKey;
    virtual RunKey GetRunKey() const { return RunKey(nullptr, nullptr); }
    // Renders `parts` (this one first), the parts of the queue that share this
    // one's run key, in their queue order.
    virtual void RenderRun(RenderQueueObjectPart *const *parts, size_t count) {
        for (size_t i = 0; i < count; ++i)
            parts[i]->Render();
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
