/*
 * Builds the question that lists a setup's outside members and puts it to the user from a worker
 * thread. ask_user_consent returns a function that holds only a reference to the app. When a
 * worker calls it, outside_members_question composes the dialog from a fixed table of wordings in
 * the hub's locale, and the worker blocks in ask_main while the main loop shows it.
 */
#include "state/panel_state/setup_consent.hpp"

#include "state/panel_state/window_titles.hpp"
#include "base/runtime/main_wait.hpp"

#include <algorithm>
#include <string>

namespace quovix::panel_state {
namespace {

struct Wording {
    std::string_view locale;
    std::string_view title;
    // The setup's name is put between before_setup and after_setup without added spaces, so both
    // texts carry their own: "The setup " + "plan" + " opens these files, ...".
    std::string_view before_setup; // the text's opening, up to the setup's path
    std::string_view after_setup;
    std::string_view missing; // after a member that does not resolve
    std::string_view accept;
    std::string_view cancel;
};

constexpr Wording ENGLISH{"en",
                          "Open files outside the setup's folder?",
                          "The setup ",
                          " opens these files, which lie outside its folder:",
                          " (missing, not opened)",
                          "Open",
                          "Cancel"};

constexpr Wording TRANSLATED[] = {
    {"de", "Dateien außerhalb des Projektordners öffnen?", "Das Projekt ",
     " öffnet diese Dateien, die außerhalb seines Ordners liegen:", " (fehlt, wird nicht geöffnet)",
     "Öffnen",
     "Abbrechen"},
    {"es", "¿Abrir archivos fuera de la carpeta del proyecto?", "El proyecto ",
     " abre estos archivos, que están fuera de su carpeta:", " (no encontrado, no se abre)", "Abrir",
     "Cancelar"},
    {"fr", "Ouvrir des fichiers hors du dossier du projet ?", "Le projet ",
     " ouvre ces fichiers, situés hors de son dossier :", " (introuvable, non ouvert)", "Ouvrir",
     "Annuler"},
    {"pt", "Abrir arquivos fora da pasta do projeto?", "O projeto ",
     " abre estes arquivos, que ficam fora da sua pasta:", " (não encontrado, não será aberto)",
     "Abrir", "Cancelar"},
    {"ru", "Открыть файлы вне папки проекта?", "Проект ",
     " открывает эти файлы, которые лежат вне его папки:", " (не найден, не открывается)",
     "Открыть", "Отмена"},
    {"zh", "打开项目文件夹之外的文件？", "项目 ", " 会打开以下位于其文件夹之外的文件：",
     "（缺失，不会打开）", "打开", "取消"},
};

// The whole code has to match: "de" finds the German row, while "DE" or "de-AT" falls through to
// English. The result refers to a constant, so it stays valid.
const Wording& wording_for(std::string_view locale) {
    for (const Wording& w : TRANSLATED)
        if (w.locale == locale) return w;
    return ENGLISH;
}

} // namespace

shell::QuestionDialog outside_members_question(std::string_view setup,
                                               const OutsideMembers& members,
                                               std::string_view locale) {
    const Wording& w = wording_for(locale);
    std::string text;
    text += w.before_setup;
    text += setup;
    text += w.after_setup;
    // Every member is listed: the answer grants what the user saw, all of it and nothing else.
    std::vector<std::string> list;
    list.reserve(members.found.size() + members.unresolved.size());
    for (const auto& member : members.found) list.push_back(member.string());
    for (const auto& member : members.unresolved)
        list.push_back(member.string() + std::string(w.missing));
    // The values are positional, so their order has to follow QuestionDialog's own; the empty
    // braces leave one of them at its default.
    return {std::string(w.title), std::move(text),  std::string(w.accept),
            std::string(w.cancel), {},              std::move(list)};
}

OutsideConsent ask_user_consent(shell::App& app) {
    return [&app](const std::string& setup, const OutsideMembers& members) {
        if (app.on_main_thread()) return false;
        // Built on the worker, so the posted task owns a finished question and needs neither setup
        // nor members.
        auto question = outside_members_question(setup, members, current_locale(app));
        return runtime::ask_main(
            [&app, question = std::move(question)](runtime::MainAnswer<bool> answer) mutable {
                // Both are moved, so the task can run only once; mutable lets the lambda give its
                // captured question away.
                app.ask_question(std::move(question), std::move(answer));
            },
            false);
    };
}

} // namespace quovix::panel_state
