#pragma once

// The program's thin application layer: it starts the toolkit, runs the main form's message
// loop until the window closes, and shows the message of any error that escapes a handler.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <string_view>

class QWidget;

namespace lattica::app {

/// The library's 8-bit text as shown: its bytes are read as UTF-8 when they form it, as
/// windows-1251 otherwise.
QString DisplayString(std::string_view bytes);

/// Shows the message of an error that escaped a handler.
using ErrorPresenter = std::function<void(const QString& message)>;

class Application final : public QApplication {
public:
    Application(int& argc, char** argv);

    /// Delivers the event; an exception that escapes its handler is shown and the loop goes on.
    /// This is the last resort only: Qt's own frames are built without unwinding cleanup, so
    /// an exception passing through them skips their destructors. Command handlers go through
    /// Dispatch, which stops the exception before it reaches Qt.
    bool notify(QObject* receiver, QEvent* event) override;

    /// Shows the main form and runs the message loop until the last window closes.
    int Run(QWidget& mainForm);

    /// Replaces the presenter of escaped errors; an empty one brings back the error box.
    static void SetErrorPresenter(ErrorPresenter presenter);
    /// Shows the message of an error the way escaped errors are shown.
    static void ShowException(const std::exception_ptr& error);
    /// Runs a command handler; an error that escapes it is shown, never passed on.
    static void Dispatch(const std::function<void()>& handler) noexcept;
    /// The error's message as display text; its bytes are read as UTF-8 when they form it,
    /// as windows-1251 otherwise.
    static QString ExceptionMessage(const std::exception_ptr& error);

private:
    static void ShowExceptionNoThrow(const std::exception_ptr& error) noexcept;
};

} // namespace lattica::app
