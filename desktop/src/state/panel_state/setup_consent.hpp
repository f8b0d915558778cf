// The user's consent to a setup's members that lie outside the setup's folder. A setup may name
// files anywhere (an absolute path, "..", a link); the program opens those only when the user
// opened them or agrees to open them with the setup, and asks once per setup, listing every one
// it would open by the path it resolves to.
#pragma once

#include "state/panel_state/federation_read.hpp"
#include "system/shell/shell.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace quovix::panel_state {

// The question for `members` of the setup file `setup`, in the interface language `locale`
// ("de", "es", "fr", "pt", "ru" or "zh" exactly; anything else is English): the title, a text
// naming the setup, the buttons, and a list of every member, the found ones as they resolve
// (what a yes grants) and then each unresolved one marked missing.
shell::QuestionDialog outside_members_question(std::string_view setup,
                                               const OutsideMembers& members,
                                               std::string_view locale);

// The consent of `app`'s user, in the hub's "locale": the question is shown on the main loop
// while the calling worker waits. Called on the main thread itself, which cannot wait for its
// own dialog, it refuses. `app` must outlive every call.
OutsideConsent ask_user_consent(shell::App& app);

} // namespace quovix::panel_state
