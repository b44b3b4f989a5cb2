// The Test program: one window that opens Test.xml and saves Test2.xml.

#include "Application.h"
#include "TestForms.h"

int main(int argc, char** argv) {
    lattica::app::Application application(argc, argv);
    lattica::app::TTestForm form;
    lattica::app::TestForm = &form;
    return application.Run(form);
}
