/*
 * Translates between bytes and UTF-8 characters through one table indexed by byte. Going out is a
 * direct lookup; coming in, ASCII is returned as itself and anything else is searched for in the
 * table's upper half. The decoder collects a multi-byte character across calls and hands the
 * finished sequence to that search, so its state is the bytes held so far and the length announced
 * by the lead byte.
 */
#include "sim/terminal/cp437.h"


namespace sim::cp437 {

namespace {

// One entry per byte, written once.
constexpr std::string_view kTable[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

}  // namespace

std::string_view to_utf8(uint8_t byte) { return kTable[byte]; }

// The search starts at 128, so the glyphs the table holds for 1..31 and 127 yield nothing: a typed
// heart does not turn into control byte 3.
std::optional<uint8_t> from_utf8(std::string_view character) {
    if (character.size() == 1 && static_cast<uint8_t>(character[0]) < 128) return static_cast<uint8_t>(character[0]);
    for (int byte = 128; byte < 256; ++byte) {
        if (kTable[byte] == character) return static_cast<uint8_t>(byte);
    }
    return std::nullopt;
}

int Utf8Decoder::feed(uint8_t byte) {
    if (need_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            pending_[have_++] = static_cast<char>(byte);
            if (have_ < need_) return kPending;
            need_ = 0;
            const std::optional<uint8_t> found = from_utf8(std::string_view(pending_, static_cast<size_t>(have_)));
            return found ? *found : kNone;
        }
        // A sequence cut short: it is lost, and this byte starts afresh.
        need_ = 0;
        // need_ is already 0 here, so this call cannot recurse again. After C3, the byte 41 (hex)
        // returns 'A', and the loss of C3 is not reported.
        const int next = feed(byte);
        return next == kPending ? kPending : (next >= 0 ? next : kNone);
    }
    if (byte < 0x80) return byte;
    if ((byte & 0xE0) == 0xC0) need_ = 2;
    else if ((byte & 0xF0) == 0xE0) need_ = 3;
    else if ((byte & 0xF8) == 0xF0) need_ = 4;
    else return kNone;
    // need_ counts the lead byte too: for é, C3 sets it to 2 and A9 completes the pair, giving
    // byte 130.
    pending_[0] = static_cast<char>(byte);
    have_ = 1;
    return kPending;
}

}  // namespace sim::cp437
