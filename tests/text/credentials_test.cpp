#include "text/credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/failure.hpp"

namespace varnolt {
namespace {

TEST(MaskCredentials, HidesTheUserInformationOfEveryAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://host/r.zip", "http://host/r.zip"},
        {"http://host:8080/r.zip", "http://host:8080/r.zip"},
        {"http://alice@host/r.zip", "http://***@host/r.zip"},
        {"http://TOKEN@host/x.zip", "http://***@host/x.zip"},
        {"http://alice:pw@host/r.zip", "http://alice:***@host/r.zip"},
        {"https://alice:@host/r.zip", "https://alice:***@host/r.zip"},
        {"http://:pw@host/r.zip", "http://:***@host/r.zip"},
        {"https://alice:p@ss:w@host:8443/r.zip", "https://alice:***@host:8443/r.zip"},
        {"http://alice:pw@host?x=1.zip", "http://alice:***@host?x=1.zip"},
        {"http://alice:pw@host", "http://alice:***@host"},
        {"http://host/a:b@c.zip", "http://host/a:b@c.zip"},
        {"http://host?u=a:b@c.zip", "http://host?u=a:b@c.zip"},
        {"http://host#a:b@c.zip", "http://host#a:b@c.zip"},
        // The scheme's letter case does not matter, nor which scheme it is.
        {"HTTP://alice:secret@host/x.zip", "HTTP://alice:***@host/x.zip"},
        {"hTtPs://TOKEN@host/x.zip", "hTtPs://***@host/x.zip"},
        {"git+ssh://git@host/r.git", "git+ssh://***@host/r.git"},
        // Anywhere in a text, each address on its own, and a masked text stays as it is.
        {"cannot read HTTP://alice:secret@host/x.zip: No such file or directory",
         "cannot read HTTP://alice:***@host/x.zip: No such file or directory"},
        {"[\"http://a:b@h/1.sdl\", \"https://t@h/2.sdl\"]", "[\"http://a:***@h/1.sdl\", \"https://***@h/2.sdl\"]"},
        {"from http://a:b@h to http://c@h", "from http://a:***@h to http://***@h"},
        {"http://alice:***@host/x http://***@host/y", "http://alice:***@host/x http://***@host/y"},
        // No scheme, no address.
        {"://a:b@host/x", "://a:b@host/x"},
        {"1+://a:b@host/x", "1+://a:b@host/x"},
        {"mail alice@host", "mail alice@host"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(maskCredentials(text), shown) << text;
}

TEST(MaskCredentials, EveryFailureMasksItsMessage) {
    const Failure error("cannot read HTTP://alice:secret@host/x.zip: No such file or directory");
    EXPECT_STREQ(error.what(), "cannot read HTTP://alice:***@host/x.zip: No such file or directory");
    const Failure line("No rules found for code from 1 to 2 in https://TOKEN@host/rules", Failure::Stream::Output);
    EXPECT_STREQ(line.what(), "No rules found for code from 1 to 2 in https://***@host/rules");
    EXPECT_EQ(line.stream(), Failure::Stream::Output);
}

}  // namespace
}  // namespace varnolt
