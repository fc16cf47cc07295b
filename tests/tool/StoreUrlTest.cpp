#include "tools/quorvel/StoreUrl.h"

#include "tool/ToolTest.h"

namespace Quorvel::Tool {
namespace {

using testing::HasSubstr;
using testing::Not;

std::string Describe(const StoreUrl& url) {
    return url.Name() + " user=" + url.user + " password=" + url.password +
           " db=" + std::to_string(url.database) + " namespace=" + url.space +
           (url.isProxy ? " proxy" : "");
}

TEST(StoreUrlTest, SaysWhereTheStoreIs) {
    const struct {
        const char* text;
        const char* meaning;
    } rows[] = {
        {"redis://host", "redis://host:6379 user= password= db=0 namespace=default"},
        {"redis://host:1/2", "redis://host:1 user= password= db=2 namespace=default"},
        {"redis://me:secret@host",
         "redis://host:6379 user=me password=secret db=0 "
         "namespace=default"},
        {"redis://:a%3A%40%2f@host/",
         "redis://host:6379 user= password=a:@/ db=0 "
         "namespace=default"},
        {"redis://[::1]:7?namespace=dxc%201&db=3",
         "redis://[::1]:7 user= password= db=3 namespace=dxc 1"},
        {"unix:///run/redis?proxy=1",
         "unix:///run/redis user= password= db=0 namespace=default "
         "proxy"},
        {"unix://:p@/a%20b", "unix:///a b user= password=p db=0 namespace=default"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Describe(ParseStoreUrl(row.text)), row.meaning) << row.text;
    }
}

TEST(StoreUrlTest, ABadUrlIsRefusedWithoutItsPassword) {
    const struct {
        const char* text;
        const char* why;
    } rows[] = {
        {"secret", "it must begin with redis:// or unix://"},
        {"http://secret@host", "it must begin with redis:// or unix://"},
        {"rediss://:secret@host", "no TLS"},
        {"redis://", "it names no host"},
        {"redis://:secret@", "it names no host"},
        {"redis://user:secret", "the port is no number"},
        {"redis://:secret@host:65536", "the port is no number, or too large"},
        {"redis://:secret@host:", "the port is no number"},
        {"redis://:secret@[::1", "the host lacks a ]"},
        {"redis://:secret@[::1]7", "a port must follow the ]"},
        {"redis://:secret@host/x", "the database is no number"},
        {"redis://:secret%4@host", "two hexadecimal digits must follow each %"},
        {"redis://:secret%zz@host", "two hexadecimal digits must follow each %"},
        {"redis://:secret@host?namespace=", "the namespace is empty"},
        {"redis://:secret@host?name=x", "\"name\" is no option"},
        {"redis://:secret@host?proxy=2", "\"proxy\" is no option"},
        {"redis://:secret@host/1?proxy=1", "a proxy has only database 0"},
        {"unix://:secret@run/redis", "unix:// takes an absolute path"},
    };
    for (const auto& row : rows) {
        try {
            ParseStoreUrl(row.text);
            ADD_FAILURE() << row.text;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.exitCode, kUsage);
            EXPECT_THAT(failure.what(), HasSubstr(row.why)) << row.text;
            EXPECT_THAT(failure.what(), Not(HasSubstr("secret"))) << row.text;
        }
    }
}

}  // namespace
}  // namespace Quorvel::Tool
