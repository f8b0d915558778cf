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
    std::string_view before_setup; // the text's opening, up to the setup's path
    std::string_view after_setup;
    std::string_view before_more; // "and N more", around N
    std::string_view after_more;
    std::string_view accept;
    std::string_view cancel;
};

constexpr Wording ENGLISH{"en",         "Open files outside the setup's folder?",
                          "The setup ", " opens these files, which lie outside its folder:",
                          "and ",       " more",
                          "Open",       "Cancel"};

constexpr Wording TRANSLATED[] = {
    {"de", "Dateien außerhalb des Projektordners öffnen?", "Das Projekt ",
     " öffnet diese Dateien, die außerhalb seines Ordners liegen:", "und ", " weitere", "Öffnen",
     "Abbrechen"},
    {"es", "¿Abrir archivos fuera de la carpeta del proyecto?", "El proyecto ",
     " abre estos archivos, que están fuera de su carpeta:", "y ", " más", "Abrir", "Cancelar"},
    {"fr", "Ouvrir des fichiers hors du dossier du projet ?", "Le projet ",
     " ouvre ces fichiers, situés hors de son dossier :", "et ", " de plus", "Ouvrir", "Annuler"},
    {"pt", "Abrir arquivos fora da pasta do projeto?", "O projeto ",
     " abre estes arquivos, que ficam fora da sua pasta:", "e mais ", "", "Abrir", "Cancelar"},
    {"ru", "Открыть файлы вне папки проекта?", "Проект ",
     " открывает эти файлы, которые лежат вне его папки:", "и ещё ", "", "Открыть", "Отмена"},
    {"zh", "打开项目文件夹之外的文件？", "项目 ", " 会打开以下位于其文件夹之外的文件：",
     "以及另外 ", " 个", "打开", "取消"},
};

const Wording& wording_for(std::string_view locale) {
    for (const Wording& w : TRANSLATED)
        if (w.locale == locale) return w;
    return ENGLISH;
}

} // namespace

shell::QuestionDialog outside_members_question(std::string_view setup,
                                               const std::vector<std::filesystem::path>& members,
                                               std::string_view locale) {
    const Wording& w = wording_for(locale);
    std::string text;
    text += w.before_setup;
    text += setup;
    text += w.after_setup;
    const std::size_t named = std::min(members.size(), NAMED_OUTSIDE_MEMBERS);
    for (std::size_t i = 0; i < named; ++i) text += "\n" + members[i].string();
    if (members.size() > named) {
        text += "\n";
        text += w.before_more;
        text += std::to_string(members.size() - named);
        text += w.after_more;
    }
    return {
        std::string(w.title), std::move(text), std::string(w.accept), std::string(w.cancel), {}};
}

OutsideConsent ask_user_consent(shell::App& app) {
    return [&app](const std::string& setup, const std::vector<std::filesystem::path>& members) {
        if (app.on_main_thread()) return false;
        auto question = outside_members_question(setup, members, current_locale(app));
        return runtime::ask_main(
            [&app, question = std::move(question)](runtime::MainAnswer<bool> answer) mutable {
                app.ask_question(std::move(question), std::move(answer));
            },
            false);
    };
}

} // namespace quovix::panel_state
