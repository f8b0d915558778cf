// quovix-desktop: the self-update hook, then start-up over the real window shell.
#include "base/assets/assets.hpp"
#include "app/startup/startup.hpp"
#include "system/shell/shell.hpp"

int main(int argc, char** argv) {
    using namespace quovix;
    startup::run_update_start_hook();
    shell::App app{std::string(startup::APPLICATION_ID)};
    return startup::run(app, argc, argv, startup::options_from_environment(&assets::web));
}
