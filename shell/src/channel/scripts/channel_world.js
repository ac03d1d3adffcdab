(function () {
    "use strict";
    // Runs in the channel's own script world, in every frame: page scripts share this frame's
    // document with it but none of its objects, so the origin it names is the frame's own.
    var handler = window.webkit && window.webkit.messageHandlers.omvaraChannel;
    if (!handler) return;
    document.addEventListener("omvara-channel-call", function (event) {
        var call;
        try {
            call = JSON.parse(event.detail);
        } catch (e) {
            return;
        }
        if (!call || typeof call.id !== "number") return;
        var message = JSON.stringify({
            origin: location.origin,
            command: String(call.command),
            args: String(call.args),
        });
        handler
            .postMessage(message)
            .then(
                function (reply) {
                    return String(reply);
                },
                function () {
                    return JSON.stringify({ error: "the shell did not answer" });
                }
            )
            .then(function (reply) {
                var answer = '{"id":' + call.id + "," + reply.slice(1);
                document.dispatchEvent(new CustomEvent("omvara-channel-reply", { detail: answer }));
            });
    });
})();
