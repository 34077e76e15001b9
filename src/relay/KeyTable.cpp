/*
 * Holds the key table and answers lookups by a linear search on the code, so the order of the
 * entries does not matter.
 */
#include "KeyTable.h"

#include <algorithm>

const std::array<KeySlot, 49> KeySlots = {{
    {11, "B11", "A"},        {12, "B12", "B"}, {13, "B13", "C"}, {14, "B14", "D"},
    {15, "B15", "E"},        {16, "B16", "F"}, {21, "B21", "G"}, {22, "B22", "H"},
    {23, "B23", "I"},        {24, "B24", "J"}, {25, "B25", "K"}, {26, "B26", "L"},
    {31, "B31", "M"},        {32, "B32", "N"}, {33, "B33", "O"}, {34, "B34", "P"},
    {35, "B35", "Q"},        {36, "B36", "R"}, {41, "B41", "S"}, {42, "B42", "T"},
    {43, "B43", "U"},        {44, "B44", "V"}, {45, "B45", "W"}, {46, "B46", "X"},
    {51, "B51", "{ENTER}"},  {52, "B52", "Y"}, {53, "B53", "Z"}, {54, "B54", "{DELETE}"},
    {55, "B55", "{BKSP}"},   {61, "B61", "`"}, {62, "B62", "7"}, {63, "B63", "8"},
    {64, "B64", "9"},        {65, "B65", "/"}, {71, "B71", "<"}, {72, "B72", "4"},
    {73, "B73", "5"},        {74, "B74", "6"}, {75, "B75", "*"}, {81, "B81", ">"},
    {82, "B82", "1"},        {83, "B83", "2"}, {84, "B84", "3"}, {85, "B85", "-"},
    {91, "B91", "{ESCAPE}"}, {92, "B92", "0"}, {93, "B93", "."}, {94, "B94", " "},
    {95, "B95", "+"},
}};

// The pointer leads into the constant table, so callers must not free it. Gaps between rows give
// null: 16 is a key, 17 to 20 are not.
const KeySlot* SlotOf(int code) {
    const auto it = std::find_if(KeySlots.begin(), KeySlots.end(),
                                 [code](const KeySlot& slot) { return slot.code == code; });
    return it == KeySlots.end() ? nullptr : &*it;
}

bool IsKeyByte(unsigned char byte) {
    // The same signed reading as in RelayByte, so both agree on what a key is: 0xBD becomes -67,
    // which no slot has, as the codes run from 11 to 95.
    return SlotOf(static_cast<signed char>(byte)) != nullptr;
}
