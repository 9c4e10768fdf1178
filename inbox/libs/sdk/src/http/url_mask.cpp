#include "http/url_mask.h"

#include <array>

namespace corvane {

namespace {

// A value ends where the URL or the quoting text goes on with something else.
bool endsValue(char c) {
    return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"' || c == '>';
}

// Where the secret value starting at position ends.
size_t valueEnd(std::string_view text, size_t position) {
    while (position < text.size() && !endsValue(text[position])) {
        ++position;
    }
    return position;
}

}  // namespace

std::string maskUrlSecrets(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kSecretParameters = {"s=", "link="};
    std::string masked;
    masked.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const char c = text[position];
        masked += c;
        ++position;
        if (c == '?' || c == '&') {
            for (std::string_view parameter : kSecretParameters) {
                if (text.substr(position, parameter.size()) == parameter) {
                    masked += parameter;
                    masked += kSecretMask;
                    position = valueEnd(text, position + parameter.size());
                    break;
                }
            }
        } else if (c == '/' && position >= 3 && text.substr(position - 3, 3) == "://") {
            // "scheme://user:password@host": the user information goes, the host stays.
            size_t end = position;
            while (end < text.size() && text[end] != '@' && text[end] != '/' && !endsValue(text[end]) &&
                   text[end] != '?') {
                ++end;
            }
            if (end < text.size() && text[end] == '@') {
                masked += kSecretMask;
                position = end;
            }
        }
    }
    return masked;
}

}  // namespace corvane
