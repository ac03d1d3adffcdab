(function () {
    "use strict";
    if (window.__SHELL__) return;
    // Taken before any page script runs, so that a page replacing them later changes nothing here.
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var PromiseType = Promise;
    var EventType = CustomEvent;
    var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
    var dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
    var listen = Function.prototype.call.bind(EventTarget.prototype.addEventListener);
    var root = document;
    // channel.hpp's kChannelMessageLimit and its refusal (see channel_world.js): a longer call is
    // refused here, never sent.
    var LIMIT = 1048576;
    var TOO_LARGE = "the call is larger than 1 MiB: nothing of it was read";
    var pending = Object.create(null);
    var last = 0;

    // The shell's end lives in a script world of its own, which page scripts cannot reach: it
    // names this frame's origin itself and answers with the same id.
    listen(root, "omvara-channel-reply", function (event) {
        var reply;
        try {
            reply = parse(event.detail);
        } catch (e) {
            return;
        }
        var call = pending[reply.id];
        if (!call) return;
        delete pending[reply.id];
        if (hasOwn(reply, "error")) call.reject(String(reply.error));
        else call.resolve(reply.value);
    });

    function invoke(command, args) {
        return new PromiseType(function (resolve, reject) {
            var body;
            try {
                body = stringify(args === undefined ? {} : args);
            } catch (e) {
                reject("invalid args for command `" + String(command) + "`: not JSON");
                return;
            }
            var id = ++last;
            var call = stringify({ id: id, command: String(command), args: String(body) });
            if (call.length > LIMIT) {
                reject(TOO_LARGE);
                return;
            }
            pending[id] = { resolve: resolve, reject: reject };
            dispatch(root, new EventType("omvara-channel-call", { detail: call }));
        });
    }

    Object.defineProperty(window, "__SHELL__", {
        value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
        configurable: false,
        enumerable: false,
        writable: false,
    });
})();
