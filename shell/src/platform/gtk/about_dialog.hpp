#pragma once
// The About box as a GtkAboutDialog over the main window, with a "Report a problem" button.
#include <gtk/gtk.h>

#include "base/window_shell.hpp"

namespace omvara {

class AboutDialog {
  public:
    // Shown at once, over `parent` when there is one.
    AboutDialog(AboutInfo about, PngImage logo, GtkWindow* parent);
    // Closes the box if the member has not.
    ~AboutDialog();
    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

    // False once the member has closed it.
    bool open() const { return dialog_ != nullptr; }
    void present();

  private:
    static void on_response(GtkDialog* dialog, int response, gpointer self);

    AboutInfo about_;
    GtkWidget* dialog_;  // GTK owns a toplevel until it is destroyed
};

}  // namespace omvara
