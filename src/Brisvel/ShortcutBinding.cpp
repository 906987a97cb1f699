/*
 * Converts shortcut bindings to and from their JSON form and works out the volume change a binding
 * asks for. Reading passes each array element through bindingFrom(), which accepts or refuses it
 * whole; writing builds one object per binding. Both directions share the field constants and
 * shortcutActionName(), so the stored spelling is defined once.
 */
#include "ShortcutBinding.h"

#include <QJsonObject>

#include <array>
#include <cmath>
#include <utility>

namespace {

const QString kAppField = QStringLiteral("app");
const QString kActionField = QStringLiteral("action");
const QString kStepField = QStringLiteral("step");
const QString kKeysField = QStringLiteral("keys");

// The actions shortcutActionNamed() tries: one left out here would still be written but be skipped
// when read back.
constexpr std::array<ShortcutAction, 3> kActions{ShortcutAction::volumeUp, ShortcutAction::volumeDown,
                                                 ShortcutAction::toggleMute};

std::optional<ShortcutBinding> bindingFrom(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue app = object.value(kAppField);
    const QJsonValue keys = object.value(kKeysField);
    // A missing or non-string action becomes an empty string, which matches no name.
    const auto action = shortcutActionNamed(object.value(kActionField).toString());
    if (!action || !keys.isString() || keys.toString().trimmed().isEmpty() ||
        !(app.isUndefined() || app.isString())) {
        return std::nullopt;
    }
    ShortcutBinding binding;
    // An absent app becomes an empty key, meaning the app in front.
    binding.appKey = app.toString();
    binding.action = *action;
    binding.keys = keys.toString();
    const QJsonValue step = object.value(kStepField);
    if (step.isDouble()) {
        const double percent = step.toDouble();
        // Checked before rounding, so 0.6 and 100.4 are refused rather than rounded into range;
        // the negated form also refuses NaN.
        if (!(percent >= 1.0 && percent <= ShortcutBinding::largestStepPercent)) {
            return std::nullopt;
        }
        binding.stepPercent = static_cast<int>(std::lround(percent));
    } else if (!step.isUndefined()) {
        return std::nullopt;
    }
    return binding;
}

} // namespace

float ShortcutBinding::volumeDelta() const
{
    // A step of 5 gives 0.05 for volume up and -0.05 for volume down.
    const float step = static_cast<float>(stepPercent) / 100.0F;
    switch (action) {
    case ShortcutAction::volumeUp:
        return step;
    case ShortcutAction::volumeDown:
        return -step;
    case ShortcutAction::toggleMute:
        break;
    }
    return 0.0F;
}

QString shortcutActionName(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::volumeUp:
        return QStringLiteral("volume-up");
    case ShortcutAction::volumeDown:
        return QStringLiteral("volume-down");
    case ShortcutAction::toggleMute:
        break;
    }
    return QStringLiteral("toggle-mute");
}

std::optional<ShortcutAction> shortcutActionNamed(const QString &name)
{
    for (const ShortcutAction action : kActions) {
        if (name == shortcutActionName(action)) {
            return action;
        }
    }
    return std::nullopt;
}

QJsonArray shortcutBindingsToJson(const ShortcutBindings &bindings)
{
    QJsonArray array;
    for (const ShortcutBinding &binding : bindings) {
        QJsonObject object{{kActionField, shortcutActionName(binding.action)}, {kKeysField, binding.keys}};
        if (!binding.isForAppInFront()) {
            object.insert(kAppField, binding.appKey);
        }
        // Mute stores no step, so a mute binding with a step of 20 reads back with 5 and compares
        // unequal.
        if (binding.action != ShortcutAction::toggleMute) {
            object.insert(kStepField, binding.stepPercent);
        }
        array.append(object);
    }
    return array;
}

std::optional<ShortcutBindings> shortcutBindingsFrom(const QJsonValue &stored)
{
    if (!stored.isArray()) {
        return std::nullopt;
    }
    ShortcutBindings bindings;
    // If every element is refused, the result is an empty list, not nullopt.
    for (const auto &value : stored.toArray()) {
        if (auto binding = bindingFrom(value)) {
            bindings.push_back(std::move(*binding));
        }
    }
    return bindings;
}
