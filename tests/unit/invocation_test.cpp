// A page's call as its text carries it, before any access check.
#include "shell/invocation.h"

#include <gtest/gtest.h>

#include <string>

namespace quorel::shell {
namespace {

TEST(ReadCallTest, ReadOrUnreadable) {
    struct Cas {
        std::string texte;
        bool lisible;
        std::string commande, args, id;
    } const cas[] = {
        {R"({"id":7,"command":"medias_api","args":{"a":[1]}})", true, "medias_api", R"({"a":[1]})",
         "7"},
        {R"({"command":"x"})", true, "x", "{}", "null"},
        // args are handed on as they are: the object check comes after the
        // access check
        {R"({"command":"x","args":[1],"id":"z"})", true, "x", "[1]", "\"z\""},
        {R"({"command":"x","args":null})", true, "x", "null", "null"},
        {R"({"id":1})", false, "", "", ""},
        {R"({"command":3})", false, "", "", ""},
        {R"(["command","x"])", false, "", "", ""},
        {R"({"command":"x")", false, "", "", ""},
        {"", false, "", "", ""},
        // nested beyond the bound, in the arguments or in the id
        {R"({"command":"x","args":{"corps":)" + std::string(30'000, '[') +
             std::string(30'000, ']') + "}}",
         false, "", "", ""},
        {R"({"command":"x","id":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         false, "", "", ""},
    };
    for (const auto& c : cas) {
        const auto appel = read_call(c.texte);
        ASSERT_EQ(appel.has_value(), c.lisible) << c.texte.substr(0, 80);
        if (!appel) continue;
        EXPECT_EQ(appel->command, c.commande);
        EXPECT_EQ(appel->args.dump(), c.args);
        EXPECT_EQ(appel->id.dump(), c.id);
    }
}

}  // namespace
}  // namespace quorel::shell
