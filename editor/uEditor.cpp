// The editor window: creation, fixed captions, the tab strip and page switch, and the refresh.
#include "editor/uEditor.h"

#include "plugin/uPlugin.h"

#include <algorithm>
#include <cstdio>
#include <string>

using qv::ui::BrushStyle;
using qv::ui::Canvas;
using qv::ui::Component;
using qv::ui::Image;
using qv::ui::PenStyle;

namespace
{

constexpr int kTabStripHeight = 20;
constexpr int kTabLift = 4;          // the current tab stands this much taller
constexpr int kSeqPage = 2;
constexpr int kEvolverPage = 5;
constexpr int kStartEvolverSlot = 4;

// The product line while the window is built, and the line it shows when first shown; the maker
// follows both.
constexpr const char* kBuildingLine = "Quarvane Demo V2.3";
constexpr const char* kShownLine = "Quarvane Lead Synth";
constexpr const char* kStatusSecondText = kVendorName;

// One exception to the zero default: FormCreate fills DefaultValues with 0 and then writes these
// entries over it, so a parameter needs a row only when its default is not 0.
struct DefaultValue
{
    // Used unchecked as an index into DefaultValues.
    int parameter;
    float value;
};

constexpr DefaultValue kDefaultValues[] = {
    {Param::MainVolume, 0.8f},
    {Param::OscVolume[0], 0.8f},
    {Param::OscVolume[1], 0.8f},
    {Param::OscVolume[2], 0.8f},
    {Param::OscVolume[3], 0.8f},
    {Param::FilterVolume[0], 0.8f},
    {Param::FilterVolume[1], 0.8f},
    {Param::Tempo, 0.5f},
    {Param::OscOctave[0], 0.5f},
    {Param::OscOctave[1], 0.5f},
    {Param::OscOctave[2], 0.5f},
    {Param::OscOctave[3], 0.5f},
    {Param::FilterEnvAmount[0], 0.5f},
    {Param::FilterEnvAmount[1], 0.5f},
};

// Creation resets the defaults and the drawn values of these numbers only.
constexpr int kResetParams = 1400;

// One caption of a strip that holds several; drawscreen supplies the other coordinate, a fixed 2.
struct FixedCaption
{
    int at;   // x, or y on the side strip
    const char* text;
};

constexpr FixedCaption kTopEnvCaptions[] = {
    {2, "Vol Env"}, {72, "FM Env"},    {142, "Ptch Env"}, {212, "Range"},
    {282, "Vol LFO"}, {352, "Ptch LFO"}, {422, "Range"},
};
constexpr FixedCaption kBotEnvCaptions[] = {
    {2, "Filt Env"}, {72, "Filt LFO"}, {142, "Wave Emv"}, {242, "Main"},
    {282, "Vol Env"}, {352, "Vol LFO"}, {422, "Pan LFO"},
};
constexpr FixedCaption kSideEnvCaptions[] = {
    {2, "Osc 1"}, {27, "Osc 2"}, {52, "Osc 3"}, {77, "Osc 4"}, {117, "Filt 1"}, {142, "Filt 2"},
};
constexpr FixedCaption kHeader1Captions[] = {{32, "Osc 1"}, {180, "Osc 2"}, {292, "Filter 1"}};
constexpr FixedCaption kHeader2Captions[] = {{32, "Osc 3"}, {180, "Osc 4"}, {292, "Filter 2"}};

// Values compare as single floats; NaN counts as equal.
bool Differs(float a, float b)
{
    return a < b || a > b;
}

// Copies both views into the result, so they need to live only for the call. "Envelope", " : " and
// "Display" give "Envelope : Display"; the reserve covers all three parts before the first append.
std::string Joined(std::string_view first, std::string_view separator, std::string_view second)
{
    std::string line;
    line.reserve(first.size() + separator.size() + second.size());
    line.append(first).append(separator).append(second);
    return line;
}

} // namespace

// The mirror and the countdown are kept by reference, so both must outlive the window. The shell
// sees to this for its mirror by resetting the window in its destructor's body, before its own
// members go.
TPluginEditorWindow::TPluginEditorWindow(std::unique_ptr<qv::ui::Backend> backend,
                                         std::uintptr_t parentWindow, ParamMirror& paramCopy,
                                         std::atomic<std::int32_t>& redrawCountdown)
    : Form(std::move(backend), "PluginEditorWindow", parentWindow, kClientWidth, kClientHeight),
      ParamCopy(paramCopy),
      RedrawCountdown(redrawCountdown)
{
    CreateComponents();
    AfterConstruction();
}

TPluginEditorWindow::~TPluginEditorWindow() = default;

void TPluginEditorWindow::FormCreate(Component*)
{
    DrawMaintab();
    SetColor(BackColour);
    EvolverSelected = kStartEvolverSlot;

    PrintLabels(kBuildingLine, kStatusSecondText);

    // Names compare upper-cased, so "Slider02" finds "slider02".
    const auto step = [this](const char* row, int k) {
        // The longest name, "Slider" with two digits, takes 9 bytes with its terminator, and
        // snprintf would cut a longer one rather than overrun.
        char name[16];
        std::snprintf(name, sizeof(name), "%s%02d", row, k);
        // A component that is not an Image gives null here, so a step entry can be null.
        return dynamic_cast<Image*>(FindComponent(name));
    };
    for (int k = 0; k < kStepImages - 1; ++k)
    {
        NoteImages[k] = step("Note", k);
        OnImages[k] = step("On", k);
        SlideImages[k] = step("Slider", k);
    }

    DrawGSlider2(*HControl, 50);
    GenBox2(*Ecomm, "None", "Command");
    GenBox2(*MnSnapp, NameOf(TimeSnapNames, TimeSnap), "Note Snap");
    GenBox2(*MnSnapt, NameOf(LevelSnapNames, LevelSnap), "Beat Snap");

    DialSwap = 0;
    EnvMenuParam = -1;
    FilterMenuParam = -1;
    TimeSnap = 0;
    LevelSnap = 0;

    std::fill(DefaultValues, DefaultValues + kResetParams, 0.0f);
    // The mirror is still zeroed when the window is created. Starting from -1 makes even a 0 count
    // as changed, so the first RedrawChanged calls SetControl for these numbers instead of taking
    // them as drawn.
    std::fill(DrawnValues, DrawnValues + kResetParams, -1.0f);
    for (const DefaultValue& d : kDefaultValues)
    {
        // Must follow the fill above, which would otherwise wipe these values back to 0.
        DefaultValues[d.parameter] = d.value;
    }

    DoubleBuffered = false;

    for (Image* background : PageImages)
    {
        Clearscreen2(*background, BackColour);
    }

    // Page 0 is the one left visible, which has to agree with the CurrentTab set below.
    for (int page = 0; page < kPageCount; ++page)
    {
        ShowPage(page, page == 0);
    }
    CurrentTab = 0;

    drawscreen();

    PrintLabels(kShownLine, kStatusSecondText);

    // Timer1Timer repeats the full refresh while this is above 0: the first tick sees 2 and draws,
    // the second sees 1 and draws, the third sees 0 and does not. The repeats matter because the
    // shell copies the live values into the mirror only after the window is built.
    RedrawCountdown = 2;
    SetAll();
    drawnote();
}

void TPluginEditorWindow::drawscreen()
{
    // With down set, the caption's position runs along y instead of x: {52, "Osc 3"} on the side
    // strip is printed at x 2, y 52, while {72, "FM Env"} on the top strip is printed at x 72, y
    // 2.
    const auto captions = [this](Image& image, const auto& list, bool down) {
        Clearscreen2(image, DarkColour);
        for (const FixedCaption& c : list)
        {
            Printf2(image, WhiteColour, DarkColour, kTextSize, down ? 2 : c.at, down ? c.at : 2,
                    c.text, kAlignLeft);
        }
    };
    const auto centred = [this](Image& image, std::string_view text, int y) {
        Clearscreen2(image, DarkColour);
        Printf2(image, WhiteColour, DarkColour, kTextSize, 0, y, text, kAlignCentre);
    };

    captions(*TopEnv, kTopEnvCaptions, false);
    captions(*BotEnv, kBotEnvCaptions, false);
    captions(*SideEnv, kSideEnvCaptions, true);
    PrintEnv("Envelope", "Display");
    centred(*Delayi, "Delay", 17);
    centred(*ChorusI, "Chorus", 17);
    centred(*DistI, "Distort", 17);
    centred(*Evo[0], "Original", 17);
    // Starts at 1 because slot 0 already carries "Original"; slot 1 becomes "Version 1".
    for (int k = 1; k < kEvolverSlots; ++k)
    {
        centred(*Evo[k], "Version " + std::to_string(k), 17);
    }
    centred(*Ebreed, "Breed", 7);
    centred(*Slidel, "Slide", 2);
    centred(*Onl, "On", 2);
    centred(*Notel, "Note", 2);
    centred(*Header3, "Main", 2);
    captions(*Header1, kHeader1Captions, false);
    captions(*Header2, kHeader2Captions, false);
    for (qv::ui::Shape* frame : {Shape1, Shape2, Shape3})
    {
        frame->SetBrush({BackColour, BrushStyle::Solid});
        frame->SetPen({BlackColour, PenStyle::Solid, 1});
    }
}

// Repaints the whole strip from CurrentTab, so a caller sets CurrentTab first. Clearing everything
// at the start also removes the raised top of the tab that was current before.
void TPluginEditorWindow::DrawMaintab()
{
    Canvas& c = MainTab->Canvas;
    c.Brush = {BackColour, BrushStyle::Solid};
    c.FillRect({0, 0, kPageCount * kTabWidth, kTabStripHeight});
    // Wider than the strip, as the tabs were first laid out; the canvas clips it.
    c.FillRect({0, 0, kPageCount * kTabWidth + 6, kTabLift});
    for (int i = 0; i < kPageCount; ++i)
    {
        const int x0 = kTabWidth * i;
        const int x1 = x0 + kTabWidth;
        c.Brush = {BlackColour, BrushStyle::Solid};
        c.FrameRect({x0, kTabLift, x1, kTabStripHeight});
        c.FrameRect({x0 + 1, kTabLift + 1, x1 - 1, kTabStripHeight - 1});
        qv::ui::Colour label = WhiteColour;
        // The raised tab is painted over the ordinary frame just drawn: its fill starts at y 0
        // rather than kTabLift and hides that frame before the taller one is drawn.
        if (i == CurrentTab)
        {
            label = BlackColour;
            c.Brush = {BackColour, BrushStyle::Solid};
            c.FillRect({x0, 0, x1, kTabStripHeight});
            c.Brush = {BlackColour, BrushStyle::Solid};
            c.FrameRect({x0, 0, x1, kTabStripHeight});
            c.FrameRect({x0 + 1, 1, x1 - 1, kTabStripHeight - 1});
            // Open at the bottom, joined to the page below.
            c.Pen = {BackColour, PenStyle::Solid, 1};
            // Starting at x0 + 2 leaves the two nested left edges of the frame standing.
            c.MoveTo(x0 + 2, 20);
            c.LineTo(x0 + 79, 20);
            c.MoveTo(x0 + 2, 19);
            c.LineTo(x0 + 78, 19);
            c.MoveTo(x0 + 2, 18);
            c.LineTo(x0 + 78, 18);
        }
        Printf2(*MainTab, label, BackColour, kTextSize, x0 + 5, 6, TabNames[i], kAlignLeft);
    }
}

// Does not hide the other pages; a caller that switches pages must hide them itself, or two stay
// visible. Only a shown page is left double-buffered.
void TPluginEditorWindow::ShowPage(int page, bool shown)
{
    Pages[page]->SetEnabled(shown);
    Pages[page]->DoubleBuffered = shown;
    Pages[page]->SetVisible(shown);
}

void TPluginEditorWindow::MainTabMouseDown(Component*, qv::ui::MouseButton, qv::ui::ShiftState,
                                           int X, int)
{
    // A press captured by the strip can arrive from outside it: only a tab switches pages.
    if (X < 0 || X >= kPageCount * kTabWidth)
    {
        return;
    }
    for (int page = 0; page < kPageCount; ++page)
    {
        ShowPage(page, false);
    }
    // Disarmed on every switch and armed again below only for the sequencer page, so leaving that
    // page by a tab cannot leave step input armed. Pressing the sequencer tab while it is current
    // sends 0 and then the arm value.
    setfvar(Param::StepInputArm, 0.0f);
    // The range check above keeps this within 0..kPageCount - 1. Without it, X = -1 would truncate
    // to tab 0, and X = kPageCount * kTabWidth would give kPageCount, one past the last page.
    CurrentTab = X / kTabWidth;
    ShowPage(CurrentTab, true);
    if (CurrentTab == kSeqPage)
    {
        setfvar(Param::StepInputArm, kStepInputArmValue);
    }
    if (CurrentTab == kEvolverPage)
    {
        // Each press on this tab, even when it is already current, overwrites the first
        // kEvolverSlotParams values of all slots with the mirror's present ones.
        for (float(&slot)[kParamSlots] : EvolverSlots)
        {
            for (int i = 0; i < kEvolverSlotParams; ++i)
            {
                slot[i] = ParamCopy[i];
            }
        }
        EvolverSelected = kStartEvolverSlot;
        DoEvol();
    }
    DrawMaintab();
    // Asks for one more full refresh on the next Timer1Timer tick, besides the one made here.
    RedrawCountdown = 1;
    SetAll();
}

void TPluginEditorWindow::RedrawChanged()
{
    for (int i = 0; i <= kLastControlParam; ++i)
    {
        // Read once, because another thread may store a new value during the redraw. The value
        // recorded below is the one compared, so a later store still shows as a difference on the
        // next pass; reading the mirror again could mark a value as drawn that never was.
        const float value = ParamCopy[i];
        // A NaN in the mirror never differs, so the control stays as last drawn until a number
        // arrives.
        if (Differs(value, DrawnValues[i]))
        {
            SetControl(i);
            DrawnValues[i] = value;
        }
    }
}

// The envelope is redrawn whether or not a value changed, unlike the controls.
void TPluginEditorWindow::SetAll()
{
    RedrawChanged();
    DrawEnv();
}

void TPluginEditorWindow::Timer1Timer(Component*)
{
    if (RedrawCountdown.load() > 0)
    {
        SetAll();
    }
    // Keeps falling below 0 until the plug-in or a page switch sets it again.
    RedrawCountdown.fetch_sub(1);
}

// The shell's idle refreshes SeqNotesChangedCopy from the plug-in, and its open calls this
// directly with a null sender, so the argument must stay unused.
void TPluginEditorWindow::Timer2Timer(Component*)
{
    if (SeqNotesChangedCopy == 1)
    {
        // Lowered before the redraw, so one raised flag gives one drawnote and one acknowledgement
        // until idle copies the flag again.
        SeqNotesChangedCopy = 0;
        drawnote();
        ParamCopy[Param::SeqNotesAck] = kCommandTrigger;
        SendParameter(Param::SeqNotesAck, kCommandTrigger);
    }
    RedrawChanged();
}

void TPluginEditorWindow::SendParameter(int i, float v)
{
    // The shell sets Plugin only after the window is built and the mirror filled; until then a
    // value set through setfvar reaches the mirror but is not sent.
    if (Plugin != nullptr)
    {
        Plugin->setParameterAutomated(i, v);
    }
}

// Leaves DrawnValues alone, so the next RedrawChanged finds the difference and updates the
// control. The mirror is written before the send: in the other order, this store could overwrite a
// newer value that the shell's update had just copied in.
void TPluginEditorWindow::setfvar(int i, float v)
{
    // The value written, not a read-back: the audio thread may refresh the mirror in between.
    ParamCopy[i] = v;
    SendParameter(i, v);
}

void TPluginEditorWindow::SetControl(int)
{
    ++Redraws.SetControl;
}

void TPluginEditorWindow::DrawEnv()
{
    ++Redraws.DrawEnv;
}

void TPluginEditorWindow::drawnote()
{
    ++Redraws.drawnote;
}

void TPluginEditorWindow::DoEvol() {}

// Clears the whole image first, so a short line leaves nothing of a longer one behind.
void TPluginEditorWindow::PrintLine(Image& image, std::string_view text)
{
    Clearscreen2(image, DarkColour);
    Printf2(image, WhiteColour, DarkColour, kTextSize, 2, 2, text, kAlignLeft);
}

void TPluginEditorWindow::PrintLabels(std::string_view first, std::string_view second)
{
    PrintLine(*PrintI, Joined(first, " :: ", second));
}

void TPluginEditorWindow::PrintEnv(std::string_view first, std::string_view second)
{
    PrintLine(*IprintEnv, Joined(first, " : ", second));
}
