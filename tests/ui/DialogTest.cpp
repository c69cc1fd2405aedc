// File dialogs through a form: answers arrive from idle, cancels keep the preset name.
#include "tests/ui/FormTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace qv::ui;
using namespace qv::ui::test;

namespace
{

// Drives file dialogs through a form on a scripted screen. A test queues an answer or a cancel,
// Execute starts the dialog, and a later form->Idle() hands the outcome to the continuation, which
// stores it in result. While result is empty no answer has arrived, which differs from an answer
// of false. SetUp creates the save dialog before the test calls Start. The table test at
// MakeFileDialogRequest needs no form and checks how a preset name and filter become a request.
class DialogTest : public FormFixture
{
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        saver = form->NewSaveDialog("Saver");
        saver->Filter = "*.env";
        // The star makes this preset a pattern and not a name, so a request built from it proposes
        // an empty name.
        saver->FileName = "\\waves\\*.env";
    }

    // Runs Execute and records what its continuation receives.
    void Execute(FileDialog* dialog)
    {
        // Without the reset, a continuation that never runs would leave the previous answer
        // looking like a new one.
        result.reset();
        dialog->Execute([this](bool ok) { result = ok; });
    }

    SaveDialog* saver = nullptr;
    std::optional<bool> result;
};

TEST_F(DialogTest, AnswersArriveFromTheNextIdleNeverInsideExecute)
{
    Start();
    screen->QueueDialogAnswer("/tmp/shape.env");
    Execute(saver);
    // The answer is already queued here, so an empty result shows that Execute itself does not
    // call the continuation.
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(form->DialogRunning());
    form->Idle();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(saver->FileName, "/tmp/shape.env");
    EXPECT_FALSE(form->DialogRunning());
}

TEST_F(DialogTest, CancelledAnswersKeepThePresetName)
{
    struct Case
    {
        const char* name;
        // nullopt queues a cancel, while an empty string queues an answer without a name; both
        // must end as false.
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"cancel", std::nullopt},
        {"empty name", std::string()},
        {"a star left in the name", std::string("/home/u/*.env")},
        {"a question mark left in the name", std::string("/home/u/a?.env")},
    };
    Start();
    // FileName is not set again between cases, so each case starts from the preset the one before
    // has left intact.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.answer)
        {
            screen->QueueDialogAnswer(*c.answer);
        }
        else
        {
            screen->QueueDialogCancel();
        }
        Execute(saver);
        form->Idle();
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(*result);
        EXPECT_EQ(saver->FileName, "\\waves\\*.env");
    }
    // An empty queue answers cancel as well.
    Execute(saver);
    form->Idle();
    EXPECT_EQ(result, std::optional<bool>(false));
}

TEST_F(DialogTest, NoChooserOrASecondDialogCountsAsCancelled)
{
    OpenDialog* loader = form->NewOpenDialog("Loader");
    Start();
    // The count of 3 keeps this dialog open past the first Idle, so the loader asks while it is
    // still running.
    screen->QueueDialogAnswer("/tmp/a.env", 3);
    Execute(saver);
    std::optional<bool> second;
    // The loader gets its own optional because the Execute helper would reset result, which the
    // saver's dialog has yet to fill.
    loader->Execute([&](bool ok) { second = ok; });
    EXPECT_FALSE(second.has_value());
    form->Idle();
    EXPECT_EQ(second, std::optional<bool>(false));
    // Refusing the second dialog must not end the first, whose answer is in by the third Idle.
    EXPECT_FALSE(result.has_value());
    form->Idle();
    form->Idle();
    EXPECT_EQ(result, std::optional<bool>(true));

    screen->NoChooser = true;
    Execute(loader);
    EXPECT_FALSE(result.has_value());
    form->Idle();
    EXPECT_EQ(result, std::optional<bool>(false));
}

TEST_F(DialogTest, NoComponentGetsInputWhileADialogRuns)
{
    Box("Box", 10, 10, 40, 40);
    Start();
    // With a count of 2 the first Idle passes with the dialog open and the second one ends it.
    screen->QueueDialogAnswer("/tmp/x.mmp", 2);
    Execute(saver);
    screen->ClickOn("Box", 5, 5);
    form->Idle();
    EXPECT_TRUE(TakeLog().empty());
    form->Idle();
    EXPECT_EQ(result, std::optional<bool>(true));
    // The same click now reaches the box, which shows that the empty log above came from the
    // dialog. The log was last taken before the second Idle, so a held-back click replayed there
    // would raise the count.
    screen->ClickOn("Box", 5, 5);
    form->Idle();
    EXPECT_EQ(TakeLog().size(), 3u);
}

TEST_F(DialogTest, RequestsCarryFolderPatternAndName)
{
    Start();
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "qv-dialog";
    // The folder has to exist, since a preset naming a missing folder falls back to the home
    // folder.
    std::filesystem::create_directories(dir);
    OpenDialog* loader = form->NewOpenDialog("Loader");
    loader->Title = "Load Map";
    loader->Filter = "Map files|*.mmp";
    loader->FileName = dir.string() + "\\current.mmp";
    Execute(loader);
    form->Idle();
    Execute(saver);
    form->Idle();
    // Nothing was queued, so both dialogs end as cancelled, yet their requests are recorded. The
    // assert guards the indexing below.
    ASSERT_EQ(screen->DialogRequests().size(), 2u);
    const FileDialogRequest& load = screen->DialogRequests()[0];
    EXPECT_EQ(load.Kind, FileDialogKind::Open);
    EXPECT_EQ(load.Title, "Load Map");
    EXPECT_EQ(load.Folder, dir.string());
    EXPECT_EQ(load.Pattern, "*.mmp");
    EXPECT_EQ(load.Name, "current.mmp");
    const FileDialogRequest& save = screen->DialogRequests()[1];
    EXPECT_EQ(save.Kind, FileDialogKind::Save);
    EXPECT_EQ(save.Pattern, "*.env");
    EXPECT_EQ(save.Name, "");
}

TEST(FileDialogRequest, PresetsSplitIntoFolderPatternAndName)
{
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    const std::string tmp = std::filesystem::temp_directory_path().string();
    struct Case
    {
        const char* name;
        std::string fileName;
        std::string filter;
        std::string folder;
        std::string pattern;
        std::string proposed;
    };
    const Case cases[] = {
        {"missing folder falls back to home", "\\waves\\*.env", "*.env", home, "*.env", ""},
        {"wildcard part is the pattern without a filter", tmp + "/*.env", "", tmp, "*.env", ""},
        {"the filter's pattern wins", tmp + "/*.txt", "Envelopes|*.env|All|*", tmp, "*.env", ""},
        {"a plain last part is the proposed name", tmp + "\\shape.env", "*.env", tmp, "*.env",
         "shape.env"},
        {"no folder at all", "shape.env", "", home, "", "shape.env"},
        {"directly below the root", "/x.env", "", "/", "", "x.env"},
        {"several patterns become one list", "", "Envelopes|*.env;*.ENV", home,
         "*.env *.ENV", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FileDialogRequest r =
            MakeFileDialogRequest(FileDialogKind::Open, "T", c.fileName, c.filter);
        EXPECT_EQ(r.Folder, c.folder);
        EXPECT_EQ(r.Pattern, c.pattern);
        EXPECT_EQ(r.Name, c.proposed);
        EXPECT_EQ(r.Title, "T");
    }
}

TEST_F(DialogTest, DestructionCancelsARunningDialogAndDropsItsContinuation)
{
    Start();
    screen->QueueDialogAnswer("/tmp/late.env", 5);
    Execute(saver);
    form->Idle();
    // The count of 5 leaves the dialog open after one Idle, so the form goes away in the middle of
    // it. The continuation must then be dropped, not called with false.
    form.reset();
    EXPECT_EQ(screen->DialogsCancelledByForm(), 1);
    EXPECT_FALSE(result.has_value());
}

}
