#pragma once

// Fixtures shared by the editor tests: a processor for each test, and a surface on it. Whatever a
// test opens on the processor is closed before the processor goes, as a host does.

#include "EditorHarness.h"

#include "editor/VexlaSurface.h"
#include "processor/Processor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vexlatest
{

// A page's caption on its tab, for test messages.
inline const char* pageName(VexlaSurface::Page page)
{
    switch (page)
    {
        case VexlaSurface::Page::color: return "COLOR";
        case VexlaSurface::Page::grains: return "GRAINS";
        case VexlaSurface::Page::space: return "SPACE";
        case VexlaSurface::Page::chop: return "CHOP";
    }
    return "?";
}

class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(guiReady());
        processor = std::make_unique<ZindoVexlaProcessor>();
    }

    void TearDown() override
    {
        closeViews();
        processor.reset();
        pumpMessages(1);
    }

    // Closes what the test opened on the processor (editors, surfaces).
    virtual void closeViews() {}

public:
    // Sets a parameter in its own units, as a host does.
    void setRaw(const juce::String& id, float value)
    {
        auto* p = processor->parameters.getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    float raw(const juce::String& id) { return processor->parameters.getRawParameterValue(id)->load(); }

    // Every raw parameter value, in host order.
    std::array<float, ZindoVexlaProcessor::numParameters> allRaw() const
    {
        std::array<float, ZindoVexlaProcessor::numParameters> values {};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = processor->rawValues[i]->load();
        return values;
    }

    // The IDs whose values differ between two sets of raw values.
    static juce::StringArray movedIds(const std::array<float, ZindoVexlaProcessor::numParameters>& a,
                                      const std::array<float, ZindoVexlaProcessor::numParameters>& b)
    {
        juce::StringArray ids;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                ids.add(ZindoVexlaProcessor::ids[i]);
        return ids;
    }

    std::unique_ptr<ZindoVexlaProcessor> processor;
};

class SurfaceFixture : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        surface = std::make_unique<VexlaSurface>(*processor);
    }

    void closeViews() override { surface.reset(); }

public:
    // Shows a page the way a saved state or a page button does, through one poll, and checks it.
    void showPage(VexlaSurface::Page page)
    {
        processor->uiPage.store(page == VexlaSurface::Page::grains ? 1 : 0);
        processor->uiSpace.store(page == VexlaSurface::Page::space);
        processor->uiChop.store(page == VexlaSurface::Page::chop);
        surface->timerCallback();
        ASSERT_EQ(surface->shownPage(), page);
    }

    // The surface's control with the given component ID (or name), of the given type; a missing
    // one fails the test.
    template <typename ComponentType>
    ComponentType& find(const juce::String& key)
    {
        auto* c = dynamic_cast<ComponentType*>(findChildBy(*surface, key));
        if (c == nullptr)
            ADD_FAILURE() << "no control " << key;
        return *c;
    }

    std::unique_ptr<VexlaSurface> surface;
};

} // namespace vexlatest
