/*
 * Drives the form as a user would and compares the memo text, the reported errors and the bytes on
 * disk with what is expected. The fixture gives the form a temporary directory of its own and
 * collects error messages in errors_, so a test copies a sample to Test.xml, clicks a button and
 * looks at the results. One test puts the real error box back and closes it from a timer. The
 * tests at the end need no fixture: they check the form's default directory and how the memo
 * splits, adds and decodes lines.
 */
#include "app/TestForms.h"

#include "app/Application.h"
#include "tests/app/QtPrinters.h"

#include "lattica/Lattica.h"

#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace lattica::app {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

constexpr std::string_view kSeparator = "------------------------";

// What "Save" writes, byte for byte.
constexpr std::string_view kSavedXml =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<xml>\r\n"
    "\t<elem a1=\"elem1 a1\" a2=\"elem1 a2\"/>\r\n\t<elem a1=\"elem2 a1\" a2=\"elem2 a2\"/>\r\n"
    "</xml>";

// The macro has to be a string literal, since "/app/" is joined to it at compile time.
std::string FixturePath(std::string_view name) {
    return std::string(LATTICA_TEST_DATA_DIR "/app/") + std::string(name);
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps "\r\n" as stored, which the byte-for-byte comparisons rely on. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, std::string_view bytes) {
    // The stream is flushed and closed when the function returns, so the form finds the complete
    // file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The memo's expected content, one entry per line.
QString MemoLines(std::initializer_list<std::string_view> lines) {
    QStringList result;
    for (std::string_view line : lines)
        result << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    // No break follows the last line, so a final empty entry shows as a trailing break: {"a", ""}
    // gives "a\n".
    return result.join(QLatin1Char('\n'));
}

// The memo after opening Text.xml (text or binary).
const QString& TextFixtureMemo() {
    static const QString memo = MemoLines({
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
        "<root>",
        "\t<elem1 a1=\"1\"/>",
        "\t<elem2 a1=\"2\" a2=\"x\"/>",
        "</root>",
        kSeparator,
        "", // the element's own text starts with a line break
        "<elem2 a1=\"2\" a2=\"x\"/>",
        kSeparator,
        "x",
    });
    return memo;
}

// Each test gets a fresh directory, form and error list. A failed assertion in SetUp skips the
// test body, but TearDown still runs and drops the presenter, which captures this.
class TestFormTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        Application::SetErrorPresenter(
            [this](const QString& message) { errors_.push_back(message); });
        form_.show();
        // Showing a window is asynchronous; the simulated clicks need it on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    }
    void TearDown() override { Application::SetErrorPresenter({}); }

    std::string Dir() const { return dir_.path().toStdString() + "/"; }
    std::string TestXml() const { return Dir() + "Test.xml"; }
    std::string Test2Xml() const { return Dir() + "Test2.xml"; }

    void UseFixture(std::string_view name) {
        // Overwriting lets one test put several samples in turn under the name the form opens. A
        // failed copy throws and so fails the test.
        std::filesystem::copy_file(FixturePath(name), TestXml(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Through the application object, as a user's click goes.
    void ClickOpen() { QTest::mouseClick(form_.Button1(), Qt::LeftButton); }
    void ClickSave() { QTest::mouseClick(form_.Button2(), Qt::LeftButton); }

    // Declared before form_, which takes its path: the directory exists when the form is built and
    // is removed after the form is gone. Qt replaces the X's with characters that make the name
    // unique.
    QTemporaryDir dir_{QString::fromStdString(testing::TempDir() + "lattica_app_XXXXXX")};
    std::vector<QString> errors_;
    TTestForm form_{Dir()};
};

TEST_F(TestFormTest, HasTheWindowSettingsAndControls) {
    EXPECT_EQ(form_.objectName(), "TestForm");
    EXPECT_EQ(form_.windowTitle(), "TestForm");
    EXPECT_EQ(form_.frameGeometry(), QRect(267, 132, 696, 480));
    EXPECT_EQ(form_.font().family(), "MS Sans Serif");
    EXPECT_EQ(form_.font().pixelSize(), 10);
    // font() repeats what was asked for, while QFontInfo tells what was found, so the size has to
    // hold even where the family is not installed.
    EXPECT_EQ(QFontInfo(form_.font()).pixelSize(), 10) << "the nearest font the system has";
    EXPECT_EQ(form_.palette().color(QPalette::Window), form_.palette().color(QPalette::Button));

    struct Control {
        QWidget* widget;
        const char* name;
        QRect geometry;
    };
    const Control controls[] = {{form_.Button1(), "Button1", {33, 13, 60, 20}},
                                {form_.Memo1(), "Memo1", {33, 49, 293, 251}},
                                {form_.Button2(), "Button2", {104, 13, 61, 20}}};
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.widget->objectName(), c.name);
        EXPECT_EQ(c.widget->parentWidget(), &form_);
        // The geometry is relative to the parent checked above: Button1 covers x 33 to 92, and
        // Button2 starts at 104 in the same row.
        EXPECT_EQ(c.widget->geometry(), c.geometry);
        EXPECT_EQ(c.widget->font().pixelSize(), 10);
    }
    EXPECT_EQ(form_.Button1()->text(), "Open");
    EXPECT_EQ(form_.Button2()->text(), "Save");
    EXPECT_EQ(form_.Memo1()->Text(), "Memo1");
    EXPECT_FALSE(form_.Memo1()->isReadOnly());
}

TEST_F(TestFormTest, TabMovesThroughButton1Memo1Button2) {
    // A widget gets the keyboard focus only in the active window, so activation has to be complete
    // before setFocus() is checked.
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    form_.Button1()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form_.Button1());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form_.Memo1());
    // The memo has to pass Tab on as a move of the focus, not take it as text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form_.Button2());
}

struct OpenCase {
    std::string_view name, fixture;
    // The expected memo lines. An empty list stands for TextFixtureMemo(), so a case cannot use it
    // to expect an empty memo.
    std::vector<std::string_view> lines;
};

TEST_F(TestFormTest, OpenShowsTheDocumentElem2AndItsA2) {
    // A missing a2 leaves an empty last line, so that text ends in a separator and a break. An
    // elem2 below another element does not count as the root's child. That case and the one
    // without a root put their message in the memo, after the separator, and report no error.
    const OpenCase cases[] = {
        {"Text", "Text.xml", {}}, // TextFixtureMemo()
        {"ElementWithoutA2",
         "NoA2.xml",
         {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "<root>", "\t<elem2 a1=\"2\"/>",
          "</root>", kSeparator, "", "<elem2 a1=\"2\"/>", kSeparator, ""}},
        {"Elem2OnlyAsGrandchild",
         "Grandchild.xml",
         {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "<root>", "\t<group>",
          "\t\t<elem2 a2=\"deep\"/>", "\t</group>", "</root>", kSeparator,
          "The root element has no child element \"elem2\"."}},
        {"NoRootElement",
         "NoRoot.xml",
         // a comment brings no line break of its own
         {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><!-- no root element -->", kSeparator,
          "The document has no root element."}},
        {"Windows1251Bytes",
         "Cp1251.xml",
         {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "<root>", "\t<elem2 a2=\"Жёлтый\"/>",
          "</root>", kSeparator, "", "<elem2 a2=\"Жёлтый\"/>", kSeparator, "Жёлтый"}},
        {"Utf8Bytes",
         "Utf8.xml",
         {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<root>", "\t<elem2 a2=\"Жёлтый\"/>",
          "</root>", kSeparator, "", "<elem2 a2=\"Жёлтый\"/>", kSeparator, "Жёлтый"}},
    };
    // One form serves all cases, so each click also has to replace the whole text of the case
    // before.
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseFixture(c.fixture);
        ClickOpen();
        EXPECT_THAT(errors_, IsEmpty());
        QStringList expected;
        for (std::string_view line : c.lines)
            expected << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        EXPECT_EQ(form_.Memo1()->Text(),
                  c.lines.empty() ? TextFixtureMemo() : expected.join(QLatin1Char('\n')));
        // Keeps an error of one case from failing the following ones as well.
        errors_.clear();
    }
}

TEST_F(TestFormTest, OpenReadsABinaryImageLikeText) {
    {
        // The block releases the document before the form opens the file it wrote.
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->Load(FixturePath("Text.xml"));
        document->SaveBinary(TestXml(), 0);
    }
    // Without this check the test would also pass on a file saved as text.
    ASSERT_TRUE(IsBinaryXml(ReadFile(TestXml())));
    ClickOpen();
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_EQ(form_.Memo1()->Text(), TextFixtureMemo());
}

TEST_F(TestFormTest, OpenOfAMalformedFileShowsTheParserErrorAndKeepsTheMemo) {
    UseFixture("Text.xml");
    ClickOpen();
    ASSERT_EQ(form_.Memo1()->Text(), TextFixtureMemo());

    // elem2 is not closed: "</root>" is read as its end tag.
    UseFixture("Malformed.xml");
    ClickOpen();
    EXPECT_THAT(errors_, ElementsAre(QStringLiteral("line 4, column 3: Ожидается \"elem2\"")));
    // The memo may change only after the file has loaded; clearing it first would lose the earlier
    // document.
    EXPECT_EQ(form_.Memo1()->Text(), TextFixtureMemo());
}

// End to end: the real error box appears and is dismissed; the memo keeps its content.
TEST_F(TestFormTest, OpenOfAMissingFileShowsTheErrorBox) {
    // An empty presenter brings back the message box, so errors_ collects nothing in this test.
    Application::SetErrorPresenter({});
    QString boxText, boxTitle;
    int boxes = 0;
    QTimer dismisser;
    QObject::connect(&dismisser, &QTimer::timeout, [&] {
        // The cast gives null while no message box is open, so those ticks do nothing.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            boxText = box->text();
            boxTitle = box->windowTitle();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->accept();
        }
    });
    // Has to run before the click: the modal box holds ClickOpen() in its own event loop, where
    // just the timer can close it.
    dismisser.start(20);
    ClickOpen();
    ASSERT_EQ(form_.Memo1()->Text(), "Memo1") << "no Test.xml yet, nothing to show";
    UseFixture("Text.xml");
    ClickOpen();
    ASSERT_EQ(form_.Memo1()->Text(), TextFixtureMemo());
    std::filesystem::remove(TestXml());
    ClickOpen();
    dismisser.stop();

    // Of the three clicks, the first and the last find no file. The text and title kept are those
    // of the last box.
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(boxTitle, QCoreApplication::applicationName());
    EXPECT_THAT(boxText.toStdString(), StartsWith("Cannot open file \"" + TestXml() + "\". "));
    // The system's wording varies with platform and locale, so it is asked for here instead of
    // written out.
    EXPECT_THAT(boxText.toStdString(), testing::EndsWith(std::strerror(ENOENT)));
    EXPECT_EQ(form_.Memo1()->Text(), TextFixtureMemo());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(TestFormTest, SaveWritesTest2Xml) {
    UseFixture("Text.xml");
    // A longer file in the way is replaced as a whole.
    WriteFile(Test2Xml(), std::string(1000, 'z'));
    ClickSave();
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_EQ(ReadFile(Test2Xml()), kSavedXml);
    // 47 bytes for the declaration line, 7 for the opening tag's line, 38 for each elem line and 6
    // for the end tag.
    EXPECT_THAT(ReadFile(Test2Xml()), SizeIs(136));

    // Saving over its own output has to replace it: appending would leave 272 bytes. The content
    // is fixed and takes nothing from Test.xml or the memo, and both stay as they were.
    form_.Button2()->click();
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_EQ(ReadFile(Test2Xml()), kSavedXml);
    EXPECT_EQ(ReadFile(TestXml()), ReadFile(FixturePath("Text.xml")));
    EXPECT_EQ(form_.Memo1()->Text(), "Memo1");
}

TEST_F(TestFormTest, SaveIntoAMissingDirectoryShowsTheError) {
    // Given without a final slash, unlike Dir(), yet the file name in the message has one: the
    // form has to add it.
    TTestForm form(Dir() + "missing");
    const std::string fileName = Dir() + "missing/Test2.xml";
    form.Button2()->click();
    // Fatal on failure, because the next line reads errors_[0]. The presenter belongs to the
    // application, so it also hears this second form.
    ASSERT_THAT(errors_, SizeIs(1));
    EXPECT_THAT(errors_[0].toStdString(), StartsWith("Cannot create file \"" + fileName + "\". "));
    EXPECT_FALSE(std::filesystem::exists(fileName));
}

// Nothing is clicked, so the test touches no file in that directory.
TEST(TestForm, UsesTheProgramDirectory) {
    TTestForm form;
    EXPECT_EQ(form.Directory(), ProgramDirectory());
}

struct MemoCase {
    std::string_view name;
    // At least one step is needed, since front() is taken unchecked.
    std::vector<std::string_view> steps; // the first replaces the content, the others add lines
    std::string_view text;
};

TEST(Memo, ReplacesAndAddsLines) {
    // AddLine puts a break before its text unless the memo is empty: {"", "a", "b"} gives "a\nb".
    // Breaks inside the text come on top, so "a" and then "\r\nb\r\nc" gives "a\n\nb\nc", each
    // "\r\n" counting once. The literal "a\xA0" ends before "b" because the hex escape would take
    // the b as another digit; that lone byte is not valid UTF-8 and is read as Windows-1251's
    // no-break space.
    const MemoCase cases[] = {
        {"CrLfBreaksLines", {"a\r\nb", "c"}, "a\nb\nc"},
        {"LfAndCrBreakLines", {"a\nb\rc", "d"}, "a\nb\nc\nd"},
        {"AddedTextWithBreaksIsSeveralLines", {"a", "\r\nb\r\nc"}, "a\n\nb\nc"},
        {"EmptyAddedLine", {"a", ""}, "a\n"},
        {"AddToEmptyMemo", {"", "a", "b"}, "a\nb"},
        {"NoBreakSpaceKept",
         {"a\xA0"
          "b"},
         "a\u00A0b"},
        {"InvalidUtf8ReadAsWindows1251", {"\xCF\xF0\xE8\xE2\xE5\xF2"}, "Привет"},
        {"ValidUtf8Kept", {"Привет"}, "Привет"},
    };
    for (const MemoCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMemo memo;
        memo.SetText(c.steps.front());
        for (size_t i = 1; i < c.steps.size(); ++i)
            memo.AddLine(c.steps[i]);
        EXPECT_EQ(memo.Text(),
                  QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size())));
    }
}

} // namespace
} // namespace lattica::app
