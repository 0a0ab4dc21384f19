#include "Corvane_Agent/core/KeyCodes.h"

#include <array>
#include <utility>

namespace corvane {

namespace {

// {character code, virtual key code}; every character code occurs once.
constexpr std::array<std::pair<int, int>, 81> kKeyCodePairs = {{
    // Letters "a".."z" on the ANSI letter keys.
    {'a', 0},
    {'b', 11},
    {'c', 8},
    {'d', 2},
    {'e', 14},
    {'f', 3},
    {'g', 5},
    {'h', 4},
    {'i', 34},
    {'j', 38},
    {'k', 40},
    {'l', 37},
    {'m', 46},
    {'n', 45},
    {'o', 31},
    {'p', 35},
    {'q', 12},
    {'r', 15},
    {'s', 1},
    {'t', 17},
    {'u', 32},
    {'v', 9},
    {'w', 13},
    {'x', 7},
    {'y', 16},
    {'z', 6},
    // Digits "0".."9" on the ANSI digit keys.
    {'0', 29},
    {'1', 18},
    {'2', 19},
    {'3', 20},
    {'4', 21},
    {'5', 23},
    {'6', 22},
    {'7', 26},
    {'8', 28},
    {'9', 25},
    // Shifted digits map to the digit's key.
    {'!', 18},
    {'@', 19},
    {'#', 20},
    {'$', 21},
    {'^', 22},
    {'%', 23},
    {'(', 25},
    {'&', 26},
    {')', 29},
    // Punctuation keys with their shifted symbols and the browsers' key codes for them.
    {'=', 24},
    {'-', 27},
    {'_', 27},
    {']', 30},
    {'}', 30},
    {221, 30},
    {'[', 33},
    {'{', 33},
    {219, 33},
    {'\'', 39},
    {'"', 39},
    {222, 39},
    {';', 41},
    {':', 41},
    {186, 41},
    {'\\', 42},
    {'|', 42},
    {220, 42},
    {',', 43},
    {'<', 43},
    {188, 43},
    {'/', 44},
    {'?', 44},
    {191, 44},
    {'>', 47},
    {190, 47},
    {'`', 50},
    {'~', 50},
    {192, 50},
    {27, 53},
    // These go to the keypad keys, not to the main keyboard.
    {'.', 65},
    {'*', 67},
    {'+', 69},
    {187, 69},
    {13, 76},
    {189, 78},
}};

}  // namespace

const std::unordered_map<int, int>& keyCodeMap() {
    static const std::unordered_map<int, int> map(kKeyCodePairs.begin(), kKeyCodePairs.end());
    return map;
}

}  // namespace corvane
