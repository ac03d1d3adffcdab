(function () {
    "use strict";
    if (window.__SHELL__) return;
    // The engine sets the Origin header of these requests; the shell decides every call from it.
    var endpoint = "omvara-ipc://localhost/";
    function invoke(command, args) {
        return fetch(endpoint + encodeURIComponent(String(command)), {
            method: "POST",
            headers: { "Content-Type": "text/plain" },
            body: JSON.stringify(args === undefined ? {} : args),
        })
            .then(
                function (response) { return response.json(); },
                function () { throw "the shell did not answer"; }
            )
            .then(function (reply) {
                if (reply && Object.prototype.hasOwnProperty.call(reply, "error")) throw String(reply.error);
                return reply.value;
            });
    }
    Object.defineProperty(window, "__SHELL__", {
        value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
        configurable: false,
        enumerable: false,
        writable: false,
    });
})();
