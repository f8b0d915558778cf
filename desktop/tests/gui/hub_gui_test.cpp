// Two real web views running the front end share the hub: a language chosen in one reaches the
// other and re-titles the native windows; values that are not one of the seven languages give
// English titles; the choice survives a restart through the persistent website data.
#include "gui_harness.hpp"

#include "base/assets/assets.hpp"
#include "bridge/schemes/schemes.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

namespace quovix::gui_test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Evaluates to a string rather than an object, because JSON.stringify wraps the state; probe()
// therefore has to parse twice. The try/catch keeps a page whose storage is denied from failing
// the whole probe, and `text` is cut to 4000 characters, so later comparisons see only that
// prefix.
constexpr const char* kPageState =
    "JSON.stringify({lang: document.documentElement.lang, "
    "hook: typeof window.__quovixSetLocale, booted: window.__quovixBooted === true, "
    // Icon-only controls carry their words in tooltips, so those count as the page's text.
    "text: document.body ? (document.body.innerText + ' ' + "
    "Array.from(document.querySelectorAll('[title],[aria-label]')).map(function (e) { "
    "return e.getAttribute('title') || e.getAttribute('aria-label'); }).join('|')).trim()"
    ".slice(0, 4000) : '', "
    "stored: (function () { try { return localStorage.getItem('ifcviewer.locale'); } "
    "catch (e) { return 'no storage'; } })()})";

// The front end on the app's scheme, the program's hub, and a page-state probe per web view.
class FrontEndRun {
public:
    FrontEndRun(const std::string& tag, const std::string& data_dir) : run_(tag) {
        run_.app().register_scheme("quovix", [](const shell::SchemeRequest& request) {
            return schemes::app(assets::web(), request);
        });
        run_.app().set_website_data_dir(data_dir);
        state_ = panel_state::manage(run_.app());
    }
    // The destructor body runs before the members are destroyed, so the app inside run_ still
    // exists when the hub is detached from it.
    ~FrontEndRun() { panel_state::unmanage(run_.app()); }

    GuiRun& run() { return run_; }
    shell::App& app() { return run_.app(); }

    void open(const std::string& label, const std::string& query) {
        shell::WindowConfig config{label,
                                   panel_state::window_title(app(), label),
                                   {700, 500},
                                   "quovix://localhost/index.html" + query,
                                   true};
        auto made = app().create_window(config);
        // A failed ASSERT returns from open() only: the label is then never added to labels_, so
        // probe() skips it and the steps waiting on that view run into the timeout.
        ASSERT_TRUE(made) << made.error();
        (void)made->show();
        labels_.push_back(label);
    }

    // Refreshes every view's state; call from the loop. An answer may come after this run has
    // ended (in a later test's loop), so the callbacks hold the states, not the run.
    void probe() {
        for (const std::string& label : labels_) {
            // At most one evaluation per view is outstanding, so a view that answers more slowly
            // than the poll period does not pile up scripts. The first lookup of a label creates
            // the entry as false.
            if (probes_->in_flight[label]) continue;
            auto view = app().webview(label);
            if (!view) continue;
            probes_->in_flight[label] = true;
            view->evaluate_javascript(kPageState, [probes = probes_, label](shell::EvalResult r) {
                // Cleared before the result is checked: a failed evaluation is then retried on a
                // later tick, with the last good state kept, instead of blocking this view's
                // probes for good.
                probes->in_flight[label] = false;
                if (!r) return;
                // The answer is JSON text for a string that itself holds JSON:
                // "\"{\\\"lang\\\":\\\"de\\\"}\"" parses to the string {"lang":"de"}, and the
                // second parse gives the object. Text that does not parse becomes a discarded
                // value, which is not a string and is ignored.
                auto outer = json::parse(*r, nullptr, false);
                if (outer.is_string()) probes->pages[label] = json::parse(outer.get<std::string>());
            });
        }
    }
    const json& page(const std::string& label) {
        // Before the first answer, callers get a reference to this empty object, so their value()
        // lookups fall back to the defaults. It is static so that the reference outlives the call.
        static const json none = json::object();
        auto it = probes_->pages.find(label);
        return it == probes_->pages.end() ? none : it->second;
    }
    bool booted(const std::string& label) {
        const json& p = page(label);
        return p.value("hook", "") == "function" && p.value("booted", false) &&
               !p.value("text", "").empty();
    }
    std::string title(const std::string& label) {
        auto w = app().window(label);
        return w ? w->title() : "<no window>";
    }
    void eval(const std::string& label, const std::string& script) {
        if (auto view = app().webview(label)) view->evaluate_javascript(script);
    }
    // A page's own write of the hub's "locale", as any front-end code would make it.
    void write_locale(const std::string& label, const std::string& value_json) {
        // value_json is pasted into the script as it stands, so the caller supplies the JavaScript
        // quotes: "'de'" writes a string, while "7" writes a number.
        eval(label, "window.__QUOVIX_IPC__.invoke('shared_state_set', {key: 'locale', value: " +
                        value_json + "})");
    }
    std::string hub_locale() {
        auto v = state_->with_hub([](panel_state::StateHub& hub) { return hub.value("locale"); });
        // dump() keeps the JSON quotes, so a stored string de reads as "de" with its quotes,
        // distinct from a number or from <absent>.
        return v ? v->dump() : "<absent>";
    }

private:
    GuiRun run_;
    std::shared_ptr<panel_state::SharedState> state_;
    std::vector<std::string> labels_;
    struct Probes {
        std::map<std::string, bool> in_flight;
        std::map<std::string, json> pages;
    };
    std::shared_ptr<Probes> probes_ = std::make_shared<Probes>();
};

// A list of steps run one after another from the loop; each returns true when it is done.
struct Steps {
    std::vector<std::pair<std::string, std::function<bool()>>> list;
    std::size_t at = 0;
    void add(std::string name, std::function<bool()> step) {
        list.emplace_back(std::move(name), std::move(step));
    }
    // Runs as many finished steps as it can in one call and stops at the first that returns false,
    // which is called again on the next tick. A step must therefore bear repeating until it
    // succeeds; one-time actions belong just before its `return true`.
    bool tick() {
        while (at < list.size() && list[at].second()) ++at;
        return at == list.size();
    }
    std::string where() const { return at < list.size() ? list[at].first : "done"; }
};

TEST(HubGui, LanguageChosenInOneViewReachesTheOtherAndTheTitles) {
    const std::string data_dir = temp_dir("hub-data");
    const std::string shots = temp_dir("hub-shots");
    const std::string settings = "native-settings", renderer = "native-renderer";
    std::string english_text;
    std::string german_text;
    {
        FrontEndRun fe("hub", data_dir);
        Steps steps;
        Clock::time_point since;
        auto titles_are = [&](const char* s, const char* r) {
            return fe.title(settings) == s && fe.title(renderer) == r;
        };
        steps.add("both views boot, English", [&] {
            if (!fe.booted(settings) || !fe.booted(renderer)) return false;
            if (fe.page(renderer).value("lang", "") != "en") return false;
            // The English text is kept before the switch, so the next step can tell translated
            // content from a mere change of the lang attribute.
            english_text = fe.page(renderer).value("text", "");
            fe.eval(settings, "window.__quovixSetLocale('de')");
            return true;
        });
        steps.add("German reaches the other view and the titles", [&] {
            const json& p = fe.page(renderer);
            if (p.value("lang", "") != "de" || p.value("text", "") == english_text) return false;
            if (!titles_are("Quovix — Einstellungen", "Quovix — Nativ")) return false;
            german_text = p.value("text", "");
            (void)fe.app().window(renderer)->snapshot_png(shots + "/renderer-de.png");
            (void)fe.app().window(settings)->set_title("probe");
            // The same language again, from the page hook and as a plain write.
            fe.eval(renderer, "window.__quovixSetLocale('de')");
            fe.write_locale(renderer, "'de'");
            // Starts the quiet period after both repeated writes; the settings window now carries
            // the marker title "probe", which any re-titling would overwrite.
            since = Clock::now();
            return true;
        });
        steps.add("the same locale re-titles nothing", [&] {
            // That nothing happens cannot be awaited as an event, so the step lets about 16 ticks
            // of 50 ms pass before it looks at the marker.
            if (Clock::now() - since < 800ms) return false;
            EXPECT_EQ(fe.title(settings), "probe");
            return true;
        });
        // Each write is sent once, when its step first runs; the step ends when the titles match.
        std::set<std::string> sent;
        auto write_then = [&](std::string name, std::string value, const char* s, const char* r) {
            // name and value are copied because they are parameters that end with write_then,
            // while the step runs later from the loop. `sent` and `fe` are captured by reference
            // and outlive the loop.
            steps.add(name, [&, name, value, s, r] {
                if (sent.insert(name).second) fe.write_locale(renderer, value);
                return titles_are(s, r);
            });
        };
        for (const char* value : {"'pt-BR'", "'EN'", "7"}) {
            write_then(std::string("English for ") + value, value, "Quovix — Settings",
                       "Quovix — Native");
            // German is restored between the values so that each English title is a fresh change:
            // 'pt-BR', de, 'EN', de, 7. After 7 the titles stay English, which the popup step
            // relies on.
            if (std::string_view(value) != "7")
                write_then(std::string("German after ") + value, "'de'", "Quovix — Einstellungen",
                           "Quovix — Nativ");
        }
        steps.add("a popup window is titled Native", [&] {
            EXPECT_EQ(fe.page(settings).value("lang", ""), "de")
                << "the pages keep their own language";
            // No window with this label is opened; the title is asked for directly while the hub
            // still holds 7.
            EXPECT_EQ(panel_state::window_title(fe.app(), "native-popup-9"), "Quovix — Native");
            // The page is already German, but the hub is not, so the choice has to be sent again
            // for the next step to see German titles.
            fe.eval(settings, "window.__quovixSetLocale('de')");
            return true;
        });
        steps.add("German again, stored", [&] {
            if (!titles_are("Quovix — Einstellungen", "Quovix — Nativ")) return false;
            if (fe.page(settings).value("stored", "") != "de") return false;
            since = Clock::now();
            return true;
        });
        // Gives the web view time to write its local storage to disk before quitting, since the
        // second run reads the language from there.
        steps.add("storage settles", [&] { return Clock::now() - since > 1500ms; });

        fe.run().run(
            [&](shell::App& app) {
                // This window is not in labels_, so it is never probed; it is there for the check
                // after the loop that re-titling leaves it alone.
                ASSERT_TRUE(app.create_window(GuiRun::main_window()));
                fe.open(settings, "?panel=tables");
                fe.open(renderer, "?panel=left");
                fe.run().poll(
                    [&] {
                        // Answers arrive in later turns of the loop, so the steps below judge page
                        // states from earlier ticks.
                        fe.probe();
                        if (!steps.tick()) return false;
                        app.quit();
                        return true;
                    },
                    50ms);
            },
            60s);
        ASSERT_FALSE(fe.run().timed_out())
            << "stuck at: " << steps.where() << "; renderer page: " << fe.page(renderer).dump()
            << "; titles: " << fe.title(settings) << " / " << fe.title(renderer)
            << "; hub locale: " << fe.hub_locale();
        EXPECT_EQ(fe.title("main"), "Quovix Desktop") << "the main window keeps its title";
        EXPECT_NE(german_text, english_text);
    }
    {
        // A new start of the program with the same website data.
        FrontEndRun fe("hub-restart", data_dir);
        fe.run().run(
            [&](shell::App&) {
                // Nothing in this run sets a language, so German can only come from the website
                // data the first run left in data_dir.
                fe.open(settings, "?panel=tables");
                fe.run().poll(
                    [&] {
                        fe.probe();
                        if (fe.page(settings).value("lang", "") != "de") return false;
                        if (fe.title(settings) != "Quovix — Einstellungen") return false;
                        fe.app().quit();
                        return true;
                    },
                    50ms);
            },
            30s);
        ASSERT_FALSE(fe.run().timed_out())
            << "after the restart: " << fe.page(settings).dump() << "; hub locale "
            << fe.hub_locale() << "; title " << fe.title(settings);
        EXPECT_EQ(fe.hub_locale(), "\"de\"") << "the page hands its language to the hub";
    }
    std::filesystem::remove_all(data_dir);
}

} // namespace
} // namespace quovix::gui_test
