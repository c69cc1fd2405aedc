// A plug-in object behind a recording host callback, its editor shell on the headless backend,
// driven through the effect record's dispatcher as a host drives it.
#pragma once

#include "editor/APluginEditor.h"
#include "editor/uEditor.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "plugin/uPlugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

struct AutomateCall
{
    std::int32_t index;
    float value;
    friend bool operator==(const AutomateCall&, const AutomateCall&) = default;
};

inline std::vector<AutomateCall> gAutomation;

inline std::intptr_t RecordingHost(AEffect*, std::int32_t opcode, std::int32_t index,
                                   std::intptr_t, void*, float opt)
{
    switch (opcode)
    {
    case qv::vst2::audioMasterVersion:
        return 2400;
    case qv::vst2::audioMasterAutomate:
        gAutomation.push_back({index, opt});
        return 0;
    default:
        return 0;
    }
}

inline std::ostream& operator<<(std::ostream& os, const AutomateCall& c)
{
    return os << "(" << c.index << ", " << c.value << ")";
}

class EditorFixture : public ::testing::Test
{
protected:
    static constexpr std::uintptr_t kParent = 42;

    void SetUp() override
    {
        gAutomation.clear();
        plugin = std::make_unique<APlugin>(RecordingHost);
        screen = std::make_shared<qv::ui::HeadlessScreen>();
        shell()->SetBackendFactory([s = screen] { return qv::ui::MakeHeadlessBackend(s); });
    }

    void TearDown() override
    {
        if (HasFailure() && plugin && window() != nullptr)
        {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            screen->DumpPng(::testing::TempDir() + info->test_suite_name() + "." + info->name() +
                            "-");
        }
        plugin.reset();
    }

    APluginEditor* shell() const { return static_cast<APluginEditor*>(plugin->getEditor()); }
    TPluginEditorWindow* window() const { return shell()->GetForm(); }

    std::intptr_t Dispatch(std::int32_t opcode, void* ptr = nullptr)
    {
        AEffect* effect = plugin->getAeffect();
        return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
    }

    ERect GetRect()
    {
        ERect* rect = nullptr;
        EXPECT_EQ(Dispatch(qv::vst2::effEditGetRect, &rect), 1);
        return rect != nullptr ? *rect : ERect{-1, -1, -1, -1};
    }

    void Open(std::uintptr_t parent = kParent)
    {
        EXPECT_EQ(Dispatch(qv::vst2::effEditOpen, reinterpret_cast<void*>(parent)), 1);
    }
    void Close() { Dispatch(qv::vst2::effEditClose); }
    void Idle() { Dispatch(qv::vst2::effEditIdle); }

    // The fake clock moves, then the host calls idle once.
    void Advance(std::int64_t ms)
    {
        screen->Advance(ms);
        Idle();
    }

    // As a host automates a parameter: through the record.
    void SetParameter(std::int32_t index, float value)
    {
        AEffect* effect = plugin->getAeffect();
        effect->setParameter(effect, index, value);
    }

    // One block on the audio path, which runs a pending program reset.
    void RenderBlock()
    {
        std::vector<float> left(64), right(64);
        float* outputs[] = {left.data(), right.data()};
        plugin->processReplacing(nullptr, outputs, 64);
    }

    std::vector<AutomateCall> TakeAutomation()
    {
        std::vector<AutomateCall> taken;
        taken.swap(gAutomation);
        return taken;
    }

    // The text drawn at a position of an image's canvas, or "" when none is logged there.
    static std::string TextAt(const qv::ui::Image& image, int x, int y)
    {
        for (const qv::ui::TextRecord& r : image.Canvas.TextLog())
        {
            if (r.X == x && r.Y == y)
            {
                return r.Text;
            }
        }
        return "";
    }

    std::unique_ptr<APlugin> plugin;
    std::shared_ptr<qv::ui::HeadlessScreen> screen;
};
