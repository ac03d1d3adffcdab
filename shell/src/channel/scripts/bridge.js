(function () {
    "use strict";
    if (window.__vyrnDesktopBridge) return;
    window.__vyrnDesktopBridge = true;
    try {
        document.documentElement.classList.add("vyrn-desktop");
    } catch (e) {
        // No document element yet: the page simply goes unmarked.
    }
    if (location.hostname !== "@OMVARA_SITE_HOST@") return;
    function poll() {
        fetch("/api.php?action=sadhna_stream_status", { cache: "no-store", credentials: "omit" })
            .then(function (response) { return response.json(); })
            .then(function (status) {
                var shell = window.__SHELL__;
                if (!shell || !shell.core || !status || typeof status.activeSadhaks !== "number") return;
                var n = Math.max(0, Math.floor(status.activeSadhaks));
                shell.core.invoke("set_active_sadhaks", { n: n }).catch(function () {});
            })
            .catch(function () {
                // Offline: the tray keeps its last count.
            });
    }
    setTimeout(poll, 1500);
    setInterval(poll, 60000);
})();
