#include "http/url_mask.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UrlMaskTest, SecretsGiveWayToTheFixedMaskAndNothingElseChanges) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"session first", "https://api.example/api?s=AbC-123_x&a=Wk9xQmLp",
         "https://api.example/api?s=********&a=Wk9xQmLp"},
        {"session last", "https://api.example/api?a=Wk9xQmLp&s=AbC", "https://api.example/api?a=Wk9xQmLp&s=********"},
        {"link token", "https://api.example/api?link=T0k3n&a=K", "https://api.example/api?link=********&a=K"},
        {"empty session", "https://api.example/api?s=&a=K", "https://api.example/api?s=********&a=K"},
        {"fragment ends it", "https://h/p?s=AbC#top", "https://h/p?s=********#top"},
        {"look-alike names stay", "https://h/p?ids=1&xs=2&links=3", "https://h/p?ids=1&xs=2&links=3"},
        {"no query", "https://127.0.0.1:4443/api", "https://127.0.0.1:4443/api"},
        {"user information", "http://user:pa55@proxy.example:3128", "http://********@proxy.example:3128"},
        {"quoted in a line", "Issue another request to this URL: 'https://h/api?s=AbC' now",
         "Issue another request to this URL: 'https://h/api?s=********' now"},
        {"plain text", "Connected to 127.0.0.1 port 4443", "Connected to 127.0.0.1 port 4443"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskUrlSecrets(c.text), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvane
