// The system's save-file and open-file dialogs. GtkFileChooserNative goes through the desktop
// portal where there is one (sandboxed runs), and is GTK's own dialog elsewhere. It is shown
// without a nested loop: the loop keeps serving pages while it is open, and the answer arrives by
// its response signal.
#include "shell/gtk/gtk_backend.hpp"

namespace quovix::shell::gtk {

namespace {

// Carries the dialog reference and the callback from save_dialog to the response handler, which
// frees it.
struct DialogData {
    GtkFileChooserNative* dialog = nullptr;
    SaveDialogCallback done;
};

// Ends the life of one save dialog and reports one of three results: the chosen URI, nullopt when
// the user did not accept, or an error when an accepted dialog names no location.
void response_cb(GtkNativeDialog* native, gint response, gpointer user_data) {
    auto* data = static_cast<DialogData*>(user_data);
    SaveDialogResult result = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(native))) {
            result = std::optional<std::string>(uri);
            g_free(uri);
        } else {
            result = std::unexpected(std::string("the save dialog returned no location"));
        }
    }
    // The callback is moved out first and run last, when the dialog and data are already released.
    // It can then start another dialog without touching anything of this one.
    auto done = std::move(data->done);
    g_object_unref(data->dialog);
    delete data;
    if (done) done(std::move(result));
}

} // namespace

void GtkBackend::save_dialog(SaveDialogRequest request, SaveDialogCallback done) {
    GtkWindow* parent = nullptr;
    // Without an active window the parent stays null and the dialog opens unattached.
    for (const auto& [label, entry] : windows_)
        if (entry->window && gtk_window_is_active(entry->window)) parent = entry->window;

    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                    nullptr, nullptr); // the platform's own button labels
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GLib returns null when no download folder is configured; the chooser then picks its own
    // starting folder.
    if (const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        gtk_file_chooser_set_current_folder(chooser, downloads);
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    // An empty extension adds no filter. With "pdf" the pattern becomes "*.pdf".
    if (!request.filter_extension.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_label.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + request.filter_extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }

    // The handler receives this raw pointer and deletes it. Connecting before the dialog is shown
    // means no response can be missed.
    auto* data = new DialogData{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(response_cb), data);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

// The counterpart of DialogData for opening, with a callback that takes a list of paths.
struct OpenDialogData {
    GtkFileChooserNative* dialog = nullptr;
    OpenDialogCallback done;
};

// "*.[iI][fF][cC]": GTK 3's patterns match case, and a file named "HOUSE.IFC" is still one.
std::string any_case_pattern(std::string_view extension) {
    // For "mp3" the letters become bracket pairs and the digit, which has no case, stays as it is:
    // "*.[mM][pP]3".
    std::string pattern = "*.";
    for (char c : extension) {
        // The g_ascii functions ignore the locale and leave bytes outside ASCII unchanged, so the
        // bytes of a multi-byte UTF-8 character take the caseless branch and stay together.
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

// Follows the same release order as response_cb, but yields local paths instead of a URI. Accepted
// items without a local path are dropped; it is an error only if none remains.
void open_response_cb(GtkNativeDialog* native, gint response, gpointer user_data) {
    auto* data = static_cast<OpenDialogData*>(user_data);
    OpenDialogResult result = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
        for (GSList* item = files; item; item = item->next) {
            // Only files with a local path: the program reads what it opens itself.
            if (gchar* path = g_file_get_path(G_FILE(item->data))) {
                // emplace_back copies the characters, so the GLib string can be freed at once.
                paths.emplace_back(path);
                g_free(path);
            }
        }
        // The caller owns both the list and the file objects in it, hence the unref for each
        // element.
        g_slist_free_full(files, g_object_unref);
        if (paths.empty())
            result = std::unexpected(std::string("the open dialog returned no local file"));
        else
            result = std::optional<std::vector<std::string>>(std::move(paths));
    }
    auto done = std::move(data->done);
    g_object_unref(data->dialog);
    delete data;
    if (done) done(std::move(result));
}

} // namespace

void GtkBackend::open_dialog(OpenDialogRequest request, OpenDialogCallback done) {
    GtkWindow* parent = nullptr;
    // The window named in the request takes precedence; an active window is only the fallback.
    if (WindowEntry* entry = find_window(request.parent)) parent = entry->window;
    if (!parent)
        for (const auto& [label, entry] : windows_)
            if (entry->window && gtk_window_is_active(entry->window)) parent = entry->window;

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        // A GTK filter without any rule matches nothing, so a filter with no extensions gets "*"
        // to show every file.
        if (wanted.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }

    auto* data = new OpenDialogData{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(open_response_cb), data);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Returns success as soon as the message is shown, without waiting for the user to dismiss it. The
// widget is destroyed by its own response signal, so nothing here keeps a pointer to it.
Status GtkBackend::show_message(MessageDialog dialog) {
    GtkWindow* parent = nullptr;
    if (WindowEntry* entry = find_window(dialog.parent)) parent = entry->window;
    // When the requested parent is not found, the application's active window stands in; the
    // parent may still be null.
    if (!parent && application_) parent = gtk_application_get_active_window(application_);
    GtkMessageType type = GTK_MESSAGE_ERROR;
    if (dialog.kind == MessageDialog::Kind::warning) type = GTK_MESSAGE_WARNING;
    if (dialog.kind == MessageDialog::Kind::info) type = GTK_MESSAGE_INFO;
    // The text goes through "%s" because the parameter is a printf format: a percent sign in the
    // message would otherwise be read as a directive.
    GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                               dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    // Shown without a nested loop; the answer only closes it.
    g_signal_connect(widget, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(widget);
    return {};
}

} // namespace quovix::shell::gtk
