(function () {
    "use strict";
    // Runs in the channel's own script world, in every frame: page scripts share this frame's
    // document with it but none of its objects (not its `self`, `location` or `JSON`), so what it
    // reads below is the frame's own and no page can rewrite it.
    var handler = window.webkit && window.webkit.messageHandlers.omvaraChannel;
    if (!handler) return;
    // channel.hpp's kChannelMessageLimit, and its refusal word for word: a call is refused here,
    // unread, when its text alone is longer (in UTF-16 units, never more than its UTF-8 bytes).
    var LIMIT = 1048576;
    var TOO_LARGE = "the call is larger than 1 MiB: nothing of it was read";

    // The origin the engine gives this frame's document for its security decisions, serialised:
    // "null" when it is opaque (a sandboxed frame, a data: frame, a sandboxed srcdoc), the
    // creator's when the document inherited it (about:blank, srcdoc). `location.origin` would
    // name the address instead, which a sandboxed frame of the site shares with the site.
    function frameOrigin() {
        return String(self.origin);
    }

    // The same for every frame above this one, nearest first, as the engine reports them.
    function ancestorOrigins() {
        var list = location.ancestorOrigins;
        var out = [];
        if (!list) return null;
        for (var i = 0; i < list.length; i++) out.push(String(list[i]));
        return out;
    }

    function reply(id, answer) {
        var text = '{"id":' + id + "," + answer.slice(1);
        document.dispatchEvent(new CustomEvent("omvara-channel-reply", { detail: text }));
    }

    document.addEventListener("omvara-channel-call", function (event) {
        var detail = event.detail;
        if (typeof detail !== "string") return;
        if (detail.length > LIMIT) {
            // channel.js refuses such a call before it is sent; a hand-made one gets its answer
            // only when its id can be read without parsing the rest.
            var id = /^\{"id":([0-9]{1,15}),/.exec(detail.slice(0, 32));
            if (id) reply(id[1], JSON.stringify({ error: TOO_LARGE }));
            return;
        }
        var call;
        try {
            call = JSON.parse(detail);
        } catch (e) {
            return;
        }
        if (!call || typeof call.id !== "number") return;
        var message = JSON.stringify({
            origin: frameOrigin(),
            ancestors: ancestorOrigins(),
            command: String(call.command),
            args: String(call.args),
        });
        handler
            .postMessage(message)
            .then(
                function (answer) {
                    return String(answer);
                },
                function () {
                    return JSON.stringify({ error: "the shell did not answer" });
                }
            )
            .then(function (answer) {
                reply(call.id, answer);
            });
    });
})();
