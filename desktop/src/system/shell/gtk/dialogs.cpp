// The system's save-file and open-file dialogs. GtkFileChooserNative goes through the desktop
// portal where there is one (sandboxed runs), and is GTK's own dialog elsewhere. It is shown
// without a nested loop: the loop keeps serving pages while it is open, and the answer arrives by
// its response signal.
#include "system/shell/gtk/gtk_backend.hpp"

namespace quovix::shell::gtk {

namespace {

using Windows = std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>>;

// The window the user is in, if any: the dialog is modal over it.
GtkWindow* active_window(const Windows& windows) {
    GtkWindow* active = nullptr;
    for (const auto& [label, entry] : windows)
        if (entry->window && gtk_window_is_active(entry->window)) active = entry->window;
    return active;
}

// A modal dialog over `parent` (none: over no window) with the platform's own button labels.
GtkFileChooserNative* new_dialog(const std::string& title, GtkWindow* parent,
                                 GtkFileChooserAction action) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    return dialog;
}

// What a shown dialog keeps until its response.
template <class Callback>
struct DialogData {
    GtkFileChooserNative* dialog = nullptr;
    Callback done;
};

// `Answer` reads the response while the dialog still exists; the dialog and its data are freed
// before `done` hears the answer.
template <class Callback, auto Answer>
void response_cb(GtkNativeDialog* native, gint response, gpointer user_data) {
    auto* data = static_cast<DialogData<Callback>*>(user_data);
    auto result = Answer(GTK_FILE_CHOOSER(native), response);
    auto done = std::move(data->done);
    g_object_unref(data->dialog);
    delete data;
    if (done) done(std::move(result));
}

template <auto Answer, class Callback>
void show(GtkFileChooserNative* dialog, Callback done) {
    auto* data = new DialogData<Callback>{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK((response_cb<Callback, Answer>)), data);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

SaveDialogResult save_answer(GtkFileChooser* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    gchar* uri = gtk_file_chooser_get_uri(chooser);
    if (!uri) return std::unexpected(std::string("the save dialog returned no location"));
    SaveDialogResult result = std::optional<std::string>(uri);
    g_free(uri);
    return result;
}

// "*.[iI][fF][cC]": GTK 3's patterns match case, and a file named "HOUSE.IFC" is still one.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            // Glob's own characters are taken literally inside brackets.
            if (c == '*' || c == '?' || c == '[' || c == ']')
                pattern += std::string("[") + c + "]";
            else
                pattern += c;
        } else {
            pattern += std::string("[") + lower + upper + "]";
        }
    }
    return pattern;
}

OpenDialogResult open_answer(GtkFileChooser* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item; item = item->next) {
        // Only files with a local path: the program reads what it opens itself.
        if (gchar* path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free_full(files, g_object_unref);
    if (paths.empty())
        return std::unexpected(std::string("the open dialog returned no local file"));
    return std::optional<std::vector<std::string>>(std::move(paths));
}

} // namespace

void GtkBackend::save_dialog(SaveDialogRequest request, SaveDialogCallback done) {
    GtkFileChooserNative* dialog =
        new_dialog(request.title, active_window(windows_), GTK_FILE_CHOOSER_ACTION_SAVE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Where the proposal lies; a folder that is gone falls back to the downloads.
    const bool in_folder = !request.folder.empty() &&
                           g_file_test(request.folder.c_str(), G_FILE_TEST_IS_DIR) &&
                           gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    if (!in_folder)
        if (const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
            gtk_file_chooser_set_current_folder(chooser, downloads);
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    if (!request.filter_extension.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_label.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + request.filter_extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    show<save_answer>(dialog, std::move(done));
}

void GtkBackend::open_dialog(OpenDialogRequest request, OpenDialogCallback done) {
    GtkWindow* parent = nullptr;
    if (WindowEntry* entry = find_window(request.parent)) parent = entry->window;
    if (!parent) parent = active_window(windows_);

    GtkFileChooserNative* dialog = new_dialog(request.title, parent, GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        if (wanted.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    show<open_answer>(dialog, std::move(done));
}

Status GtkBackend::show_message(MessageDialog dialog) {
    GtkWindow* parent = nullptr;
    if (WindowEntry* entry = find_window(dialog.parent)) parent = entry->window;
    if (!parent && application_) parent = gtk_application_get_active_window(application_);
    GtkMessageType type = GTK_MESSAGE_ERROR;
    if (dialog.kind == MessageDialog::Kind::warning) type = GTK_MESSAGE_WARNING;
    if (dialog.kind == MessageDialog::Kind::info) type = GTK_MESSAGE_INFO;
    GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                               dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    // Shown without a nested loop; the answer only closes it.
    g_signal_connect(widget, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(widget);
    return {};
}

// What a shown question keeps until its window goes. The window can go unanswered (its parent
// closes, or the loop ends), and then the question counts as cancelled.
struct QuestionData {
    QuestionCallback done;
};

void question_destroyed(GtkWidget*, gpointer user_data) {
    auto* data = static_cast<QuestionData*>(user_data);
    auto done = std::move(data->done);
    delete data;
    if (done) done(false);
}

void question_answered(GtkDialog* dialog, gint response, gpointer user_data) {
    auto* data = static_cast<QuestionData*>(user_data);
    auto done = std::move(data->done);
    gtk_widget_destroy(GTK_WIDGET(dialog)); // frees `data`, which no longer holds the callback
    if (done) done(response == GTK_RESPONSE_ACCEPT);
}

// The list below a question's text: every line, read-only and selectable, in a pane that
// scrolls once it is taller than a few lines, so a long list neither hides lines nor grows the
// dialog off the screen.
static void add_question_list(GtkMessageDialog* dialog, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    GtkWidget* pane = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pane), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(pane), GTK_SHADOW_IN);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(pane), TRUE);
    gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(pane), 720);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(pane), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(pane), 260);
    gtk_container_add(GTK_CONTAINER(pane), view);
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    gtk_box_pack_start(GTK_BOX(area), pane, TRUE, TRUE, 0);
    gtk_widget_show_all(pane);
}

void GtkBackend::question_dialog(QuestionDialog dialog, QuestionCallback done) {
    GtkWindow* parent = nullptr;
    if (WindowEntry* entry = find_window(dialog.parent)) parent = entry->window;
    if (!parent) parent = active_window(windows_);
    GtkWidget* widget = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", dialog.text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL,
                           dialog.accept_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    // Enter does not open files the user has not looked at.
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    if (!dialog.list.empty()) add_question_list(GTK_MESSAGE_DIALOG(widget), dialog.list);
    auto* data = new QuestionData{std::move(done)};
    g_signal_connect(widget, "response", G_CALLBACK(question_answered), data);
    g_signal_connect(widget, "destroy", G_CALLBACK(question_destroyed), data);
    gtk_widget_show(widget);
}

// The launch is asynchronous for the launched program; GIO only finds and starts the handler.
Status GtkBackend::open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = error && error->message ? error->message : "no application for " + uri;
    if (error) g_error_free(error);
    return std::unexpected("could not open " + uri + ": " + text);
}

} // namespace quovix::shell::gtk
