// The UserRecord fields that a sysop sets with --set and reads with --record-out and
// `user show`: the door's fields by their names, in one fixed order, numbers in decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FieldKind { Name, U16, S16, U32, S32, Bit };

struct RecordField {
    const char* name;
    size_t offset;
    FieldKind kind;
    uint32_t bit = 0;  // FieldKind::Bit: the bit of the 32-bit word at offset
};

// In print order: user_name, expiry_day, level, flags_1 .. flags_8, short_flags, screen_lines,
// credits, amount, word_1, word_2, reset_word, manager_bit.
const std::vector<RecordField>& record_fields();
const RecordField* find_record_field(const std::string& name);

// Sets a field of a 620-byte record from text (decimal, or hex after 0x). Returns what is wrong
// with the value, or nothing when it was set.
std::optional<std::string> set_record_field(uint8_t* record, const RecordField& field,
                                            const std::string& value);
// Checks "FIELD=VALUE" parts without a record.
std::optional<std::string> check_field_setting(const std::string& field, const std::string& value);

std::string record_field_value(const uint8_t* record, const RecordField& field);
// Every field as "name=value\n", in order.
std::string format_record(const uint8_t* record);

}  // namespace sim
