/*
 * Turns the bytes of a user record into named text values and back, driven by one table that gives
 * each field's name, offset and kind. A caller looks a name up with find_record_field and passes
 * the entry on to set_record_field or record_field_value, which choose the conversion by its kind.
 * The record is a bare pointer, so the buffer behind it must have the full record size.
 */
#include "sim/machine/record_fields.h"

#include <cstring>

#include "wire/host_contract.h"
#include "sim/base/number_text.h"

namespace sim {

namespace ur = contract::user_record;

const std::vector<RecordField>& record_fields() {
    // Built on the first call and kept until the program ends, so the pointers that
    // find_record_field hands out stay valid.
    static const std::vector<RecordField> fields = {
        {"user_name", ur::kUserName, FieldKind::Name},
        {"expiry_day", ur::kExpiryDay, FieldKind::U16},
        {"level", ur::kLevel, FieldKind::S16},
        {"flags_1", ur::kFlags1, FieldKind::U32},
        {"flags_2", ur::kFlags2, FieldKind::U32},
        {"flags_3", ur::kFlags3, FieldKind::U32},
        {"flags_4", ur::kFlags4, FieldKind::U32},
        {"flags_5", ur::kFlags5, FieldKind::U32},
        {"flags_6", ur::kFlags6, FieldKind::U32},
        {"flags_7", ur::kFlags7, FieldKind::U32},
        {"flags_8", ur::kFlags8, FieldKind::U32},
        {"short_flags", ur::kShortFlags, FieldKind::U32},
        {"screen_lines", ur::kScreenLines, FieldKind::S16},
        {"credits", ur::kCredits, FieldKind::S32},
        {"amount", ur::kAmount, FieldKind::S32},
        {"word_1", ur::kWord1, FieldKind::S16},
        {"word_2", ur::kWord2, FieldKind::S16},
        {"reset_word", ur::kResetWord, FieldKind::U16},
        {"manager_bit", ur::kFlags6, FieldKind::Bit, ur::kManagerBit},
    };
    return fields;
}

const RecordField* find_record_field(const std::string& name) {
    for (const RecordField& field : record_fields()) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

// Each check comes before the first store, so a refused value leaves the record as it was.
std::optional<std::string> set_record_field(uint8_t* record, const RecordField& field,
                                            const std::string& value) {
    uint8_t* at = record + field.offset;
    if (field.kind == FieldKind::Name) {
        // A record without a name is no caller's: the host could never find it again, and the
        // logoff save would file it over the caller's own.
        if (value.empty() || value.size() >= ur::kUserNameSize) return "a user name has 1 to 31 characters";
        // Clearing the whole field removes the tail of a longer old name: "BOB" over "ROBERT"
        // would otherwise read back as "BOBERT". It also leaves a zero after the new name.
        std::memset(at, 0, ur::kUserNameSize);
        std::memcpy(at, value.data(), value.size());
        return std::nullopt;
    }
    const std::optional<int64_t> number = parse_number(value);
    if (!number) return "not a number: " + value;
    const int64_t n = *number;
    switch (field.kind) {
        case FieldKind::U16:
        case FieldKind::S16:
            // Both 16-bit kinds take the signed and the unsigned range, since only the bit pattern
            // is stored: 65535 and -1 both become 0xFFFF, which reads back as 65535 from a U16
            // field and as -1 from an S16 one.
            if (n < -32768 || n > 65535) return "out of range for a 16-bit field: " + value;
            contract::store_u16(at, static_cast<uint16_t>(n & 0xFFFF));
            break;
        case FieldKind::U32:
        case FieldKind::S32:
            if (n < -2147483648LL || n > 4294967295LL) return "out of range for a 32-bit field: " + value;
            contract::store_u32(at, static_cast<uint32_t>(n & 0xFFFFFFFF));
            break;
        case FieldKind::Bit: {
            if (n != 0 && n != 1) return "a bit is 0 or 1: " + value;
            uint32_t word = contract::load_u32(at);
            // The field's bit is a mask, not a bit number, and the word's other bits stay.
            // manager_bit lies in the flags_6 word, so setting flags_6 afterwards overwrites it.
            word = n != 0 ? (word | field.bit) : (word & ~field.bit);
            contract::store_u32(at, word);
            break;
        }
        case FieldKind::Name:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> check_field_setting(const std::string& field, const std::string& value) {
    const RecordField* known = find_record_field(field);
    if (known == nullptr) return "unknown record field: " + field;
    // A trial run on a zeroed record: no check looks at what the record holds, so the verdict is
    // the same as for a real one.
    uint8_t scratch[ur::kSize] = {};
    return set_record_field(scratch, *known, value);
}

std::string record_field_value(const uint8_t* record, const RecordField& field) {
    const uint8_t* at = record + field.offset;
    switch (field.kind) {
        case FieldKind::Name: {
            // The search stops at the field's end, so a name that fills it without a zero comes
            // back at full length.
            const void* end = std::memchr(at, 0, ur::kUserNameSize);
            const size_t length = end == nullptr ? ur::kUserNameSize : static_cast<size_t>(static_cast<const uint8_t*>(end) - at);
            return std::string(reinterpret_cast<const char*>(at), length);
        }
        case FieldKind::U16: return std::to_string(contract::load_u16(at));
        case FieldKind::S16: return std::to_string(contract::load_s16(at));
        case FieldKind::U32: return std::to_string(contract::load_u32(at));
        case FieldKind::S32: return std::to_string(contract::load_s32(at));
        case FieldKind::Bit: return (contract::load_u32(at) & field.bit) != 0 ? "1" : "0";
    }
    return {};
}

std::string format_record(const uint8_t* record) {
    std::string text;
    for (const RecordField& field : record_fields()) {
        text += field.name;
        text += '=';
        text += record_field_value(record, field);
        text += '\n';
    }
    return text;
}

}  // namespace sim
