#include "queue/queue_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace omvara {

namespace {

using nlohmann::json;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// How many pieces of a damaged stretch one record may span (objects nested in arrays split it).
constexpr size_t kPiecesARecordMaySpan = 8;

// Where an object may start that is not a member's value or an array's element: the places a
// record of the queue begins, damage or not.
std::vector<size_t> record_starts(std::string_view text) {
    std::vector<size_t> starts{0};
    char before = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i > 0 && before != ':' && before != '[') starts.push_back(i);
        if (!is_space(text[i])) before = text[i];
    }
    return starts;
}

// Splits the top-level array into its elements by their brackets and strings alone, so that an
// element that does not parse is found without giving up on the ones around it.
class Scanner {
  public:
    Scanner(QueueRead& out, std::size_t keep, QueueSink& excess, QueueSink& unreadable,
            int max_depth)
        : out_(out), keep_(keep), excess_(excess), unreadable_(unreadable), max_depth_(max_depth) {}

    void feed(std::string_view bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            switch (at_) {
                case At::Start:
                    if (is_space(c)) break;
                    if (c == '[') {
                        at_ = At::Element;
                        break;
                    }
                    return garbage(bytes.substr(i));
                case At::Element:
                    element(c);
                    break;
                case At::Done:
                    if (is_space(c)) break;
                    return garbage(bytes.substr(i));
                case At::Garbage:
                    return garbage(bytes.substr(i));
            }
        }
    }

    void finish() {
        if (at_ == At::Element) {
            // Cut short: what arrived of the last element may still be whole.
            out_.clean = false;
            if (!trimmed(piece_).empty()) end_piece();
        } else if (at_ == At::Start) {
            out_.clean = false;  // empty: no array at all
        }
        if (out_.set_aside > 0) write(excess_, "]");
    }

  private:
    enum class At { Start, Element, Done, Garbage };

    void element(char c) {
        if (in_string_) {
            piece_ += c;
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_string_ = false;
            return;
        }
        if (depth_ == 0 && (c == ',' || c == ']')) {
            if (!trimmed(piece_).empty())
                end_piece();
            else if (c == ',' || after_comma_)
                out_.clean = false;  // an empty element: "[,", ",," or ",]"
            piece_.clear();
            after_comma_ = c == ',';
            if (c == ']') at_ = At::Done;
            return;
        }
        piece_ += c;
        if (c == '"')
            in_string_ = true;
        else if (c == '[' || c == '{')
            ++depth_;
        else if ((c == ']' || c == '}') && depth_ > 0)
            --depth_;
    }

    void end_piece() {
        const std::string_view piece = trimmed(piece_);
        if (!take(piece)) salvage(piece);
    }

    // A piece that is no record may still hold whole records between the damaged bytes: each
    // stretch from a place a record may start to the last "}" before a later one is tried.
    void salvage(std::string_view piece) {
        out_.clean = false;
        const std::vector<size_t> starts = record_starts(piece);
        const auto end_of = [&](size_t k) { return k < starts.size() ? starts[k] : piece.size(); };
        size_t bad_from = std::string_view::npos;
        for (size_t i = 0; i < starts.size();) {
            size_t next = i + 1;
            bool found = false;
            for (size_t j = i; j < starts.size() && j < i + kPiecesARecordMaySpan && !found; ++j) {
                const std::string_view stretch = piece.substr(starts[i], end_of(j + 1) - starts[i]);
                const size_t close = stretch.rfind('}');
                found = close != std::string_view::npos && take(stretch.substr(0, close + 1));
                if (found) next = j + 1;
            }
            if (found && bad_from != std::string_view::npos) {
                unreadable(trimmed(piece.substr(bad_from, starts[i] - bad_from)));
                bad_from = std::string_view::npos;
            } else if (!found && bad_from == std::string_view::npos) {
                bad_from = starts[i];
            }
            i = next;
        }
        if (bad_from != std::string_view::npos) unreadable(trimmed(piece.substr(bad_from)));
    }

    bool take(std::string_view text) {
        auto parsed = parse_bounded_json(text, max_depth_ - 1);
        if (parsed.value.is_discarded()) return false;
        add(std::move(parsed.value));
        return true;
    }

    void add(json record) {
        if (out_.kept.size() < keep_) {
            out_.kept.push_back(std::move(record));
            return;
        }
        write(excess_, (out_.set_aside++ ? "," : "[") + record.dump());
    }

    void unreadable(std::string_view piece) {
        if (piece.empty()) return;
        write(unreadable_, out_.pieces_unreadable++ ? "\n" : "");
        write(unreadable_, piece);
    }

    // Whatever follows is no part of an array: set aside as it is, as it streams.
    void garbage(std::string_view bytes) {
        out_.clean = false;
        if (at_ != At::Garbage) {
            write(unreadable_, out_.pieces_unreadable++ ? "\n" : "");
            at_ = At::Garbage;
        }
        write(unreadable_, bytes);
    }

    void write(QueueSink& sink, std::string_view bytes) {
        if (!bytes.empty() && !sink.write(bytes)) out_.sink_failed = true;
    }

    QueueRead& out_;
    std::size_t keep_;
    QueueSink& excess_;
    QueueSink& unreadable_;
    int max_depth_;
    At at_ = At::Start;
    std::string piece_;
    bool in_string_ = false;
    bool escaped_ = false;
    bool after_comma_ = false;
    long depth_ = 0;
};

}  // namespace

QueueRead read_queue(int fd, std::size_t keep, QueueSink& excess, QueueSink& unreadable,
                     int max_depth) {
    QueueRead out;
    Scanner scanner(out, keep, excess, unreadable, max_depth);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            out.read_error = errno;
            break;
        }
        if (got == 0) break;
        scanner.feed(std::string_view(buffer, static_cast<size_t>(got)));
    }
    scanner.finish();
    return out;
}

}  // namespace omvara
