/*
 * Translates a Qt key combination into the keysym and core modifier mask that a key grab needs.
 * The key is looked up first, and without a keysym there is no chord at all; the modifiers are
 * then added bit by bit. Everything is computed from constants, without asking the server, so a
 * keysym returned here may still be missing on the actual keyboard.
 */
#include "X11KeySymbols.h"

#include <array>
#include <utility>

namespace {

// The core protocol's modifier masks.
constexpr std::uint16_t kShiftMask = 1U << 0U;
constexpr std::uint16_t kControlMask = 1U << 2U;
constexpr std::uint16_t kMod1Mask = 1U << 3U;
constexpr std::uint16_t kMod4Mask = 1U << 6U;

constexpr std::uint32_t kKeysymF1 = 0xffbe;

// Keys whose keysym is not their Latin-1 code.
constexpr std::array<std::pair<int, std::uint32_t>, 31> kSpecialKeys{{
    {Qt::Key_Escape, 0xff1b},
    {Qt::Key_Tab, 0xff09},
    {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},
    {Qt::Key_Delete, 0xffff},
    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},
    {Qt::Key_Home, 0xff50},
    {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},
    {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Menu, 0xff67},
    {Qt::Key_ScrollLock, 0xff14},
    {Qt::Key_VolumeDown, 0x1008ff11},
    {Qt::Key_VolumeMute, 0x1008ff12},
    {Qt::Key_VolumeUp, 0x1008ff13},
    {Qt::Key_MediaPlay, 0x1008ff14},
    {Qt::Key_MediaStop, 0x1008ff15},
    {Qt::Key_MediaPrevious, 0x1008ff16},
    {Qt::Key_MediaNext, 0x1008ff17},
    {Qt::Key_MediaPause, 0x1008ff31},
    {Qt::Key_MicMute, 0x1008ffb2},
    {Qt::Key_LaunchMedia, 0x1008ff32},
    {Qt::Key_Space, 0x20},
    {Qt::Key_MediaTogglePlayPause, 0x1008ff14},
}};

// The table is searched first, then the ranges. Modifier keys such as Qt::Key_Shift lie outside
// all of them and give nullopt.
std::optional<std::uint32_t> keysymOf(int key)
{
    for (const auto &[qtKey, keysym] : kSpecialKeys) {
        if (qtKey == key) {
            return keysym;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // Function keysyms are consecutive: F5 is 0xffbe + 4 = 0xffc2.
        return kKeysymF1 + static_cast<std::uint32_t>(key - Qt::Key_F1);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<std::uint32_t>(key - Qt::Key_A + 'a'); // X grabs letters by their small form
    }
    // The other printable Latin-1 keys: Qt's code is the keysym.
    if ((key > Qt::Key_Space && key <= Qt::Key_AsciiTilde) || (key >= 0xa0 && key <= 0xff)) {
        // For accented letters this is the capital's keysym, such as 0xc0 for Key_Agrave;
        // X11KeyGrabber still finds it because it searches every column of the mapping.
        return static_cast<std::uint32_t>(key);
    }
    return std::nullopt;
}

} // namespace

std::optional<X11KeyChord> x11KeyChord(QKeyCombination combination)
{
    const auto keysym = keysymOf(combination.key());
    if (!keysym) {
        return std::nullopt;
    }
    X11KeyChord chord;
    chord.keysym = *keysym;
    // Four modifiers are carried over, and others, such as KeypadModifier, are dropped. Ctrl+Alt
    // gives 0x04 | 0x08 = 0x0c.
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        chord.modifiers |= kShiftMask;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        chord.modifiers |= kControlMask;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        chord.modifiers |= kMod1Mask;
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        chord.modifiers |= kMod4Mask;
    }
    return chord;
}
