// A headless form with logging images, shared by the form, menu and dialog tests.
#pragma once

#include "platform/ui/forms/Form.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::ui::test
{

// Gives tests a form on an in-memory screen whose images write their mouse events to a shared log.
// A test builds its components first and then calls Start; from there it queues input on the
// screen, idles the form and compares TakeLog with what it expects. Handlers capture the fixture,
// so the log must outlive the form.
inline const char* ButtonName(MouseButton b)
{
    return b == MouseButton::Left ? "L" : b == MouseButton::Right ? "R" : "M";
}

class FormFixture : public ::testing::Test
{
protected:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 200;

    void SetUp() override
    {
        screen = std::make_shared<HeadlessScreen>();
        form = std::make_unique<Form>(MakeHeadlessBackend(screen), "TestForm", 42, kWidth,
                                      kHeight);
    }

    void TearDown() override
    {
        if (HasFailure())
        {
            // The picture is taken before the form goes, while there is still something to show.
            // Suite and test name in the path keep failures of different tests apart.
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            screen->DumpPng(::testing::TempDir() + info->test_suite_name() + "." +
                            info->name() + "-");
        }
        // Left to the destructor, the form would go after the log, since members are destroyed in
        // reverse order, and a handler run on closing would write to a dead vector.
        form.reset();
    }

    // Construction ends, then the shell's open: bounds, update, show.
    void Start()
    {
        form->AfterConstruction();
        form->SetBounds(0, 0, kWidth, kHeight);
        form->Update();
        form->Show();
        form->Idle();
    }

    // An image whose mouse events all append to the log.
    Image* Box(const std::string& name, int left, int top, int width, int height,
               Control* parent = nullptr)
    {
        Image* image = form->NewImage(name, parent, left, top, width, height);
        image->OnMouseDown = [this](Component* s, MouseButton b, ShiftState shift, int x, int y) {
            log.push_back(s->Name() + " down " + ButtonName(b) + " " + std::to_string(x) + "," +
                          std::to_string(y));
            lastShift = shift;
        };
        image->OnMouseMove = [this](Component* s, ShiftState shift, int x, int y) {
            log.push_back(s->Name() + " move " + std::to_string(x) + "," + std::to_string(y));
            lastShift = shift;
        };
        image->OnMouseUp = [this](Component* s, MouseButton b, ShiftState shift, int x, int y) {
            log.push_back(s->Name() + " up " + ButtonName(b) + " " + std::to_string(x) + "," +
                          std::to_string(y));
            lastShift = shift;
        };
        image->OnClick = [this](Component* s) { log.push_back(s->Name() + " click"); };
        return image;
    }

    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> taken;
        // Swapping with an empty vector returns the entries and clears the log in one step.
        taken.swap(log);
        return taken;
    }

    std::shared_ptr<HeadlessScreen> screen;
    std::unique_ptr<Form> form;
    std::vector<std::string> log;
    // Set by mouse-down, move and mouse-up but not by a click, which carries no shift set.
    ShiftState lastShift = 0;
};

using Log = std::vector<std::string>;

}
