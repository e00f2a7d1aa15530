#include "AppDelegate.h"

int main(int argc, char** argv) {
    return platform::Application::UIApplicationMain(argc, argv,
                                                    [] { return std::make_shared<AppDelegate>(); });
}
