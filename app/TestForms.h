#pragma once

// The Test program's window: "Open" shows Test.xml, "Save" writes Test2.xml, both in the
// program's directory.

#include "lattica/platform/Streams.h"

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

class QPushButton;

namespace lattica::app {

/// A multi-line text box holding lines. Texts come in as the library's 8-bit bytes: valid
/// UTF-8 is shown as such, anything else is read as windows-1251. CR LF, LF and CR break
/// lines.
class TMemo final : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent = nullptr);

    /// Replaces the whole content by the text.
    void SetText(std::string_view text);
    /// Appends the text as a new last line (several lines when it holds line breaks).
    void AddLine(std::string_view text);
    /// The content with lines joined by "\n", every character as shown.
    QString Text() const;

    /// The display form of 8-bit text, line breaks as "\n".
    static QString DisplayText(std::string_view text);
};

/// The main form `TestForm`: two buttons and a memo.
class TTestForm final : public QWidget {
public:
    /// Test.xml is read from, and Test2.xml written to, directory (the program's own by
    /// default).
    explicit TTestForm(std::string directory = ProgramDirectory(), QWidget* parent = nullptr);
    ~TTestForm() override;
    TTestForm(const TTestForm&) = delete;
    TTestForm& operator=(const TTestForm&) = delete;

    QPushButton* Button1() const noexcept { return button1_; }
    TMemo* Memo1() const noexcept { return memo1_; }
    QPushButton* Button2() const noexcept { return button2_; }
    const std::string& Directory() const noexcept { return directory_; }

    /// "Open": shows Test.xml's XML text, then its root's child elem2 and that one's a2.
    void Button1Click(QObject* sender);
    /// "Save": builds a small document and writes it as Test2.xml.
    void Button2Click(QObject* sender);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    std::string FileName(std::string_view name) const;
    void FitOuterSize();

    std::string directory_;
    QPushButton* button1_;
    TMemo* memo1_;
    QPushButton* button2_;
    bool outerSizeFitted_ = false;
};

/// The program's main form while it exists.
extern TTestForm* TestForm;

} // namespace lattica::app
