/*
 * Checks how a bundle identifier, a pid and a process name fold into one grouping key. A single
 * table drives the test: each row is converted to optional strings, passed to GroupKey::groupKey
 * and compared with the expected text. The rows also fix the order of fallback, from bundle to
 * process name to pid.
 */
#include "GroupKey.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
    std::optional<const char *> bundle;
    std::optional<const char *> processName;
    std::int32_t pid = 0;
    const char *key = nullptr;
};

TEST(GroupKeyTest, FoldsProcessesIntoApplications)
{
    // A bundle is cut before the first part that marks a helper, but two parts must remain:
    // com.example.Helper becomes com.example, while example.helper stays whole. An empty part
    // counts too, so a..helper gives "a.". A system sound match in either the bundle or the name
    // wins over the bundle's own key.
    const KeyCase cases[] = {
        {"com.example.Browser", "browser", 1, "com.example.Browser"},
        {"com.example.Browser.helper.Renderer", "x", 1, "com.example.Browser"},
        {"com.example.Tool.helper", "x", 1, "com.example.Tool"},
        {"com.example.Helper", "x", 1, "com.example"},
        {"example.helper", "x", 1, "example.helper"},
        {"com.example.Renderer", "x", 1, "com.example"},
        {"com.example.rendering", "x", 1, "com.example.rendering"},
        {"com.example.App.Plugin", "x", 1, "com.example.App"},
        {"com.example.PluginHost", "x", 1, "com.example.PluginHost"},
        {"com.example.MyHelperTool", "x", 1, "com.example"},
        {"a..helper", "x", 1, "a."},
        {"com.apple.WebKit.WebContent", "x", 1, "com.apple.Safari"},
        {"com.apple.WebKit.GPU", "x", 1, "com.apple.Safari"},
        {"com.apple.webkit.gpu", "x", 1, "com.apple.webkit.gpu"},
        {"com.example.SystemSoundAgent", "agent", 1, "system-sounds"},
        {"org.example.app", "SYSTEMSOUNDserver", 1, "system-sounds"},
        {std::nullopt, "coreaudiod", 1, "system-sounds"},
        {std::nullopt, "CoreAudioD", 1, "system-sounds"},
        {std::nullopt, "coreaudiodx", 1, "pid-name:coreaudiodx"},
        {std::nullopt, "MyTool", 1, "pid-name:mytool"},
        {std::nullopt, std::nullopt, 4711, "pid-name:unknown-4711"},
        {std::nullopt, "", -3, "pid-name:unknown--3"},
        {"", "MyTool", 1, "pid-name:mytool"},
        {"org.example.Player", std::nullopt, 1, "org.example.Player"},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(std::string(c.bundle.value_or("<none>")) + " / " + c.processName.value_or("<none>"));
        // A missing value has to stay nullopt here, because the table tests it separately from an
        // empty string.
        const std::optional<QString> bundle =
            c.bundle ? std::optional<QString>(QString::fromUtf8(*c.bundle)) : std::nullopt;
        const std::optional<QString> name =
            c.processName ? std::optional<QString>(QString::fromUtf8(*c.processName)) : std::nullopt;
        EXPECT_EQ(GroupKey::groupKey(bundle, c.pid, name).toStdString(), c.key);
    }
}

} // namespace
