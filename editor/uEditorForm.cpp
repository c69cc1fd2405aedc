// The editor window's form resource: its properties, components, places and event bindings.
#include "editor/uEditor.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

using qv::ui::BrushStyle;
using qv::ui::Component;
using qv::ui::Image;
using qv::ui::MouseButton;
using qv::ui::PenStyle;
using qv::ui::ShiftState;

namespace
{

// Builds the editor's components in code and paints the title picture. CreateComponents makes the
// frames, the tab strip, the pages with their images, the status line and the timers, and keeps
// pointers to them in the window's members. A parent is created before its children, because each
// child is given its page's panel. The places of the page images come from small tables and are
// relative to the page, not to the window. Lambdas tie the events to the window's handlers.
// DrawTitlePicture draws on Image1, so that image has to exist first.
struct ImagePlace
{
    const char* name;
    int left;
    int top;
    int width;
    int height;
};

// CreateComponents picks these entries by index, so their order matters: swapping two rows would
// put the wrong image behind a member such as EnvI, with no compile error.
constexpr ImagePlace kEnvPageImages[] = {
    {"EnvI", 35, 45, 500, 100},     {"HControl", 145, 7, 100, 30}, {"Ecomm", 95, 7, 45, 30},
    {"MnSnapp", 280, 7, 45, 30},    {"MnSnapt", 345, 7, 45, 30},   {"IprintEnv", 360, 170, 176, 15},
};

constexpr ImagePlace kFxPageImages[] = {
    {"DistI", 475, 20, 66, 30},
    {"ChorusI", 475, 80, 66, 30},
    {"Delayi", 475, 140, 66, 30},
};

constexpr ImagePlace kModPageImages[] = {
    {"TopEnv", 60, 10, 466, 15},
    {"BotEnv", 60, 125, 466, 15},
    {"SideEnv", 15, 30, 36, 156},
};

constexpr int kSteps = 16;
constexpr int kStepLeft = 5;
// The pitch equals the width, so neighbouring steps touch. Step 15 starts at 5 + 30 * 15 = 455
// and, being 32 wide, ends at 487, just before the extra image of its row at 490.
constexpr int kStepPitch = 30;
constexpr int kStepWidth = 30;
constexpr int kLastStepWidth = 32;
constexpr int kStepHeight = 15;

// The step rows of the sequencer page, in step order. The slide row's names change case after
// its first two steps.
std::string StepName(std::string_view row, int step)
{
    char name[16];
    const bool lowerSlide = row == "Slider" && step >= 2;
    // The std::string supplies the terminating zero that a string_view does not promise, and the
    // temporary lives until the call returns. Row "Slider" gives Slider01 for step 1 and slider02
    // for step 2.
    std::snprintf(name, sizeof(name), "%s%02d", lowerSlide ? "slider" : std::string(row).c_str(),
                  step);
    return name;
}

} // namespace

void TPluginEditorWindow::CreateComponents()
{
    Caption = "Quarvane V2.2";
    SetColor(6710886);
    Font.Name = "Cooper Black";
    Font.Size = 14;   // 19 pixels at 96 dpi
    Font.Color = BlackColour;

    const auto frame = [this](const char* name, int left, int top, int width, int height) {
        qv::ui::Shape* shape = NewShape(name, nullptr, left, top, width, height);
        shape->SetPen({BlackColour, PenStyle::Solid, 1});
        shape->SetBrush({BackColour, BrushStyle::Solid});
        return shape;
    };
    Shape1 = frame("Shape1", 5, 30, 380, 241);
    Header1 = NewImage("Header1", nullptr, 5, 15, 380, 15);
    Shape2 = frame("Shape2", 395, 30, 380, 241);
    Header2 = NewImage("Header2", nullptr, 395, 15, 380, 15);
    Shape3 = frame("Shape3", 585, 300, 190, 150);
    Header3 = NewImage("Header3", nullptr, 585, 285, 190, 15);
    // The strip is 6 * 80 = 480 wide and ends at y 300, exactly where the pages begin.
    MainTab = NewImage("MainTab", nullptr, 5, 280, kPageCount * kTabWidth, 20);
    // This lambda and those below hold the bare this pointer, so the window must stay alive as
    // long as its components can raise events.
    MainTab->OnMouseDown = [this](Component* s, MouseButton b, ShiftState shift, int x, int y) {
        MainTabMouseDown(s, b, shift, x, y);
    };

    struct PageNames
    {
        const char* panel;
        const char* image;
    };
    constexpr PageNames kPages[kPageCount] = {
        {"EnvPanel", "EnvPaneli"}, {"LFOPanel", "LFOPaneli"}, {"seqpanel", "SeqPaneli"},
        {"fxpanel", "FxPaneli"},   {"ModPanel", "ModPaneli"}, {"EvolPanel", "evolpaneli"},
    };
    // All pages get the same place and cover one another, so which page is seen has to be settled
    // by visibility, not by position.
    for (int page = 0; page < kPageCount; ++page)
    {
        Pages[page] = NewPanel(kPages[page].panel, nullptr, 5, 300, 570, 190);
        Pages[page]->SetColor(BackColour);
        PageImages[page] = NewImage(kPages[page].image, Pages[page], 0, 0, 570, 190);
    }
    // The named members are second pointers to the same panels and images. The indices here must
    // follow the order of kPages, which is also the order of the tabs.
    EnvPanel = Pages[0];
    LFOPanel = Pages[1];
    seqpanel = Pages[2];
    fxpanel = Pages[3];
    ModPanel = Pages[4];
    EvolPanel = Pages[5];
    EnvPaneli = PageImages[0];
    LFOPaneli = PageImages[1];
    SeqPaneli = PageImages[2];
    FxPaneli = PageImages[3];
    ModPaneli = PageImages[4];
    evolpaneli = PageImages[5];

    const auto place = [this](qv::ui::Panel* page, const ImagePlace& p) {
        return NewImage(p.name, page, p.left, p.top, p.width, p.height);
    };
    EnvI = place(EnvPanel, kEnvPageImages[0]);
    HControl = place(EnvPanel, kEnvPageImages[1]);
    Ecomm = place(EnvPanel, kEnvPageImages[2]);
    MnSnapp = place(EnvPanel, kEnvPageImages[3]);
    MnSnapt = place(EnvPanel, kEnvPageImages[4]);
    IprintEnv = place(EnvPanel, kEnvPageImages[5]);

    for (const auto& [row, top] :
         {std::pair{"Note", 5}, std::pair{"On", 25}, std::pair{"Slider", 45}})
    {
        for (int step = 0; step < kSteps; ++step)
        {
            // The returned pointer is not kept here, so the row and number in the name are what
            // tell one step image from another.
            NewImage(StepName(row, step), seqpanel, kStepLeft + kStepPitch * step, top,
                     step == kSteps - 1 ? kLastStepWidth : kStepWidth, kStepHeight);
        }
    }
    Notel = NewImage("Notel", seqpanel, 490, 5, 32, 15);
    Onl = NewImage("Onl", seqpanel, 490, 25, 32, 15);
    Slidel = NewImage("Slidel", seqpanel, 490, 45, 32, 15);
    MainSeqi = NewImage("MainSeqi", seqpanel, 10, 64, 512, 100);

    DistI = place(fxpanel, kFxPageImages[0]);
    ChorusI = place(fxpanel, kFxPageImages[1]);
    Delayi = place(fxpanel, kFxPageImages[2]);

    TopEnv = place(ModPanel, kModPageImages[0]);
    BotEnv = place(ModPanel, kModPageImages[1]);
    SideEnv = place(ModPanel, kModPageImages[2]);

    for (int k = 0; k < kEvolverSlots; ++k)
    {
        // Slots repeat every 55 pixels with a gap of 6: slot 8 starts at 35 + 55 * 8 = 475 and
        // ends at 524, inside the 570 wide page.
        Evo[k] = NewImage("Evo" + std::to_string(k), EvolPanel, 35 + 55 * k, 30, 49, 45);
    }
    Ebreed = NewImage("Ebreed", EvolPanel, 469, 110, 53, 25);

    Panel6 = NewPanel("Panel6", nullptr, 585, 455, 190, 15);
    Panel6->SetColor(DarkColour);
    PrintI = NewImage("PrintI", Panel6, 0, 0, 190, 15);
    Image1 = NewImage("Image1", nullptr, 585, 470, 191, 20);
    DrawTitlePicture();

    Timer1 = NewTimer("Timer1");
    Timer1->SetInterval(500);
    Timer1->OnTimer = [this](Component* s) { Timer1Timer(s); };
    Timer2 = NewTimer("Timer2");
    Timer2->SetInterval(200);
    Timer2->OnTimer = [this](Component* s) { Timer2Timer(s); };

    // This only binds the handler. FormCreate does not run from here, so it can count on the
    // members set above.
    OnCreate = [this](Component* s) { FormCreate(s); };
}

void TPluginEditorWindow::DrawTitlePicture()
{
    // A 190 x 20 picture on an image one pixel wider: the last column shows the window.
    constexpr int kPictureWidth = 190;
    qv::ui::Canvas& c = Image1->Canvas;
    Clearscreen(*Image1, BackColour);
    c.Brush = {DarkColour, BrushStyle::Solid};
    c.FillRect({0, 0, kPictureWidth, 20});
    c.Brush = {BlackColour, BrushStyle::Solid};
    c.FrameRect({0, 0, kPictureWidth, 20});
    // The text background is the picture's own DarkColour, so no box shows around the letters.
    Printf2(*Image1, WhiteColour, DarkColour, 11, 6, 2, "QUARVANE", kAlignLeft);
    // With right alignment x is where the text ends, here 190 - 6 = 184.
    Printf2(*Image1, BackColour, DarkColour, kTextSize, kPictureWidth - 6, 6, "Lead Synth",
            kAlignRight);
}
