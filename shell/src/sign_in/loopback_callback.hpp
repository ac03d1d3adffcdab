#pragma once
// What the sign-in listener accepts from the browser and what it answers. Nothing of a request
// ever goes into an answer.
#include <optional>
#include <string>
#include <string_view>

namespace omvara {

// The code of `request` (the bytes of one read) when it is the good callback for `state`:
// "GET /google-return?code=" + 16 to 128 URL-safe Base64 characters + "&s=" + exactly `state`.
std::optional<std::string> callback_code(std::string_view request, std::string_view state);

// The whole HTTP answer: "200 OK" with the page that sends the member back to the app, or
// "404 Not Found".
const std::string& found_answer();
const std::string& not_found_answer();

}  // namespace omvara
