/*
 * Runs the fake site as a node child process and drives it over a local HTTP control port. The
 * constructor forks node, waits for the site to write its info file, and keeps the parsed file,
 * whose ports later calls read. control, put_page and the helpers built on control go through
 * request, one blocking libcurl call each, which throws when the site answers with an error. The
 * destructor sends SIGTERM and reaps the child.
 */
#include "fake_site.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace omvara::testing {

namespace {

// libcurl write callback: appends each chunk to the std::string given as write data and reports
// all of it consumed, since any other count makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

FakeSite::FakeSite(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // A stale info file from an earlier run would end the wait below before the new site listens.
    std::filesystem::remove(info_file());
    const std::string script = std::string(OMVARA_SOURCE_DIR) + "/tests/fake-site/main.mjs";
    const std::string dir_text = dir_.string();
    // The argv strings are built before fork, so the child only has to exec.
    const char* argv[] = {"node", script.c_str(), "--dir", dir_text.c_str(), nullptr};
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start node for the fake site");
    if (pid_ == 0) {
        // The site ends with the tests even when they crash.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // execvp looks node up on PATH. If it cannot run, the child exits 127 and the parent
        // learns of it only when the 60-second wait below runs out.
        execvp("node", const_cast<char**>(argv));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The site writing its info file is the sign that it listens; the file is polled every 50 ms.
    while (!std::filesystem::exists(info_file())) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the fake site did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(info_file());
    info_ = nlohmann::json::parse(in);
}

FakeSite::~FakeSite() {
    // pid_ stays -1 unless fork succeeded, so nothing is signalled then; waitpid reaps the child
    // so it leaves no zombie.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string FakeSite::request(const std::string& method, const std::string& route,
                              const std::string& body, const std::string& content_type) const {
    CURL* curl = curl_easy_init();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(info_.at("controlPort").get<int>()) + route;
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Loopback control calls must not pass through any proxy set in the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const std::string type = "Content-Type: " + content_type;
    curl_slist* headers = curl_slist_append(nullptr, type.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Only non-GET requests carry a body; the explicit size sends it byte for byte.
    if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A transport failure or any status from 400 up throws, with the site's answer in the message.
    if (result != CURLE_OK || status >= 400)
        throw std::runtime_error("fake site control " + method + " " + route +
                                 " failed: " + answer);
    return answer;
}

nlohmann::json FakeSite::control(const std::string& method, const std::string& path,
                                 const std::string& body) const {
    // Parsing without exceptions turns an empty or non-JSON answer into a discarded value instead
    // of throwing.
    return nlohmann::json::parse(request(method, path, body, "application/json"), nullptr,
                                 /*allow_exceptions=*/false);
}

void FakeSite::put_page(const std::string& host, const std::string& path, const std::string& html,
                        const std::string& csp) const {
    auto escape = [](const std::string& text) {
        char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
        std::string out = escaped;
        curl_free(escaped);
        return out;
    };
    // The host goes into the query as given, while path and policy are percent-encoded. The csp
    // parameter is left out when empty, so no policy is sent for that page.
    std::string route = "/page?host=" + host + "&path=" + escape(path);
    if (!csp.empty()) route += "&csp=" + escape(csp);
    request("PUT", route, html, "text/html");
}

}  // namespace omvara::testing
