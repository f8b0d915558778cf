/*
 * Looks up window names in a fixed table of translations and puts them on the open windows when
 * the interface language changes. The language comes from the hub registered for the app. A
 * refresh reads it on the calling thread, hands it to the seams there, and posts the title changes
 * to the main loop.
 */
#include "state/panel_state/window_titles.hpp"

#include "state/panel_state/seams.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/shell.hpp"

#include <algorithm>
#include <utility>

namespace quovix::panel_state {

namespace {

// The six translations, in the column order of each row below; English is the fallback.
constexpr std::array<std::string_view, 6> LANGUAGES{"es", "ru", "fr", "pt", "de", "zh"};

struct Names {
    std::string_view label;
    std::string_view english;
    std::array<std::string_view, 6> translated; // es, ru, fr, pt, de, zh
};

// window_name takes the last row as its fallback, so that row must stay last. The count has to
// match the rows: with a larger one, the array would end in an empty row and unknown labels would
// get an empty name.
constexpr std::array<Names, 11> NAMES{{
    {"native-settings",
     "Settings",
     {"Configuración", "Настройки", "Paramètres", "Configurações", "Einstellungen", "设置"}},
    {"native-tables", "Tables", {"Tablas", "Таблицы", "Tableaux", "Tabelas", "Tabellen", "表格"}},
    {"native-export",
     "Export",
     {"Exportar", "Экспорт", "Exporter", "Exportar", "Exportieren", "导出"}},
    {"native-section", "Section", {"Corte", "Сечение", "Coupe", "Corte", "Schnitt", "剖面"}},
    {"native-clip",
     "Clip box",
     {"Caja de recorte", "Рамка подрезки", "Boîte de recadrage", "Caixa de recorte",
      "Zuschneidebox", "裁剪框"}},
    {"native-walk", "Walk", {"Caminar", "Прогулка", "Marche", "Caminhar", "Gehen", "漫游"}},
    {"native-markup",
     "Measurements / Markup",
     {"Mediciones / Anotaciones", "Измерения / Аннотации", "Mesures / Annotations",
      "Medições / Anotações", "Messungen / Anmerkungen", "测量 / 批注"}},
    {"native-grids", "Grids", {"Ejes", "Оси", "Quadrillages", "Eixos", "Achsen", "轴网"}},
    {"native-sun",
     "Sun & Sky",
     {"Sol y cielo", "Солнце и небо", "Soleil et ciel", "Sol e céu", "Sonne & Himmel",
      "太阳与天空"}},
    {"native-points",
     "Point clouds",
     {"Nubes de puntos", "Облака точек", "Nuages de points", "Nuvens de pontos", "Punktwolken",
      "点云"}},
    // Every other label, the renderer's window among them.
    {"", "Native", {"Nativo", "Нативный", "Natif", "Nativo", "Nativ", "原生"}},
}};

} // namespace

std::string_view window_name(std::string_view label, std::string_view locale) {
    // A label without a row keeps the fallback: "native-renderer" is named "Native".
    const Names* names = &NAMES.back();
    for (const Names& row : NAMES)
        if (!row.label.empty() && row.label == label) names = &row;
    // The position found here is the column in translated: "fr" is at index 2, so "native-walk"
    // gives "Marche".
    const auto lang = std::ranges::find(LANGUAGES, locale);
    if (lang == LANGUAGES.end()) return names->english;
    return names->translated[static_cast<std::size_t>(lang - LANGUAGES.begin())];
}

std::string title_for(std::string_view label, std::string_view locale) {
    std::string title(TITLE_PREFIX);
    title += window_name(label, locale);
    return title;
}

// Takes the hub's lock, which is not recursive, so it must not be called from inside with_hub.
std::string current_locale(const shell::App& app) {
    if (auto state = shared_state(app)) {
        auto value = state->with_hub([](StateHub& hub) { return hub.value_ptr(LOCALE_KEY); });
        if (value && value->is_string()) return value->get<std::string>();
    }
    return "en";
}

std::string window_title(const shell::App& app, std::string_view label) {
    return title_for(label, current_locale(app));
}

void refresh_window_titles(shell::App& app) {
    // Read once, so the view cube and the titles of this refresh agree even if another thread
    // changes the locale meanwhile. The seams come first because the string is then moved into the
    // task.
    std::string locale = current_locale(app);
    seams::gizmo_set_locale(locale);
    seams::refresh_welcome();
    runtime::post_main(
        [app = &app, state = std::weak_ptr(shared_state(app)), locale = std::move(locale)] {
            // Only the hub still registered has a live app to re-title.
            auto held = state.lock();
            // A hub can outlive its registration while someone still holds it, so being alive is
            // not enough: after unmanage, or a new manage, the app pointer must not be used.
            if (!held || held != shared_state()) return;
            for (std::string_view label : RETITLED_WINDOWS) {
                auto window = app->window(std::string(label));
                if (window) (void)window->set_title(title_for(label, locale));
            }
        });
}

} // namespace quovix::panel_state
