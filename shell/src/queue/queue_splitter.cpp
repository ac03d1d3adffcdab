/*
 * Splits a JSON stream whose top level is one array into its elements as the parser reads them.
 * The first `keep` elements stay in memory, and the rest are written at once to `excess` as one
 * JSON array. Splitter takes the SAX events, builds each element on a stack of open containers,
 * and hands it on in add when it closes at the top level. split_queue runs the parse and then
 * finish, which closes the excess array. The result is readable only when the parse succeeded, the
 * root array ended and every write went through.
 */
#include "queue/queue_splitter.hpp"

#include <string>

namespace omvara {

namespace {

using nlohmann::json;

// Builds one record at a time below the top-level array and hands each on when it is whole.
class Splitter : public nlohmann::json_sax<json> {
  public:
    Splitter(SplitQueue& out, std::size_t keep, std::FILE* excess, int max_depth)
        : out_(out), keep_(keep), excess_(excess), max_depth_(max_depth) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override {
        // The first array opens the root. Any array seen outside the root after it has ended is
        // refused, so a second top-level array fails the parse.
        if (!in_root_) return in_root_ = !root_done_;
        return open(json::array());
    }
    // Stores the name for the next value of the innermost open object; keys_ has one entry per
    // open container, and an array's entry stays empty.
    bool key(string_t& name) override {
        keys_.back() = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override {
        // With no container open, this is the end of the root array; after it, every value and
        // container is refused.
        if (open_.empty()) {
            root_done_ = true;
            in_root_ = false;
            return true;
        }
        return close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool finish() {
        if (out_.set_aside > 0 && std::fputs("]", excess_) < 0) return false;
        return root_done_;
    }

  private:
    bool open(json value) {
        // The top level must be an array; the depth counts it as the first level.
        if (!in_root_ || static_cast<int>(open_.size()) + 1 >= max_depth_) return false;
        open_.push_back(std::move(value));
        keys_.emplace_back();
        return true;
    }
    bool close() {
        json value = std::move(open_.back());
        open_.pop_back();
        keys_.pop_back();
        return add(std::move(value));
    }
    bool add(json value) {
        // Refusing values outside the root also rejects a top level that is not an array.
        if (!in_root_) return false;
        if (!open_.empty()) {
            json& parent = open_.back();
            if (parent.is_object())
                parent[keys_.back()] = std::move(value);
            else
                parent.push_back(std::move(value));
            return true;
        }
        // With keep 2, the third element is written as "[" plus its text and the fourth as ","
        // plus its text.
        if (out_.kept.size() < keep_) {
            out_.kept.push_back(std::move(value));
            return true;
        }
        const std::string text = (out_.set_aside++ ? "," : "[") + value.dump();
        return std::fwrite(text.data(), 1, text.size(), excess_) == text.size();
    }

    SplitQueue& out_;
    std::size_t keep_;
    std::FILE* excess_;
    int max_depth_;
    bool in_root_ = false;
    bool root_done_ = false;
    std::vector<json> open_;
    std::vector<std::string> keys_;
};

}  // namespace

SplitQueue split_queue(std::istream& in, std::size_t keep, std::FILE* excess, int max_depth) {
    SplitQueue out;
    Splitter splitter(out, keep, excess, max_depth);
    const bool parsed = json::sax_parse(in, &splitter, json::input_format_t::json, true);
    out.readable = parsed && splitter.finish();
    return out;
}

}  // namespace omvara
