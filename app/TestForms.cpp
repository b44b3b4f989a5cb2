/*
 * Builds a small window with fixed widget positions, whose buttons load one XML file into a memo
 * and write another. Each click runs through Application::Dispatch, so an exception from loading
 * or saving ends that handler and is shown as a message instead of passing through Qt. Library
 * text reaches the memo as bytes, which DisplayText decodes. The outer size is reached in two
 * steps: the constructor applies it to the client area, then the first show or move event that
 * finds a window frame takes the frame off.
 */
#include "TestForms.h"

#include "Application.h"

#include "lattica/Lattica.h"

#include <QFont>
#include <QMoveEvent>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace lattica::app {

TTestForm* TestForm = nullptr;

namespace {

constexpr std::string_view kSeparator = "------------------------";

// Window settings, in pixels at 96 pixels per inch.
constexpr QPoint kFormPosition{267, 132};
constexpr QSize kFormOuterSize{696, 480};
constexpr int kFontPixelHeight = 10;

} // namespace

// --- TMemo -----------------------------------------------------------------------------

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab moves the focus on, as in a memo that does not take tabs.
    setTabChangesFocus(true);
}

QString TMemo::DisplayText(std::string_view text) {
    QString result = DisplayString(text);
    // CR LF must go first: were lone CRs replaced before it, "a\r\nb" would become "a\n\nb" and
    // show a blank line.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

void TMemo::SetText(std::string_view text) {
    setPlainText(DisplayText(text));
}

void TMemo::AddLine(std::string_view text) {
    QTextDocument* doc = document();
    // Even an empty document holds one block, so inserting another would leave a blank line above
    // the first text.
    if (doc->isEmpty()) {
        setPlainText(DisplayText(text));
        return;
    }
    // A separate cursor puts the text at the end wherever the user's caret stands.
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(DisplayText(text));
}

QString TMemo::Text() const {
    // toPlainText would turn no-break spaces (windows-1251 0xA0) into plain ones.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// --- TTestForm ---------------------------------------------------------------------------

TTestForm::TTestForm(std::string directory, QWidget* parent)
    : QWidget(parent), directory_(std::move(directory)), button1_(new QPushButton(this)),
      memo1_(new TMemo(this)), button2_(new QPushButton(this)) {
    setObjectName(QStringLiteral("TestForm"));
    setWindowTitle(QStringLiteral("TestForm"));

    // "MS Sans Serif" at a character height of 10 pixels; fontconfig picks the nearest sans.
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setStyleHint(QFont::SansSerif);
    formFont.setPixelSize(kFontPixelHeight);
    // Must precede the tab stop setting below: the memo inherits this font, and its metrics give
    // the distance.
    setFont(formFont);

    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, formPalette.color(QPalette::Button));
    setPalette(formPalette);
    setAutoFillBackground(true);

    button1_->setObjectName(QStringLiteral("Button1"));
    button1_->setText(QStringLiteral("Open"));
    button1_->setGeometry(33, 13, 60, 20);

    memo1_->setObjectName(QStringLiteral("Memo1"));
    memo1_->setGeometry(33, 49, 293, 251);
    memo1_->setPlainText(QStringLiteral("Memo1"));
    // Tab stops every 8 average characters, as in the system's multi-line edit control.
    memo1_->setTabStopDistance(8 * memo1_->fontMetrics().averageCharWidth());

    button2_->setObjectName(QStringLiteral("Button2"));
    button2_->setText(QStringLiteral("Save"));
    button2_->setGeometry(104, 13, 61, 20);

    setTabOrder(button1_, memo1_);
    setTabOrder(memo1_, button2_);

    // The lambdas keep a bare this; the buttons are children of the form, so these connections end
    // with it.
    QObject::connect(button1_, &QPushButton::clicked,
                     [this] { Application::Dispatch([this] { Button1Click(button1_); }); });
    QObject::connect(button2_, &QPushButton::clicked,
                     [this] { Application::Dispatch([this] { Button2Click(button2_); }); });

    // Qt sizes the client area; the frame is taken off once the window system reports it.
    move(kFormPosition);
    resize(kFormOuterSize);
}

TTestForm::~TTestForm() {
    // Destroying some other instance leaves the global pointing at the form it names.
    if (TestForm == this)
        TestForm = nullptr;
}

// An empty directory gives a relative name; "/data" and "/data/" both give "/data/Test.xml".
std::string TTestForm::FileName(std::string_view name) const {
    std::string fileName = directory_;
    if (!fileName.empty() && fileName.back() != '/')
        fileName += '/';
    fileName += name;
    return fileName;
}

void TTestForm::Button1Click(QObject* /*sender*/) {
    RefPtr<IXmlDocument> document = NewXmlDocument("", "1.0", "", nullptr);
    document->Load(FileName("Test.xml"));
    // The memo is first touched here, so a failed Load leaves its earlier content in place.
    memo1_->SetText(document->GetXml());
    memo1_->AddLine(kSeparator);
    RefPtr<IXmlElement> root = document->GetDocumentElement();
    if (!root) {
        memo1_->AddLine("The document has no root element.");
        return;
    }
    RefPtr<IXmlNode> element = root->SelectSingleNode("elem2");
    if (!element) {
        memo1_->AddLine("The root element has no child element \"elem2\".");
        return;
    }
    memo1_->AddLine(element->GetXml());
    memo1_->AddLine(kSeparator);
    memo1_->AddLine(element->GetAttribute("a2", ""));
}

void TTestForm::Button2Click(QObject* /*sender*/) {
    // The new document must already have a root, since both elements are appended to it.
    RefPtr<IXmlDocument> document = NewXmlDocument("xml", "1.0", "", nullptr);
    RefPtr<IXmlElement> element = document->GetDocumentElement()->AppendNewElement("elem");
    element->SetAttribute("a1", "elem1 a1");
    element->SetAttribute("a2", "elem1 a2");
    element = document->GetDocumentElement()->AppendNewElement("elem");
    element->SetAttribute("a1", "elem2 a1");
    element->SetAttribute("a2", "elem2 a2");
    document->Save(FileName("Test2.xml"));
}

void TTestForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitOuterSize();
}

// The frame may still be unknown at the show event, so moves try again until the size is fitted.
void TTestForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitOuterSize();
}

void TTestForm::FitOuterSize() {
    if (outerSizeFitted_ || !isWindow() || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0)
        return; // not decorated yet, or never: the client area is the outer size
    // Set once and before the resize, so later events return early and a size the user chooses is
    // kept.
    outerSizeFitted_ = true;
    // With a frame adding 2 by 30 pixels, the client area becomes 694 by 450 and the whole window
    // 696 by 480.
    resize(kFormOuterSize - frame);
}

} // namespace lattica::app
