// The editor window: its form, pages, refresh timers, palette and widgets.
#pragma once

#include "editor/ParamMirror.h"
#include "editor/uEditorNames.h"
#include "platform/ui/forms/Form.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

class APlugin;

// Palette in the stored colour form, red in the low byte.
inline constexpr qv::ui::Colour BackColour = 11181951;   // 127, 159, 170
inline constexpr qv::ui::Colour FaceColour = 8748648;    // 104, 126, 133
inline constexpr qv::ui::Colour DarkColour = 6841429;    // 85, 100, 104
inline constexpr qv::ui::Colour WhiteColour = qv::ui::kWhite;
inline constexpr qv::ui::Colour BlackColour = qv::ui::kBlack;

// Every drawn text is this face at this size in points.
inline constexpr const char* kTextFace = "Arial";
inline constexpr int kTextSize = 7;

// x limited to 0..1; NaN gives 0.
float limit(float x);
// (base + 0.001) to the power exponent, through the logarithm: never the logarithm of 0.
float CurvePower(float base, float exponent);

// Printf2's alignments.
enum TextAlign : int
{
    kAlignLeft = 0,
    kAlignCentre = 1,
    kAlignRight = 2,
};

class TPluginEditorWindow : public qv::ui::Form
{
public:
    static constexpr int kClientWidth = 779;
    static constexpr int kClientHeight = 502;
    static constexpr int kPageCount = 6;
    static constexpr int kTabWidth = 80;
    // Every control of the refresh shows a parameter of 0..kLastControlParam.
    static constexpr int kLastControlParam = 270;
    static constexpr int kEvolverSlots = 9;
    static constexpr int kEvolverSlotParams = 1411;   // each candidate takes values 0..1410
    static constexpr int kStepImages = 17;

    // Builds the form resource inside the parent window and runs FormCreate. The mirror and the
    // redraw countdown belong to the shell and the plug-in and outlive the window.
    TPluginEditorWindow(std::unique_ptr<qv::ui::Backend> backend, std::uintptr_t parentWindow,
                        ParamMirror& paramCopy, std::atomic<std::int32_t>& redrawCountdown);
    ~TPluginEditorWindow() override;

    // Handlers of the form resource.
    void FormCreate(qv::ui::Component* Sender);
    void MainTabMouseDown(qv::ui::Component* Sender, qv::ui::MouseButton Button,
                          qv::ui::ShiftState Shift, int X, int Y);
    void Timer1Timer(qv::ui::Component* Sender);
    void Timer2Timer(qv::ui::Component* Sender);

    // Fixed captions of the frames and pages.
    void drawscreen();
    // The tab strip for CurrentTab.
    void DrawMaintab();
    // Redraws every control of 0..270 whose mirror value differs from what it last drew, then
    // the shape editor.
    void SetAll();

    // Redraws the control of parameter i (or -1); the control table of the window fills it in.
    void SetControl(int i);
    // Writes one value through to the plug-in: mirror first, then setParameterAutomated.
    void setfvar(int i, float v);
    // The shape editor's view, the sequencer's step columns and the evolver's breeding.
    void DrawEnv();
    void drawnote();
    void DoEvol();

    // The status line shows first + " :: " + second, the envelope line first + " : " + second.
    void PrintLabels(std::string_view first, std::string_view second);
    void PrintEnv(std::string_view first, std::string_view second);

    // Drawing primitives and widgets; each repaints the whole image it is given.
    void Clearscreen(qv::ui::Image& image, qv::ui::Colour colour);
    void Clearscreen2(qv::ui::Image& image, qv::ui::Colour colour);
    void DrawBox(qv::ui::Image& image, qv::ui::Colour colour);
    // Size in points; any alignment other than 0, 1 and 2 draws nothing.
    void Printf2(qv::ui::Image& image, qv::ui::Colour fontColour, qv::ui::Colour background,
                 int size, int x, int y, std::string_view text, int alignment);
    // Knob on 45 x 45, bar on 100 x 30, showing ParamCopy[parameter].
    void DrawDial3(qv::ui::Image& image, int parameter, std::string_view caption,
                   std::string_view valueText);
    void DrawHSlider4(qv::ui::Image& image, int parameter, std::string_view caption,
                      std::string_view valueText);
    // The command bar, position in pixels 0..100.
    void DrawGSlider2(qv::ui::Image& image, int position);
    // Two-line value box; its value field is 45 wide whatever the image's width.
    void DBox(qv::ui::Image& image, std::string_view valueText, std::string_view caption);
    void GenBox2(qv::ui::Image& image, std::string_view valueText, std::string_view caption);
    // One-line box.
    void GenBox(qv::ui::Image& image, std::string_view text);
    void EnvBox1(qv::ui::Image& image, int index);
    void LFOBox1(qv::ui::Image& image, int index);
    void RangeBox(qv::ui::Image& image, int index);
    void OnOffBox(qv::ui::Image& image, int index);
    void LFOBox2(qv::ui::Image& image, int index);
    void FMBox(qv::ui::Image& image, int index);
    void TypeBox(qv::ui::Image& image, int index);
    void FilterBox(qv::ui::Image& image, int index);
    void EnvBox2(qv::ui::Image& image, int index, std::string_view caption);
    void PDBox(qv::ui::Image& image, int index, std::string_view caption);
    void SeqBox(qv::ui::Image& image, int index, std::string_view caption);

    // Shared with the shell and the plug-in.
    APlugin* Plugin = nullptr;
    ParamMirror& ParamCopy;
    std::atomic<std::int32_t>& RedrawCountdown;

    // Per parameter number: the value each control last drew, and what a reset restores.
    float DrawnValues[kParamSlots] = {};
    float DefaultValues[kParamSlots] = {};
    // Controller of each parameter 0..255; copied from the plug-in by open and idle.
    std::int32_t CCMapCopy[301] = {};
    std::uint8_t SeqNotesChangedCopy = 0;

    std::int32_t CurrentTab = 0;
    std::int32_t EvolverSelected = 0;
    float EvolverSlots[kEvolverSlots][kParamSlots] = {};
    std::uint8_t Dragging = 0;
    std::int32_t DialSwap = 0;
    std::int32_t EnvMenuParam = 0;
    std::int32_t FilterMenuParam = 0;
    std::int32_t TimeSnap = 0;
    std::int32_t LevelSnap = 0;

    qv::ui::Image* NoteImages[kStepImages] = {};
    qv::ui::Image* OnImages[kStepImages] = {};
    qv::ui::Image* SlideImages[kStepImages] = {};

    // How often each redraw ran since the window was created.
    struct RedrawCounts
    {
        std::int64_t SetControl = 0;
        std::int64_t DrawEnv = 0;
        std::int64_t drawnote = 0;
    };
    RedrawCounts Redraws;

    // Components of the form resource.
    qv::ui::Shape* Shape1 = nullptr;
    qv::ui::Image* Header1 = nullptr;
    qv::ui::Shape* Shape2 = nullptr;
    qv::ui::Image* Header2 = nullptr;
    qv::ui::Shape* Shape3 = nullptr;
    qv::ui::Image* Header3 = nullptr;
    qv::ui::Image* MainTab = nullptr;

    qv::ui::Panel* EnvPanel = nullptr;
    qv::ui::Panel* LFOPanel = nullptr;
    qv::ui::Panel* seqpanel = nullptr;
    qv::ui::Panel* fxpanel = nullptr;
    qv::ui::Panel* ModPanel = nullptr;
    qv::ui::Panel* EvolPanel = nullptr;
    qv::ui::Image* EnvPaneli = nullptr;
    qv::ui::Image* LFOPaneli = nullptr;
    qv::ui::Image* SeqPaneli = nullptr;
    qv::ui::Image* FxPaneli = nullptr;
    qv::ui::Image* ModPaneli = nullptr;
    qv::ui::Image* evolpaneli = nullptr;
    // The pages in tab order, and their background images.
    qv::ui::Panel* Pages[kPageCount] = {};
    qv::ui::Image* PageImages[kPageCount] = {};

    qv::ui::Image* EnvI = nullptr;
    qv::ui::Image* HControl = nullptr;
    qv::ui::Image* Ecomm = nullptr;
    qv::ui::Image* MnSnapp = nullptr;
    qv::ui::Image* MnSnapt = nullptr;
    qv::ui::Image* IprintEnv = nullptr;

    qv::ui::Image* Notel = nullptr;
    qv::ui::Image* Onl = nullptr;
    qv::ui::Image* Slidel = nullptr;
    qv::ui::Image* MainSeqi = nullptr;

    qv::ui::Image* DistI = nullptr;
    qv::ui::Image* ChorusI = nullptr;
    qv::ui::Image* Delayi = nullptr;

    qv::ui::Image* TopEnv = nullptr;
    qv::ui::Image* BotEnv = nullptr;
    qv::ui::Image* SideEnv = nullptr;

    qv::ui::Image* Evo[kEvolverSlots] = {};
    qv::ui::Image* Ebreed = nullptr;

    qv::ui::Panel* Panel6 = nullptr;
    qv::ui::Image* PrintI = nullptr;
    qv::ui::Image* Image1 = nullptr;
    qv::ui::Timer* Timer1 = nullptr;
    qv::ui::Timer* Timer2 = nullptr;

private:
    // The form resource: components, their places and their event bindings.
    void CreateComponents();
    void DrawTitlePicture();
    void ShowPage(int page, bool shown);
    // The change redraw of 0..270, without the shape editor.
    void RedrawChanged();
    // setParameterAutomated on the plug-in, once the shell has set it.
    void SendParameter(int i, float v);
    // The bar of DrawHSlider4 and DrawGSlider2, filled w pixels.
    void DrawBar(qv::ui::Image& image, int w, std::string_view text);
    void OneLineBox(qv::ui::Image& image, std::string_view text);
    void PrintLine(qv::ui::Image& image, std::string_view text);
};
