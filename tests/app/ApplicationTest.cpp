/*
 * Checks that an exception escaping an event handler or a Dispatch action becomes one message for
 * the error presenter and does not stop what follows. The fixture's presenter collects messages in
 * shown_, while Thrower raises the chosen error during event delivery. An application object has
 * to exist beforehand, because Qt delivers events through it.
 */
#include "app/Application.h"

#include "tests/app/QtPrinters.h"

#include "lattica/platform/Exceptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace lattica::app {
namespace {

using testing::ElementsAre;

// An object whose event handler runs the given action.
class Thrower final : public QObject {
public:
    explicit Thrower(std::function<void()> action) : action_(std::move(action)) {}
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        action_();
        return true;
    }
    int handled = 0;

private:
    std::function<void()> action_;
};

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        Application::SetErrorPresenter(
            [this](const QString& message) { shown_.push_back(message); });
    }
    // The presenter captures this, so it has to go before the fixture is destroyed.
    void TearDown() override { Application::SetErrorPresenter({}); }
    std::vector<QString> shown_;
};

struct ErrorCase {
    const char* name;
    std::function<void()> action;
    QString message;
};

TEST_F(ApplicationTest, ShowsTheMessageOfAnErrorEscapingAnEventHandlerAndCarriesOn) {
    // The six bytes are not valid UTF-8, since 0xF8 cannot continue the sequence 0xCE opens, so
    // their Windows-1251 reading is expected.
    const ErrorCase cases[] = {
        {"LibraryError", [] { throw Exception("Ошибка: не найден дочерний элемент \"a\"."); },
         QStringLiteral("Ошибка: не найден дочерний элемент \"a\".")},
        {"Windows1251Bytes", [] { throw std::runtime_error("\xCE\xF8\xE8\xE1\xEA\xE0"); },
         QStringLiteral("Ошибка")},
        {"NotAnException", [] { throw 42; }, QStringLiteral("Unknown error")},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        Thrower thrower(c.action);
        QEvent first(QEvent::User);
        // False although the handler ends in "return true": the exception leaves it first.
        EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &first));
        // The event queue takes ownership and deletes a posted event, so this one comes from the
        // heap.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        EXPECT_EQ(thrower.handled, 2);
        EXPECT_THAT(shown_, ElementsAre(c.message, c.message));
    }
}

TEST_F(ApplicationTest, DispatchShowsTheErrorInsteadOfPassingItOn) {
    int after = 0;
    Application::Dispatch([] { throw Exception("Ошибка"); });
    // Runs because the first Dispatch returned normally.
    Application::Dispatch([&] { ++after; });
    EXPECT_EQ(after, 1);
    EXPECT_THAT(shown_, ElementsAre(QStringLiteral("Ошибка")));
}

} // namespace
} // namespace lattica::app
