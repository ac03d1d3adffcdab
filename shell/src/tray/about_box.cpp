/*
 * Fills the shell's About box from the app's identity and site; its report action captures the app
 * by reference, so the app must outlive the box.
 */
#include "tray/about_box.hpp"

namespace omvara {

void show_about_box(App& app) {
    const Identity& identity = app.ctx.identity;
    app.shell.show_about({identity.product_name, identity.version, identity.description,
                          app.ctx.site, identity.copyright, [&app] {
                              app.shell.open_with_system(app.ctx.identity.support_address);
                          }});
}

}  // namespace omvara
