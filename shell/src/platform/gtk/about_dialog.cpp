/*
 * Builds a GTK about box from AboutInfo in the constructor and shows it at once, with an extra
 * button that calls the info's report_problem callback instead of closing. The widget's destroy
 * handler clears dialog_, so the object can tell when GTK or a response has closed the box. The
 * destructor destroys the widget only while it still exists.
 */
#include "platform/gtk/about_dialog.hpp"

#include "platform/gtk/png_pixbuf.hpp"
#include "platform/gtk/ui_thread.hpp"

namespace omvara {

namespace {

// GTK's own response ids are negative, so this positive id cannot clash with them.
constexpr int kReportProblem = 1;

}  // namespace

AboutDialog::AboutDialog(AboutInfo about, PngImage logo, GtkWindow* parent)
    : about_(std::move(about)), dialog_(gtk_about_dialog_new()) {
    OMVARA_ASSERT_UI_THREAD();
    auto* box = GTK_ABOUT_DIALOG(dialog_);
    gtk_about_dialog_set_program_name(box, about_.product_name.c_str());
    gtk_about_dialog_set_version(box, about_.version.c_str());
    gtk_about_dialog_set_comments(box, about_.summary.c_str());
    gtk_about_dialog_set_website(box, about_.site.c_str());
    gtk_about_dialog_set_copyright(box, about_.copyright.c_str());
    if (const auto pixbuf = png_pixbuf(logo)) gtk_about_dialog_set_logo(box, pixbuf.get());
    gtk_dialog_add_button(GTK_DIALOG(dialog_), "Report a problem", kReportProblem);
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
        // With a parent, the box goes when the parent goes, and the destroy handler then clears
        // dialog_.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog_), TRUE);
    }
    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<AboutDialog*>(self)->dialog_ = nullptr;
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(dialog_));
}

AboutDialog::~AboutDialog() {
    if (!dialog_) return;
    // Disconnecting first keeps the destroy handler from writing into this object while it is
    // being torn down.
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
}

void AboutDialog::present() {
    OMVARA_ASSERT_UI_THREAD();
    if (dialog_) gtk_window_present(GTK_WINDOW(dialog_));
}

// The box stays open after a report, so the member may still read it; any other answer closes it.
void AboutDialog::on_response(GtkDialog* dialog, int response, gpointer self) {
    auto* about = static_cast<AboutDialog*>(self);
    if (response == kReportProblem) {
        if (about->about_.report_problem) about->about_.report_problem();
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace omvara
